// The remote browser's file operations against a real FTP server: the context menu and its
// graying, new directory, rename, delete, upload with its refresh, and download.
#include "tests/browser/BrowserFixture.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <map>

using namespace pelio;
using namespace pelio::test;

namespace {

constexpr int kMenuCommands[] = {IDC_UP_DIR,        IDM_SUB_DIR,     IDC_NEW_DIR,    IDM_FILE_UPLOAD,
                                 IDM_FILE_DOWNLOAD, IDM_FILE_DELETE, IDM_FILE_RENAME};

class FileOperationsTest : public BrowserTest
{
protected:
    // Sends WM_CONTEXTMENU to the dialog; true when a menu came up (it is closed again at once).
    bool ContextMenu()
    {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                shown = true;
                popup->close();
            }
        });
        const QPoint at(10, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, dlg->mapToGlobal(at));
        QApplication::sendEvent(dlg.get(), &event);
        QCoreApplication::processEvents();
        return shown;
    }
    // Gives the list the keyboard focus (again: offscreen, a closed popup leaves the window inactive).
    bool FocusList()
    {
        dlg->activateWindow();
        List().setFocus();
        return PumpUntil([&] { return List().HasFocusWithin(); }, 5000);
    }
    // The enabled commands of the context menu, in menu order.
    std::vector<int> Offered() const
    {
        std::vector<int> ids;
        for (int id : kMenuCommands) {
            QAction* action = FindMenuCommand(dlg->m_menuFile, id);
            if (action && action->isEnabled())
                ids.push_back(id);
        }
        return ids;
    }
    std::string LocalFile(const std::string& name, const std::string& bytes = {})
    {
        std::string path = local.path().toStdString() + "/" + name;
        if (!bytes.empty()) {
            QFile file(QString::fromStdString(path));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        }
        return path;
    }
    static std::string ReadLocal(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    // Opens the browser on a root with the files "a.txt" .. "e.txt" and the directory "sub".
    void OpenWithFiles()
    {
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
            server.WriteFile(name, name);
        server.MakeDir("sub");
        Open();
        Connect("/");
        ASSERT_EQ(List().GetItemCount(), 6);
    }

    QTemporaryDir local;
};

TEST_F(FileOperationsTest, MenuGraysWhatTheSelectionDoesNotAllow)
{
    OpenWithFiles();
    List().SetSelectedItem(-1);
    ASSERT_TRUE(FocusList());
    ASSERT_TRUE(ContextMenu());
    EXPECT_EQ(Offered(), (std::vector<int>{IDC_UP_DIR, IDC_NEW_DIR, IDM_FILE_UPLOAD}));

    List().SetSelectedItem(Row("sub"));
    ASSERT_TRUE(FocusList());
    ASSERT_TRUE(ContextMenu());
    EXPECT_EQ(Offered(), (std::vector<int>{IDC_UP_DIR, IDM_SUB_DIR, IDC_NEW_DIR, IDM_FILE_UPLOAD, IDM_FILE_DELETE,
                                           IDM_FILE_RENAME}));

    List().SetSelectedItem(Row("a.txt"));
    ASSERT_TRUE(FocusList());
    ASSERT_TRUE(ContextMenu());
    EXPECT_EQ(Offered(), (std::vector<int>{IDC_UP_DIR, IDC_NEW_DIR, IDM_FILE_UPLOAD, IDM_FILE_DOWNLOAD, IDM_FILE_DELETE,
                                           IDM_FILE_RENAME}));

    // With the focus elsewhere, a right click on the dialog shows nothing.
    ASSERT_TRUE(FocusList());
    Edit(IDC_FILE_NAME)->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return Edit(IDC_FILE_NAME)->hasFocus(); }, 5000));
    EXPECT_FALSE(ContextMenu());
}

TEST_F(FileOperationsTest, RenameToTheSameNameRequestsNothing)
{
    OpenWithFiles();
    List().SetSelectedItem(Row("b.txt"));
    dlg->SendCommand(IDM_FILE_RENAME);
    ASSERT_NE(List().GetEditControl(), nullptr);
    EXPECT_EQ(List().GetEditControl()->text().toStdString(), "b.txt"); // the edit starts on the name
    EndEdit("b.txt");
    Drain();
    EXPECT_EQ(dlg->Results(FTP_RENAME), 0);
    EXPECT_EQ(server.CommandLog().find("RNFR"), std::string::npos);
    EXPECT_EQ(dlg->m_strNewName, "b.txt");
    EXPECT_NE(Row("b.txt"), -1);
}

