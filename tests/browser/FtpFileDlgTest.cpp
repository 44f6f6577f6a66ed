// The remote browser against a real FTP server: its faces and states, the listing and its row
// texts, navigation, the result path, the status list and the caller's use of the dialog.
#include "tests/browser/BrowserFixture.h"

#include <sys/stat.h>
#include <utime.h>

#include <QFontMetrics>
#include <QGroupBox>
#include <QListView>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "browser/FtpPathRules.h"
#include "platform/ui/ShellFileInfo.h"

using namespace pelio;
using namespace pelio::test;

namespace {

// These four buttons act on a listing, so ExpectFace wants them enabled while connected and
// disabled otherwise. They stay on screen in both states, which is why their enabled state is
// checked and not their visibility.
constexpr int kIconButtons[] = {IDC_UP_DIR, IDC_NEW_DIR, IDC_DETAILS_VIEW, IDC_LIST_VIEW};
// Controls that give way to the file list: ExpectFace wants them visible while disconnected and
// hidden while connected. The group box belongs here because the list is laid over its rectangle.
constexpr int kConnectionFace[] = {IDC_CONNECT_GROUP, IDC_SERVER,     IDC_USER,           IDC_PASSWORD,     IDC_CUR_DIR,
                                   IDC_SERVER_LABEL,  IDC_USER_LABEL, IDC_PASSWORD_LABEL, IDC_CUR_DIR_LABEL};

// Adds to the browser fixture the two checks these tests share. The dialog has two faces, and
// ExpectFace tests both sides of each, so a control left over from the other face fails as surely
// as a missing one.
class FtpFileDlgTest : public BrowserTest
{
protected:
    // The dialog must still be open when this is called. Qt's isVisible() is false for a child of
    // a hidden window, so after a close the connection fields would count as missing even on the
    // disconnected face.
    void ExpectFace(bool connected)
    {
        EXPECT_EQ(List().isVisible(), connected);
        for (int id : kConnectionFace)
            EXPECT_EQ(dlg->GetDlgItem(id)->isVisible(), !connected) << id;
        for (int id : kIconButtons)
            EXPECT_EQ(Button(id)->isEnabled(), connected) << id;
    }
    // The tests take an empty text to mean no connection, and otherwise expect the remote
    // directory whose rows are listed.
    std::string Location() const { return dlg->GetDlgItemText(IDC_LOCATION); }
};

TEST_F(FtpFileDlgTest, OpensDisconnectedWithTheCallersFieldsAndTheListInTheGroupBox)
{
    Open();
    EXPECT_EQ(Edit(IDC_SERVER)->text().toStdString(), server.ServerText());
    EXPECT_EQ(Edit(IDC_USER)->text().toStdString(), server.User());
    EXPECT_EQ(Edit(IDC_PASSWORD)->text().toStdString(), server.Password());
    EXPECT_EQ(Edit(IDC_PASSWORD)->echoMode(), QLineEdit::Password);
    // The caller's server, user and password are filled in, but no starting directory is, so tests
    // that need one type it themselves.
    EXPECT_TRUE(Edit(IDC_CUR_DIR)->text().isEmpty());
    EXPECT_EQ(Button(IDC_CONNECT)->text().toStdString(), "接続");
    EXPECT_TRUE(Button(IDC_CONNECT)->isEnabled());
    ExpectFace(false);
    EXPECT_EQ(StatusList()->count(), 0);
    EXPECT_TRUE(Location().empty());
    for (int id : kIconButtons)
        EXPECT_FALSE(Button(id)->icon().isNull()) << id;

    // The list view takes the group box's rectangle, with four columns sized from its width; the
    // date column is widened to what its texts need where its share is too narrow, and the name
    // column gives up the difference.
    const QRect box = dlg->GetDlgItem(IDC_CONNECT_GROUP)->geometry();
    EXPECT_EQ(List().geometry(), box);
    const std::pair<const char*, double> columns[] = {
        {"ファイル名", 0.4}, {"サイズ", 0.15}, {"ファイルの種類", 0.25}, {"更新日時", 0.2}};
    // An assertion that stops the test, because the loop below reads headings by index and the
    // width checks rely on all four columns being there.
    ASSERT_EQ(List().GetColumnCount(), 4);
    int share[4];
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(List().GetColumnHeading(c), columns[c].first);
        // The cast drops the fraction, and the expected widths must be cut the same way. A box 401
        // wide gives 160, 60, 100 and 80, which add up to 400 and not 401.
        share[c] = static_cast<int>(box.width() * columns[c].second);
    }
    EXPECT_EQ(List().GetColumnWidth(1), share[1]);
    EXPECT_EQ(List().GetColumnWidth(2), share[2]);
    EXPECT_GE(List().GetColumnWidth(3), share[3]);
    // Only the sum is fixed, since the width the dates need depends on the font. With shares of
    // 160 and 80 and dates that need 110, the name column shrinks to 130, and 130 + 110 is again
    // 160 + 80.
    EXPECT_EQ(List().GetColumnWidth(0) + List().GetColumnWidth(3), share[0] + share[3]);
    EXPECT_EQ(List().GetColumnFormat(1), LVCFMT_RIGHT);
    EXPECT_EQ(List().GetColumnFormat(3), LVCFMT_RIGHT);
}