// A name in another encoding than UTF-8 shows with replacement characters; confirming or
// cancelling its edit unchanged must not rename it, and a real rename sends its own bytes.
TEST_F(FileOperationsTest, ANameThatIsNotUtf8StaysAsItIsUntilTheUserTypesANewOne)
{
    WrappedServer raw("ftp_server_raw_names.py", server.User(), server.Password());
    ASSERT_NE(raw.Port(), 0) << raw.Error();
    const std::string name = "\x82\xA0.txt"; // "あ.txt" in Shift-JIS
    std::ofstream(raw.Root() + "/" + name) << "sjis";
    Open(raw.ServerText());
    Connect("/");
    ASSERT_EQ(Names(), std::vector<std::string>{name});

    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Esc" : "Enter");
        List().SetSelectedItem(0);
        dlg->SendCommand(IDM_FILE_RENAME);
        ASSERT_NE(List().GetEditControl(), nullptr);
        EndEdit(List().GetEditControl()->text().toStdString(), escape);
        EXPECT_EQ(dlg->m_strNewName, name);
    }
    Drain();
    EXPECT_EQ(dlg->Results(FTP_RENAME), 0);
    EXPECT_TRUE(std::ifstream(raw.Root() + "/" + name).good());

    List().SetSelectedItem(0);
    dlg->SendCommand(IDM_FILE_RENAME);
    EndEdit("plain.txt");
    ASSERT_TRUE(WaitResults(FTP_RENAME));
    EXPECT_EQ(dlg->LastResult(FTP_RENAME), 1) << Status();
    EXPECT_EQ(Names(), std::vector<std::string>{"plain.txt"});
    EXPECT_FALSE(std::ifstream(raw.Root() + "/" + name).good());
    EXPECT_TRUE(std::ifstream(raw.Root() + "/plain.txt").good());
}

TEST_F(FileOperationsTest, RenameShowsTheOldNameUntilTheWorkerSucceedsOrFails)
{
    OpenWithFiles();
    const int row = Row("b.txt");
    List().SetSelectedItem(row);
    dlg->SendCommand(IDM_FILE_RENAME);
    EndEdit("renamed.txt");
    EXPECT_EQ(dlg->m_nEditItem, row);
    EXPECT_EQ(dlg->m_strNewName, "renamed.txt");
    ASSERT_TRUE(WaitResults(FTP_RENAME));
    EXPECT_EQ(dlg->LastResult(FTP_RENAME), 1);
    ASSERT_EQ(dlg->labelAtEnd.size(), 1u);
    EXPECT_EQ(dlg->labelAtEnd[0], "b.txt");
    EXPECT_EQ(List().GetItemText(row, 0), "renamed.txt");
    EXPECT_TRUE(server.Exists("renamed.txt"));
    EXPECT_FALSE(server.Exists("b.txt"));

    // Into a directory that does not exist: the server refuses and the row keeps its name.
    List().SetSelectedItem(Row("c.txt"));
    dlg->SendCommand(IDM_FILE_RENAME);
    EndEdit("missing/c.txt");
    ASSERT_TRUE(WaitResults(FTP_RENAME, 2));
    EXPECT_EQ(dlg->LastResult(FTP_RENAME), 0);
    EXPECT_NE(Row("c.txt"), -1);
    EXPECT_EQ(TopStatus(), "Err: ファイル名を変更できませんでした。: \"missing/c.txt\"");
}