TEST_F(FtpFileDlgTest, ConnectShowsTheListAndDisconnectBringsBackTheFields)
{
    server.WriteFile("a.txt", "a");
    Open();
    Edit(IDC_CUR_DIR)->setText("/");
    Click(IDC_CONNECT);
    // Connecting: the caption already reads disconnect, the button waits for the result.
    EXPECT_EQ(Button(IDC_CONNECT)->text().toStdString(), "切断");
    EXPECT_FALSE(Button(IDC_CONNECT)->isEnabled());
    // The listing is the last step of connecting, so waiting for it, and not for the connect
    // result, makes sure that the rows and the location are in place for the checks below.
    ASSERT_TRUE(WaitResults(FTP_LIST)) << Status();

    EXPECT_EQ(Button(IDC_CONNECT)->text().toStdString(), "切断");
    EXPECT_TRUE(Button(IDC_CONNECT)->isEnabled());
    ExpectFace(true);
    EXPECT_EQ(Names(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(Location(), "/");

    // The mark is taken before the click so that the wait counts only results that arrive after
    // this point. The tests that cause several listings depend on this order.
    const std::size_t mark = Mark();
    Click(IDC_CONNECT);
    EXPECT_EQ(Button(IDC_CONNECT)->text().toStdString(), "接続");
    // Disconnecting mirrors connecting: the caption changes at once, while the button stays
    // disabled until the worker reports back, so a second click cannot overlap the first request.
    EXPECT_FALSE(Button(IDC_CONNECT)->isEnabled());
    ASSERT_TRUE(WaitResults(FTP_DISCONNECT, 1, mark));
    EXPECT_EQ(dlg->LastResult(FTP_DISCONNECT), 1);
    EXPECT_TRUE(Button(IDC_CONNECT)->isEnabled());
    ExpectFace(false);
    EXPECT_TRUE(Location().empty());
    EXPECT_EQ(TopStatus(), "Msg: 切断しました。");
}

// Runs a refused login and a good one in the same dialog. The first must leave the typed texts
// alone, so that the user corrects the password and need not enter everything again.
TEST_F(FtpFileDlgTest, FailedConnectKeepsTheFieldsAndALaterTryConnects)
{
    Open();
    Edit(IDC_PASSWORD)->setText("wrong");
    Edit(IDC_CUR_DIR)->setText("/");
    Click(IDC_CONNECT);
    ASSERT_TRUE(WaitResults(FTP_CONNECT));
    // A result of 0 is failure and 1 is success; the second attempt below turns the same query to
    // 1.
    EXPECT_EQ(dlg->LastResult(FTP_CONNECT), 0);
    EXPECT_EQ(Button(IDC_CONNECT)->text().toStdString(), "接続");
    EXPECT_TRUE(Button(IDC_CONNECT)->isEnabled());
    ExpectFace(false);
    EXPECT_EQ(Edit(IDC_SERVER)->text().toStdString(), server.ServerText());
    EXPECT_EQ(Edit(IDC_USER)->text().toStdString(), server.User());
    EXPECT_EQ(Edit(IDC_PASSWORD)->text().toStdString(), "wrong");
    EXPECT_EQ(Edit(IDC_CUR_DIR)->text().toStdString(), "/");
    // the failure line, then its cause, newest on top
    ASSERT_GE(StatusList()->count(), 2);
    // Index 0 is the top of the list, so the general failure line at index 1 was added before the
    // server's own reply. The count is asserted first because item() returns null beyond the end.
    EXPECT_EQ(StatusList()->item(1)->text().toStdString(), "Err: 接続できませんでした");
    EXPECT_EQ(TopStatus(), "Err: 530 Authentication failed.");

    // The worker is left half open; the button still offers, and makes, a fresh attempt.
    Edit(IDC_PASSWORD)->setText(QString::fromStdString(server.Password()));
    const std::size_t mark = Mark();
    Click(IDC_CONNECT);
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark)) << Status();
    EXPECT_EQ(dlg->LastResult(FTP_CONNECT), 1);
    ExpectFace(true);
}