TEST_F(FileOperationsTest, AnEditStartedOnTheLabelKeepsTheLastCommandsPurpose)
{
    OpenWithFiles();
    // Before any rename or new directory, an edit the user starts (F2) requests nothing.
    List().SetSelectedItem(Row("a.txt"));
    ASSERT_TRUE(FocusList());
    QTest::keyClick(List().View(), Qt::Key_F2);
    ASSERT_NE(List().GetEditControl(), nullptr);
    EndEdit("x.txt");
    Drain();
    EXPECT_EQ(dlg->Results(FTP_RENAME), 0);
    EXPECT_TRUE(server.Exists("a.txt"));

    // After a rename, the same edit renames.
    List().SetSelectedItem(Row("b.txt"));
    dlg->SendCommand(IDM_FILE_RENAME);
    EndEdit("b2.txt");
    ASSERT_TRUE(WaitResults(FTP_RENAME));
    List().SetSelectedItem(Row("c.txt"));
    ASSERT_TRUE(FocusList());
    QTest::keyClick(List().View(), Qt::Key_F2);
    EndEdit("c2.txt");
    ASSERT_TRUE(WaitResults(FTP_RENAME, 2));
    EXPECT_EQ(dlg->LastResult(FTP_RENAME), 1);
    EXPECT_TRUE(server.Exists("c2.txt"));
    EXPECT_NE(Row("c2.txt"), -1);
}

TEST_F(FileOperationsTest, NewDirectoryGoesAtTheTopOrAtTheSelectedRow)
{
    OpenWithFiles();
    List().SetSelectedItem(-1);
    Click(IDC_NEW_DIR);
    ASSERT_EQ(List().GetItemCount(), 7);
    EXPECT_EQ(List().GetItemText(0, 0), "");
    EXPECT_NE(List().GetItemData(0) & SFGAO_FOLDER, 0u);
    EXPECT_EQ(dlg->m_nEditCommand, CFtpFileDlg::EDIT_NEWDIR);
    EXPECT_EQ(dlg->m_nEditItem, 0);
    EndEdit("top");
    ASSERT_TRUE(WaitResults(FTP_MKDIR));
    EXPECT_EQ(dlg->labelAtEnd.back(), ""); // still the empty label until the result
    EXPECT_EQ(List().GetItemText(0, 0), "top");
    EXPECT_TRUE(QDir(QString::fromStdString(server.LocalPath("top"))).exists());

    // With row 3 selected the new row takes index 3 and the former row 3 moves down.
    const std::string third = List().GetItemText(3, 0);
    List().SetSelectedItem(3);
    Click(IDC_NEW_DIR);
    EXPECT_EQ(List().GetItemText(3, 0), "");
    EXPECT_EQ(List().GetItemText(4, 0), third);
    EndEdit("middle");
    ASSERT_TRUE(WaitResults(FTP_MKDIR, 2));
    EXPECT_EQ(List().GetItemText(3, 0), "middle");
    EXPECT_EQ(List().GetItemText(4, 0), third);
    EXPECT_EQ(List().GetItemCount(), 8);
}

TEST_F(FileOperationsTest, NewDirectoryStartedWhileAListingArrivesOpensItsEditAtTheEnd)
{
    OpenWithFiles();
    const std::size_t mark = Mark();
    bool started = false;
    dlg->afterNotice = [&](const ProbeFileDlg::Notice& notice) {
        if (notice.code == FTP_ENTRY && !started) {
            started = true;
            Click(IDC_NEW_DIR);
        }
    };
    dlg->m_ftpThread->List();
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
    dlg->afterNotice = nullptr;
    ASSERT_TRUE(started);
    ASSERT_EQ(List().GetItemCount(), 7);
    ASSERT_NE(List().GetEditControl(), nullptr);
    EXPECT_EQ(List().GetItemText(dlg->m_nEditItem, 0), "");
    EndEdit("during");
    ASSERT_TRUE(WaitResults(FTP_MKDIR));
    EXPECT_EQ(dlg->LastResult(FTP_MKDIR), 1);
    EXPECT_NE(Row("during"), -1);
    EXPECT_TRUE(QDir(QString::fromStdString(server.LocalPath("during"))).exists());
}