// A DNS name has no files to browse: the connect button says so and connects nowhere, not even
// to an FTP server on the port the text names.
TEST_F(FtpFileDlgTest, ADnsServerHasNoFilesAndNothingIsConnected)
{
    const std::string port = std::to_string(server.Port());
    // The three texts cover a plain scheme, one in capitals and an address with neither port nor
    // path. The first two carry the running FTP server's port, so a mistaken connection would
    // succeed and be noticed. The last is spelled out as a std::string so that the braces hold a
    // single type.
    for (const std::string& text :
         {"dns://127.0.0.1:" + port + "/home.example.org", "DYNDNS2://127.0.0.1:" + port + "/home.example.org",
          std::string("dns://127.0.0.1")}) {
        SCOPED_TRACE(text);
        Open();
        Edit(IDC_SERVER)->setText(QString::fromStdString(text));
        Click(IDC_CONNECT);
        EXPECT_EQ(TopStatus(), "Err: DNSサーバーにはファイルがありません。DNSへの公開ではファイルを使いません。");
        // The condition is never true, so this just runs the event loop for 300 ms. A connection
        // started by mistake gets time to report before the checks that nothing happened.
        PumpUntil([] { return false; }, 300);
        EXPECT_EQ(StatusList()->count(), 1) << Status();
        EXPECT_EQ(dlg->Results(FTP_CONNECT), 0);
        EXPECT_EQ(Button(IDC_CONNECT)->text().toStdString(), "接続");
        EXPECT_TRUE(Button(IDC_CONNECT)->isEnabled());
        ExpectFace(false);
        Close();
    }
    // Checked from the server's side as well: no login reached it in any of the three rounds.
    EXPECT_EQ(server.CommandLog().find("USER"), std::string::npos);
}

// Compares the rows with the order the names arrived in, since the server's own order is not
// fixed. It then checks the size, type, date and icon of chosen rows under a known time zone.
TEST_F(FtpFileDlgTest, RowsStandInReverseOrderOfDeliveryWithTheirTexts)
{
    server.WriteFile("a", "1");
    server.WriteFile("b", "22");
    server.WriteFile("c", "333");
    server.WriteFile("index.html", std::string(1536, 'x'));
    server.WriteFile("README", "");
    server.MakeDir(".config");
    // 2005-05-06 23:14:59 UTC, read in a zone where it is already the 7th.
    const std::time_t written = 1115421299;
    const utimbuf times{written, written};
    ASSERT_EQ(::utime(server.LocalPath("index.html").c_str(), &times), 0);
    const char* savedZone = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer getenv returned. Later the
    // pointer serves only to tell whether TZ was set at all.
    const std::string restoreZone = savedZone ? savedZone : "";
    // POSIX writes the offset with the sign reversed, so JST-9 is nine hours ahead of UTC:
    // 23:14:59 on the 6th becomes 08:14:59 on the 7th, and the row drops the seconds.
    setenv("TZ", "JST-9", 1);
    tzset();

    Open();
    Connect("/");

    // Newer arrivals stand above older ones, so the delivered names are reversed before comparing.
    // Names delivered as a, b, c must show as c, b, a.
    std::vector<std::string> expected = dlg->delivered;
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    std::vector<std::string> sorted = Names();
    std::sort(sorted.begin(), sorted.end());
    // The order is settled above, so this checks only that nothing is missing or extra. The sort
    // goes by byte value, which puts the dot before capitals and capitals before small letters.
    EXPECT_EQ(sorted, (std::vector<std::string>{".config", "README", "a", "b", "c", "index.html"}));

    const int html = Row("index.html");
    // 1536 bytes are one and a half times 1024, and the size text cuts the fraction off instead of
    // rounding up to 2KB.
    EXPECT_EQ(List().GetItemText(html, 1), "1KB");
    EXPECT_EQ(List().GetItemText(html, 3), "2005/05/07 08:14"); // MLSD's UTC time, read in Tokyo
    EXPECT_EQ(List().GetItemData(html) & SFGAO_FOLDER, 0u);
    ShellFileInfo htmlType;
    ASSERT_TRUE(GetShellFileInfo("*.html", htmlType));
    EXPECT_EQ(List().GetItemText(html, 2), htmlType.typeName);

    EXPECT_EQ(List().GetItemText(Row("c"), 1), "3B");
    EXPECT_EQ(List().GetItemText(Row("README"), 1), "0B");

    // README has no extension: the generic type and icon of "*".
    const int readme = Row("README");
    EXPECT_EQ(List().GetItemText(readme, 2), GenericShellFileInfo().typeName);
    // Copies of a QIcon share their cache key, so equal keys mean the very same icon, not merely
    // one that looks alike.
    EXPECT_EQ(dlg->m_imageList.GetIcon(List().GetItemImage(readme)).cacheKey(), GenericShellFileInfo().icon.cacheKey());

    // A directory named like a hidden file is listed, as a folder with the folder icon.
    const int config = Row(".config");
    EXPECT_EQ(List().GetItemText(config, 2), "フォルダ");
    EXPECT_NE(List().GetItemData(config) & SFGAO_FOLDER, 0u);
    EXPECT_FALSE(dlg->m_imageList.GetIcon(List().GetItemImage(config)).isNull());
    EXPECT_EQ(List().GetItemText(config, 1), SizeText(dlg->sizes[".config"])); // whatever the server says
    EXPECT_NE(List().GetItemImage(config), List().GetItemImage(html));

    // Each distinct icon is held once: rows of one type share its index.
    std::set<int> images;
    for (int row = 0; row < List().GetItemCount(); ++row)
        images.insert(List().GetItemImage(row));
    // The set holds the distinct indexes the rows use. An equal count means that the image list
    // has neither duplicates nor images no row refers to.
    EXPECT_EQ(dlg->m_imageList.GetImageCount(), static_cast<int>(images.size()));
    EXPECT_EQ(List().GetItemImage(Row("a")), List().GetItemImage(readme));

    // Unset and empty must be kept apart: an empty TZ selects UTC, while none at all falls back to
    // the system's zone.
    if (savedZone)
        setenv("TZ", restoreZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A server without MLSD lists its own clock's reading, in whatever zone it keeps (pyftpdlib gives
// UTC): the row shows it as given, not shifted by the local zone.
TEST_F(FtpFileDlgTest, ListTimesShowAsTheServerGivesThem)
{
    FtpServer plain(FtpServer::Options{.mlsd = false});
    ASSERT_TRUE(plain.IsRunning());
    plain.WriteFile("recent.txt", "1");
    const std::time_t recent = std::time(nullptr) - 3600; // listed with hour and minute
    const utimbuf times{recent, recent};
    ASSERT_EQ(::utime(plain.LocalPath("recent.txt").c_str(), &times), 0);
    std::tm parts{};
    ASSERT_TRUE(::gmtime_r(&recent, &parts));
    char given[32];
    // The expected text is formatted from UTC before the zone changes. If the row were shifted by
    // the local zone it would read nine hours later than this.
    std::strftime(given, sizeof given, "%Y/%m/%d %H:%M", &parts);
    const char* savedZone = std::getenv("TZ");
    const std::string restoreZone = savedZone ? savedZone : "";
    setenv("TZ", "JST-9", 1);
    tzset();

    Open(plain.ServerText());
    Connect("/");
    ASSERT_GE(Row("recent.txt"), 0) << Status();
    EXPECT_EQ(List().GetItemText(Row("recent.txt"), 3), given);
    // Proves that the times came by way of LIST; had MLSD been used, the check above would have
    // tested the other rule.
    EXPECT_EQ(plain.CommandLog().find("MLSD"), std::string::npos);

    if (savedZone)
        setenv("TZ", restoreZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The server is a wrapped one that sends "." and ".." among its entries. The test first makes sure
// they arrived, because otherwise their absence from the rows would prove nothing.
TEST_F(FtpFileDlgTest, DotEntriesAreNeverShown)
{
    WrappedServer dots("ftp_server_with_dots.py", server.User(), server.Password());
    ASSERT_NE(dots.Port(), 0) << dots.Error();
    ASSERT_TRUE(QDir(QString::fromStdString(dots.Root())).mkdir("sub"));
    Open(dots.ServerText());
    Connect("/");
    EXPECT_NE(std::find(dlg->delivered.begin(), dlg->delivered.end(), "."), dlg->delivered.end());
    EXPECT_NE(std::find(dlg->delivered.begin(), dlg->delivered.end(), ".."), dlg->delivered.end());
    EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
}

// One connection walks down and up by each route: the Up button, a double click and the menu
// command. Each step waits for its own listing, because the rows are gone in between and Row()
// would find nothing.
TEST_F(FtpFileDlgTest, UpAndEnterWalkTheTreeAndTheLocationFollows)
{
    server.MakeDir("pub/docs");
    server.WriteFile("pub/docs/guide.html", "g");
    server.WriteFile("pub/top.txt", "t");
    Open();
    Connect("/pub/docs");
    EXPECT_EQ(Location(), "/pub/docs");
    EXPECT_EQ(Names(), std::vector<std::string>{"guide.html"});

    std::size_t mark = Mark();
    Click(IDC_UP_DIR);
    EXPECT_EQ(List().GetItemCount(), 0); // Up removes the rows at once
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
    EXPECT_EQ(Location(), "/pub");
    std::vector<std::string> names = Names();
    // The server may deliver the two entries in either order, so the names are sorted before
    // comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"docs", "top.txt"}));

    // A single click on a directory row names it in the file-name field; a double click enters it.
    const QAbstractItemView* view = List().View();
    // visualRect gives viewport coordinates, so the clicks go to the viewport and not to the view
    // itself. The point stays good for both clicks because no new listing comes between them.
    const QPoint docs = view->visualRect(view->model()->index(Row("docs"), 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, docs);
    EXPECT_EQ(Edit(IDC_FILE_NAME)->text().toStdString(), "docs");
    mark = Mark();
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, docs);
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
    EXPECT_EQ(Location(), "/pub/docs");
    EXPECT_EQ(Names(), std::vector<std::string>{"guide.html"});

    // The menu's subdirectory command enters the selected directory too.
    mark = Mark();
    Click(IDC_UP_DIR);
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
    List().SetSelectedItem(Row("docs"));
    // The mark is renewed after Up has finished. With the old one, Up's listing would already
    // satisfy the wait and the location would be read too early.
    mark = Mark();
    dlg->SendCommand(IDM_SUB_DIR);
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
    EXPECT_EQ(Location(), "/pub/docs");

    // Up from a first-level directory reaches the root, and there Up asks for nothing.
    for (const char* dir : {"/pub", "/"}) {
        mark = Mark();
        Click(IDC_UP_DIR);
        ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
        EXPECT_EQ(Location(), dir);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"pub"});
    mark = Mark();
    Click(IDC_UP_DIR);
    // No result is expected, so there is nothing to wait for; pending events are run instead, and
    // then the count since the mark must be zero. The rows must also survive, although Up clears
    // them elsewhere.
    Drain();
    EXPECT_EQ(dlg->Results(FTP_LIST, mark), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"pub"});
}

TEST_F(FtpFileDlgTest, AStartingDirectoryTheServerRefusesFallsBackToItsOwn)
{
    server.WriteFile("a.txt", "a");
    Open();
    Connect("/missing");
    EXPECT_EQ(Location(), "/");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.txt"});
    // The fallback is not silent: the refused path stays in the status list, even though a listing
    // followed and the connection is in use.
    EXPECT_NE(Status().find("Err: 指定されたパスはディレクトリではありません。: \"/missing\""), std::string::npos);
}

TEST_F(FtpFileDlgTest, DoubleClickOnAFileFinishesWithItsPath)
{
    server.MakeDir("pub");
    server.WriteFile("pub/index.html", "i");
    Open();
    Connect("/pub");
    const QAbstractItemView* view = List().View();
    const QPoint file = view->visualRect(view->model()->index(Row("index.html"), 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, file); // a double click's first press
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, file);
    // Checked without pumping events: for a plain file the double click itself closes the dialog.
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->m_strFilePath, "/pub/index.html");
    EXPECT_EQ(Edit(IDC_FILE_NAME)->text().toStdString(), "index.html");
}

// OK works on texts alone. None of the named files is created on the server, yet each case yields
// a path. With no connection the directory is empty and the name hangs from the root; with an
// empty name the path ends in a slash.
TEST_F(FtpFileDlgTest, OkJoinsTheWorkersDirectoryAndTheFileName)
{
    server.MakeDir("pub");
    struct Case
    {
        const char* dir; // nullptr: never connected
        const char* file;
        const char* path;
    };
    const Case cases[] = {
        {"/", "index.html", "/index.html"},
        {"/pub", "index.html", "/pub/index.html"},
        {nullptr, "index.html", "/index.html"},
        {"/pub", "", "/pub/"},
    };
    for (const Case& c : cases) {
        // The null directory needs its own text here, since building a std::string from a null
        // pointer is undefined.
        SCOPED_TRACE(std::string(c.dir ? c.dir : "(never connected)") + " " + c.file);
        Open();
        if (c.dir)
            Connect(c.dir);
        Edit(IDC_FILE_NAME)->setText(c.file);
        Click(IDOK);
        EXPECT_EQ(dlg->m_strFilePath, c.path);
        EXPECT_EQ(dlg->m_nEditCommand, CFtpFileDlg::EDIT_NONE);
        Close();
    }
}

// Uses the dialog as a caller does, without the fixture's helpers: set the fields, run it modally,
// then read the members back.
TEST_F(FtpFileDlgTest, CallerRunsItModallyAndReadsBackTheFields)
{
    server.WriteFile("index.html", "i");
    CFtpFileDlg browser;
    browser.m_strServer = server.ServerText();
    browser.m_strUser = server.User();
    browser.m_strPassword = server.Password();
    browser.m_ftpThread->SetFtpMode("ACTIVE");
    bool listed = false;
    // DoModal blocks, so the user's actions are queued beforehand and run inside its event loop.
    // The lambda captures by reference, which holds because the locals outlive the modal run.
    QTimer::singleShot(0, &browser, [&] {
        QTest::mouseClick(browser.GetDlgItem<QPushButton>(IDC_CONNECT), Qt::LeftButton);
        auto* list = browser.GetDlgItem<ListCtrl>(IDC_FILE_LIST);
        // Pumps events from within the modal loop until the one row appears. The outcome is kept
        // and checked after DoModal returns, so that OK is clicked and the dialog ends even when
        // no listing comes.
        listed = PumpUntil([&] { return list->GetItemCount() == 1; });
        browser.GetDlgItem<QLineEdit>(IDC_USER)->setText("changed"); // hidden now, but still read back
        browser.GetDlgItem<QLineEdit>(IDC_FILE_NAME)->setText("index.html");
        QTest::mouseClick(browser.GetDlgItem<QPushButton>(IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(browser.DoModal(), IDOK);
    EXPECT_TRUE(listed);
    EXPECT_EQ(browser.m_strFilePath, "/index.html");
    EXPECT_EQ(browser.m_strServer, server.ServerText());
    // The user name was changed after the login, so getting it back shows that the fields are read
    // when the dialog ends and not when it connects.
    EXPECT_EQ(browser.m_strUser, "changed");
    EXPECT_EQ(browser.m_strPassword, server.Password());
    EXPECT_TRUE(browser.m_ftpThread->WaitForExit(std::chrono::seconds(60)));
    const std::string log = server.CommandLog();
    // Active mode makes the client announce its own data port, with PORT or its extended form
    // EPRT. Either one in the log shows that the mode set before DoModal reached the connection.
    EXPECT_TRUE(log.find("PORT") != std::string::npos || log.find("EPRT") != std::string::npos) << log;
}

TEST_F(FtpFileDlgTest, CancelReturnsNoPathAndStopsTheWorker)
{
    Open();
    Connect("/");
    // A marker no path could match: finding it afterwards shows that Cancel leaves the member
    // alone and does not even clear it.
    dlg->m_strFilePath = "untouched";
    Click(IDCANCEL);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->m_strFilePath, "untouched");
    EXPECT_EQ(dlg->m_nEditCommand, CFtpFileDlg::EDIT_NONE);
    // Stopped, though the window and its connection are still there.
    EXPECT_TRUE(dlg->m_ftpThread->WaitForExit(std::chrono::seconds(60)));
}

TEST_F(FtpFileDlgTest, StatusListShowsTheNewestWorkerLineFirstAndKeepsThemAll)
{
    server.WriteFile("a.txt", "a");
    Open();
    Connect("/");
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(StatusList()->count()));
    for (int i = 0; i < StatusList()->count(); ++i)
        lines.push_back(StatusList()->item(i)->text().toStdString());
    // Read from the bottom up, this is the order of events: connecting, connected, listing,
    // listing finished.
    EXPECT_EQ(lines, (std::vector<std::string>{"Msg: ディレクトリ検索終了", "Msg: ディレクトリ検索中: \"/\"",
                                               "Msg: 接続しました", "Msg: 接続中"}));
    const std::size_t mark = Mark();
    Click(IDC_CONNECT);
    ASSERT_TRUE(WaitResults(FTP_DISCONNECT, 1, mark));
    // The four earlier lines plus the one for disconnecting: ending the connection does not empty
    // the list.
    EXPECT_EQ(StatusList()->count(), 5);
    EXPECT_EQ(TopStatus(), "Msg: 切断しました。");
}

TEST_F(FtpFileDlgTest, ViewButtonsSwitchBetweenDetailsAndListInPlace)
{
    server.WriteFile("a.txt", "a");
    server.WriteFile("b.txt", "b");
    Open();
    Connect("/");
    // Details are shown by a QTreeView and the list by a QListView. Neither class derives from the
    // other, so switching brings in another widget, and View() must be asked again after each
    // switch.
    EXPECT_NE(qobject_cast<QTreeView*>(List().View()), nullptr);
    List().SetSelectedItem(1);
    Click(IDC_LIST_VIEW);
    EXPECT_EQ(List().GetStyle() & LVS_TYPEMASK, LVS_LIST);
    EXPECT_NE(qobject_cast<QListView*>(List().View()), nullptr);
    EXPECT_TRUE(List().View()->isVisible());
    EXPECT_EQ(List().View()->model()->rowCount(), 2);
    // The selection has to be carried over to the new widget; it is checked after both switches.
    EXPECT_EQ(List().GetSelectedItem(), 1);
    Click(IDC_DETAILS_VIEW);
    EXPECT_EQ(List().GetStyle() & LVS_TYPEMASK, LVS_REPORT);
    auto* details = qobject_cast<QTreeView*>(List().View());
    ASSERT_NE(details, nullptr);
    for (int c = 0; c < 4; ++c) // kept through listings and switches
        EXPECT_EQ(details->columnWidth(c), List().GetColumnWidth(c));
    EXPECT_EQ(List().View()->model()->columnCount(), 4);
    EXPECT_EQ(List().GetSelectedItem(), 1);
}

// Mixes one-letter names with long ones, so a cell width taken from a short row would cut off the
// others.
TEST_F(FtpFileDlgTest, ListViewGivesEveryNameTheRoomItNeeds)
{
    for (const char* name : {"a_rather_long_file_name.html", "b", "another_long_name.txt", "z"})
        server.WriteFile(name, "x");
    Open();
    Connect("/");
    Click(IDC_LIST_VIEW);
    QAbstractItemView* view = List().View();
    // Item views put off their layout until it is needed; forcing it now makes the rectangles
    // below current.
    view->doItemsLayout();
    const QFontMetrics metrics(view->font());
    for (int row = 0; row < List().GetItemCount(); ++row) {
        const std::string name = List().GetItemText(row, 0);
        SCOPED_TRACE(name);
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        // The cell must hold the icon and the whole text, and be strictly wider than both together
        // so that some room is left between them.
        EXPECT_GT(cell.width(), metrics.horizontalAdvance(QString::fromStdString(name)) + view->iconSize().width());
    }
}

} // namespace

// Shared hosting's "www -> public_html": a link is shown as a link, entered on a double click
// when it leads to a folder, and chosen as a file when it leads to one.
TEST_F(FtpFileDlgTest, DoubleClickOnALinkEntersItsFolderOrChoosesItsFile)
{
    FtpServer::Options options;
    options.mlsd = false; // its LIST shows links as links (its MLSD follows them)
    FtpServer listing(options);
    ASSERT_TRUE(listing.IsRunning());
    listing.MakeDir("public_html");
    listing.WriteFile("public_html/index.html", "i");
    // Both targets are relative and resolve from the folder that holds the link, the server's root
    // here, so they do not depend on where the test runs.
    std::filesystem::create_directory_symlink("public_html", listing.Root() + "/www");
    std::filesystem::create_symlink("public_html/index.html", listing.Root() + "/latest.html");
    Open(listing.ServerText());
    Connect("/");
    ASSERT_GE(Row("www"), 0) << Status();
    ASSERT_GE(Row("latest.html"), 0) << Status();
    EXPECT_EQ(List().GetItemText(Row("www"), 2), "シンボリック リンク");
    EXPECT_EQ(List().GetItemText(Row("latest.html"), 2), "シンボリック リンク");

    const QAbstractItemView* view = List().View();
    const QPoint www = view->visualRect(view->model()->index(Row("www"), 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, www);
    std::size_t mark = Mark();
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, www);
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark)) << Status();
    // The location keeps the link's name and not the target's, so Up from here leads back to the
    // folder that holds the link.
    EXPECT_EQ(Location(), "/www");
    EXPECT_EQ(Names(), std::vector<std::string>{"index.html"});

    mark = Mark();
    Click(IDC_UP_DIR);
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark));
    // The point is worked out again because the rows were filled anew after Up.
    const QPoint latest = view->visualRect(view->model()->index(Row("latest.html"), 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, latest);
    mark = Mark();
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, latest);
    // Here closing is waited for, unlike the plain file's double click, which is checked at once.
    ASSERT_TRUE(PumpUntil([&] { return !dlg->isVisible(); })) << Status();
    // The result is the link's own path, not public_html/index.html behind it.
    EXPECT_EQ(dlg->m_strFilePath, "/latest.html");
}