TEST_F(FileOperationsTest, FileNameFieldFollowsTheRowItNames)
{
    OpenWithFiles();
    // Renamed, the row's new name shows; deleted, the name stays (the page goes up again there).
    Edit(IDC_FILE_NAME)->setText("b.txt");
    List().SetSelectedItem(Row("b.txt"));
    dlg->SendCommand(IDM_FILE_RENAME);
    EndEdit("renamed.txt");
    ASSERT_TRUE(WaitResults(FTP_RENAME));
    EXPECT_EQ(Edit(IDC_FILE_NAME)->text(), "renamed.txt");
    List().SetSelectedItem(Row("renamed.txt"));
    dlg->SendCommand(IDM_FILE_DELETE);
    ASSERT_TRUE(WaitResults(FTP_DELETE));
    EXPECT_EQ(dlg->LastResult(FTP_DELETE), 1);
    EXPECT_EQ(Row("renamed.txt"), -1);
    EXPECT_EQ(Edit(IDC_FILE_NAME)->text(), "renamed.txt");

    // A field that names another row stays as it is.
    Edit(IDC_FILE_NAME)->setText("a.txt");
    List().SetSelectedItem(Row("c.txt"));
    dlg->SendCommand(IDM_FILE_DELETE);
    ASSERT_TRUE(WaitResults(FTP_DELETE, 2));
    EXPECT_EQ(dlg->LastResult(FTP_DELETE), 1);
    EXPECT_EQ(Edit(IDC_FILE_NAME)->text(), "a.txt");
}

// OK after deleting the file the field names gives that file's path, never the folder.
TEST_F(FileOperationsTest, OkAfterDeletingTheNamedFileKeepsItsPath)
{
    OpenWithFiles();
    Edit(IDC_FILE_NAME)->setText("b.txt");
    List().SetSelectedItem(Row("b.txt"));
    dlg->SendCommand(IDM_FILE_DELETE);
    ASSERT_TRUE(WaitResults(FTP_DELETE));
    ASSERT_EQ(dlg->LastResult(FTP_DELETE), 1);
    dlg->SendCommand(IDOK);
    EXPECT_EQ(dlg->m_strFilePath, "/b.txt");
}

TEST_F(FileOperationsTest, NewDirectoryWithAnEmptyNameFailsAndItsRowGoes)
{
    OpenWithFiles();
    const std::vector<std::string> before = Names();
    Click(IDC_NEW_DIR);
    EndEdit("", /*escape=*/true); // Esc: the (empty) text of the field still counts
    EXPECT_EQ(dlg->m_strNewName, "");
    ASSERT_TRUE(WaitResults(FTP_MKDIR));
    EXPECT_EQ(dlg->LastResult(FTP_MKDIR), 0);
    EXPECT_EQ(Names(), before);
    EXPECT_TRUE(TopStatus().rfind("Err: ディレクトリを作成することができませんでした。", 0) == 0) << Status();
}

TEST_F(FileOperationsTest, DeleteRemovesFilesAndDirectoriesWithoutAsking)
{
    OpenWithFiles();
    server.WriteFile("full/inside.txt", "x");
    std::size_t mark = Mark();
    dlg->m_ftpThread->List();
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));

    List().SetSelectedItem(Row("a.txt"));
    dlg->SendCommand(IDM_FILE_DELETE);
    ASSERT_TRUE(WaitResults(FTP_DELETE));
    EXPECT_EQ(Row("a.txt"), -1);
    EXPECT_FALSE(server.Exists("a.txt"));

    List().SetSelectedItem(Row("sub"));
    dlg->SendCommand(IDM_FILE_DELETE);
    ASSERT_TRUE(WaitResults(FTP_RMDIR));
    EXPECT_EQ(Row("sub"), -1);
    EXPECT_FALSE(server.Exists("sub"));

    // A directory the server will not remove stays in the list.
    List().SetSelectedItem(Row("full"));
    dlg->SendCommand(IDM_FILE_DELETE);
    ASSERT_TRUE(WaitResults(FTP_RMDIR, 2));
    EXPECT_EQ(dlg->LastResult(FTP_RMDIR), 0);
    EXPECT_NE(Row("full"), -1);

    const std::string log = server.CommandLog();
    EXPECT_NE(log.find("DELE a.txt"), std::string::npos);
    EXPECT_NE(log.find("RMD sub"), std::string::npos);
    EXPECT_TRUE(ui.MessageBoxes().empty());
}