// A server that closes an idle connection (421): the next change of folder shows its reply as
// the cause, not a folder error, and the listing after it logs in again and lists that folder.
TEST_F(FtpFileDlgTest, AfterTheServersIdleTimeOutTheNextActionReconnectsOnce)
{
    FtpServer::Options options;
    options.idleTimeout = std::chrono::milliseconds(600);
    FtpServer idle(options);
    ASSERT_TRUE(idle.IsRunning());
    idle.MakeDir("pub");
    idle.WriteFile("pub/a.txt", "a");
    Open(idle.ServerText());
    Connect("/");
    // Twice the server's 600 ms limit, so the connection has expired before the double click.
    PumpUntil([] { return false; }, 1200); // past the server's idle time
    const std::size_t mark = Mark();
    const QAbstractItemView* view = List().View();
    const QPoint pub = view->visualRect(view->model()->index(Row("pub"), 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pub);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, pub);
    ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark)) << Status();
    // The listing itself succeeds: the lost connection costs the user an error line but not the
    // action.
    EXPECT_EQ(dlg->LastResult(FTP_LIST), 1) << Status();
    EXPECT_EQ(Location(), "/pub");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.txt"});
    EXPECT_NE(Status().find("Err: 421"), std::string::npos) << Status();
    // This is part of the message shown when a folder is refused. It must be absent, because the
    // folder exists and only the connection was gone.
    EXPECT_EQ(Status().find("ディレクトリではありません"), std::string::npos) << Status();
}