TEST_F(FileOperationsTest, UploadStoresTheFileByItsNameAndListsAgainEitherWay)
{
    OpenWithFiles();
    const std::string path = LocalFile("index.html", "<html/>");
    ui.PushFile(path);
    List().SetSelectedItem(Row("sub")); // the upload does not look at the list
    std::size_t mark = Mark();
    dlg->SendCommand(IDM_FILE_UPLOAD);
    ASSERT_EQ(ui.ShownDialogs().size(), 1u);
    EXPECT_EQ(ui.ShownDialogs()[0].kind, UiAnswers::Kind::OpenFile);
    EXPECT_TRUE(ui.ShownDialogs()[0].request.fileName.empty());
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
    EXPECT_EQ(dlg->Results(FTP_PUT, mark), 1);
    EXPECT_EQ(server.ReadFile("index.html"), "<html/>");
    EXPECT_NE(Row("index.html"), -1);

    // A local file that cannot be read: the upload fails and the list is refreshed all the same.
    ui.PushFile(local.path().toStdString() + "/absent.html");
    mark = Mark();
    dlg->SendCommand(IDM_FILE_UPLOAD);
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
    EXPECT_EQ(dlg->LastResult(FTP_PUT), 0);
    EXPECT_FALSE(server.Exists("absent.html"));

    // Cancelling the Open dialog requests nothing.
    mark = Mark();
    dlg->SendCommand(IDM_FILE_UPLOAD);
    Drain();
    EXPECT_EQ(dlg->Results(FTP_PUT, mark), 0);
}

TEST_F(FileOperationsTest, DownloadProposesTheRowsNameAndWritesOnlyANewChosenFile)
{
    OpenWithFiles();
    List().SetSelectedItem(Row("c.txt"));

    // An existing local file is never overwritten.
    const std::string existing = LocalFile("keep.txt", "mine");
    ui.PushFile(existing);
    dlg->SendCommand(IDM_FILE_DOWNLOAD);
    ASSERT_EQ(ui.ShownDialogs().size(), 1u);
    EXPECT_EQ(ui.ShownDialogs()[0].kind, UiAnswers::Kind::SaveFile);
    EXPECT_EQ(ui.ShownDialogs()[0].request.fileName, "c.txt");
    EXPECT_TRUE(ui.ShownDialogs()[0].request.overwritePrompt);
    ASSERT_TRUE(WaitResults(FTP_GET));
    EXPECT_EQ(dlg->LastResult(FTP_GET), 0);
    EXPECT_EQ(ReadLocal(existing), "mine");
    ASSERT_GE(StatusList()->count(), 2);
    EXPECT_EQ(StatusList()->item(1)->text().toStdString(), "Err: ダウンロードに失敗しました。");
    EXPECT_EQ(TopStatus(), "Err: File exists"); // its cause

    const std::string fresh = LocalFile("elsewhere.txt");
    ui.PushFile(fresh);
    const std::vector<std::string> rows = Names();
    dlg->SendCommand(IDM_FILE_DOWNLOAD);
    ASSERT_TRUE(WaitResults(FTP_GET, 2));
    EXPECT_EQ(dlg->LastResult(FTP_GET), 1);
    EXPECT_EQ(ReadLocal(fresh), "c.txt");
    EXPECT_EQ(Names(), rows); // the list is left as it was
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files).size(), 2);

    // Cancelling the Save As dialog requests nothing.
    const std::size_t mark = Mark();
    dlg->SendCommand(IDM_FILE_DOWNLOAD);
    Drain();
    EXPECT_EQ(dlg->Results(FTP_GET, mark), 0);
}

TEST_F(FileOperationsTest, OperationsNeedAConnection)
{
    Open();
    for (int id : kMenuCommands)
        dlg->SendCommand(id);
    EXPECT_TRUE(ui.ShownDialogs().empty());
    // A request queued now answers after anything the commands might have queued.
    dlg->m_ftpThread->List();
    ASSERT_TRUE(WaitResults(FTP_LIST));
    ASSERT_EQ(dlg->notices.size(), 2u); // its refusal line and its result, nothing before
    EXPECT_EQ(TopStatus(), "Err: まだ接続されていません");
    EXPECT_EQ(StatusList()->count(), 1);
}

} // namespace
