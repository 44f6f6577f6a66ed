// The message log on the real list 10031: the 200-line rule, the export through the save
// dialog, the double click and the log's context menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "core/LogText.h"
#include "tests/app/AppHarness.h"

using namespace pelio;
using namespace pelio::test;

namespace {

// A started window whose first lookup cycle has ended (with no mail server, at once), so that
// no worker adds lines behind the test's back.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.Start();
        // Both waits are needed before a test counts rows: the first for the cycle's log line, the
        // second for the publish command to be enabled again.
        ASSERT_TRUE(h.WaitForLog(kNoMailServer));
        ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    }

    std::string Path(const std::string& name) const { return h.home.Root() + "/" + name; }

    AppHarness h;
};

TEST_F(LogTest, TwoHundredOneLinesStayTheNextLeavesTheLineAndTheNotice)
{
    for (int i = h.Log()->count(); i < 201; ++i)
        h.Dlg().AddLog("Msg: line " + std::to_string(i));
    ASSERT_EQ(h.Log()->count(), 201);
    EXPECT_EQ(h.Messages().front(), "Msg: line 200");

    h.Dlg().AddLog("Msg: the next one");
    ASSERT_EQ(h.Lines().size(), 2u);
    EXPECT_EQ(h.Messages()[0], "Msg: the next one");
    EXPECT_NE(h.Lines()[0], h.Messages()[0]);                                   // time-stamped
    EXPECT_EQ(h.Lines()[1], "メッセージが200行を超えましたので削除しました。"); // no stamp

    // The notice counts as a line for the next 200.
    for (int i = 2; i < 201; ++i)
        h.Dlg().AddLog("Msg: more");
    // The new line and the notice make 2, and i from 2 to 200 adds 199 more: 201 again, with the
    // old notice still at the bottom. One more line clears the list a second time.
    EXPECT_EQ(h.Log()->count(), 201);
    EXPECT_EQ(h.Lines().back(), "メッセージが200行を超えましたので削除しました。");
    h.Dlg().AddLog("Msg: last");
    EXPECT_EQ(h.Log()->count(), 2);
}

TEST_F(LogTest, ExportWritesNewestFirstEachLineWithOneCrLf)
{
    h.Dlg().AddLog("Msg: server said 250 ok\r\n");
    h.Dlg().AddLog("Msg: newest");
    const std::vector<std::string> lines = h.Lines();
    // Newest first: "newest", the server's reply, then the one line left by SetUp.
    ASSERT_EQ(lines.size(), 3u);

    const std::string path = Path("log.txt");
    // The answer is queued before the command, because the save dialog takes it while the command
    // runs.
    h.ui.PushFile(path);
    h.Dlg().SendCommand(IDM_WRITELOG);
    // The reply already ends in its own CR LF. Those 2 bytes are cut here before one is added to
    // each line, so a doubled line end in the file would fail the comparison.
    const std::string expected =
        lines[0] + "\r\n" + lines[1].substr(0, lines[1].size() - 2) + "\r\n" + lines[2] + "\r\n";
    EXPECT_EQ(ReadFileBytes(path), expected);
    EXPECT_EQ(MessageOf(expected.substr(0, expected.find("\r\n"))), "Msg: newest");
    EXPECT_EQ(h.Lines(), lines); // the export leaves the list as it was

    ASSERT_EQ(h.ui.ShownDialogs().size(), 1u);
    const UiAnswers::Shown& dialog = h.ui.ShownDialogs()[0];
    EXPECT_EQ(dialog.kind, UiAnswers::Kind::SaveFile);
    EXPECT_EQ(dialog.request.fileName, "log.txt");
    EXPECT_EQ(dialog.request.defaultExt, "txt");
    EXPECT_EQ(ToQtNameFilters(dialog.request.filter), QStringList{"TXT (*.txt)"});
    EXPECT_TRUE(dialog.request.overwritePrompt);

    // An existing file is emptied first; a cancelled dialog writes nothing.
    WriteFileBytes(path, std::string(10000, 'x'));
    h.ui.PushFile(path);
    h.Dlg().SendCommand(IDM_WRITELOG);
    // The 10000 old bytes are far more than the three short lines, so writing over them without
    // emptying the file would leave a tail of x.
    EXPECT_EQ(ReadFileBytes(path), expected);
    // nullopt stands for the cancelled dialog. The file is removed first, so that its presence
    // afterwards could only come from a write.
    h.ui.PushFile(std::nullopt);
    std::filesystem::remove(path);
    h.Dlg().SendCommand(IDM_WRITELOG);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(h.ui.MessageBoxes().empty());
}

TEST(LogExportTest, AnEmptyLogGivesAnEmptyFile)
{
    AppHarness h;
    h.Start(); // no worker report has been handled yet: the list is empty
    // Events must not be pumped between Start and the export, or a worker's line could enter the
    // list. LogTest is no use here, as its SetUp waits for such a line.
    ASSERT_EQ(h.Log()->count(), 0);
    const std::string path = h.home.Root() + "/empty.txt";
    h.ui.PushFile(path);
    h.Dlg().OnWriteLog();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFileBytes(path), "");
}

TEST_F(LogTest, ExportToAPathThatCannotBeCreatedShowsTheMessageBox)
{
    const std::string notAFolder = Path("plain-file");
    WriteFileBytes(notAFolder, "x");
    // The first path has a plain file where a folder is needed, the second is itself a folder.
    // Neither depends on permissions, so both fail for root as well.
    for (const std::string& path : {notAFolder + "/log.txt", h.home.Root()}) {
        h.ui.PushFile(path);
        h.Dlg().OnWriteLog();
    }
    const std::vector<UiAnswers::Shown> boxes = h.ui.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const UiAnswers::Shown& box : boxes) {
        EXPECT_EQ(box.text, kLogExportFailed);
        EXPECT_EQ(box.caption, "Pelio");
        // Only the button set is compared, which leaves the icon flags open.
        EXPECT_EQ(box.type & MB_TYPEMASK, MB_OK);
    }
    EXPECT_EQ(ReadFileBytes(notAFolder), "x");
}

TEST_F(LogTest, DoubleClickShowsTheWholeLine)
{
    const std::string text = "Msg: " + std::string(400, 'w') + " end";
    h.Dlg().AddLog(text);
    QListWidget* list = h.Log();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.Dlg()));
    const QPoint at = list->visualItemRect(list->item(0)).center();
    // The item view handles a double click on an item not pressed before as a plain press, so a
    // click on the same row comes first. The single box expected below also shows that the click
    // alone opens none.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);

    const std::vector<UiAnswers::Shown> boxes = h.ui.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, h.Lines()[0]);
    EXPECT_EQ(MessageOf(boxes[0].text), text);
    EXPECT_EQ(boxes[0].caption, "Pelio");
    EXPECT_EQ(boxes[0].type, MB_OK);
}

TEST_F(LogTest, ReplyRowsShowOneLineAndKeepTheirBytesForExportAndDoubleClick)
{
    const std::string sjis = "\x83\x8d\x83\x4f\x83\x43\x83\x93"; // "ログイン" in Shift-JIS
    const std::string text = "Err: 530 " + sjis + " \x1b]2;owned\x07incorrect.\r\n530 bye\r\n";
    // what is not UTF-8, and a peer's escape sequence, are kept as visible escapes; line breaks stay
    const std::string shown = "Err: 530 \\x83\\x8d\\x83O\\x83C\\x83\\x93 \\x1b]2;owned\\x07incorrect.";
    h.Dlg().AddLog(text);
    ASSERT_EQ(MessageOf(h.Lines()[0]), shown + "\r\n530 bye\r\n");
    const std::string row = h.Rows()[0];
    EXPECT_EQ(row.find_first_of("\r\n"), std::string::npos);
    EXPECT_TRUE(row.ends_with("incorrect. 530 bye")) << row;

    const std::string path = Path("log.txt");
    h.ui.PushFile(path);
    h.Dlg().SendCommand(IDM_WRITELOG);
    const std::string exported = ReadFileBytes(path);
    EXPECT_EQ(MessageOf(exported.substr(0, exported.find("\r\n530 bye"))), shown);

    QListWidget* list = h.Log();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.Dlg()));
    const QPoint at = list->visualItemRect(list->item(0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(h.ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(h.ui.MessageBoxes()[0].text, h.Lines()[0]);
}

// A template path of 10 MB in the settings: its error row shows a few thousand bytes and ends in
// the elision, drawn at once; the line itself, the export and the double-click box keep it whole.
TEST(LogRowTest, ATenMegabytePathShowsCutAndKeepsItsBytes)
{
    Site site;
    Settings s = site.MakeSettings();
    s.OnlineFile = "/" + std::string(10 << 20, 'p');
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    // No file can be opened under a name this long, so the error line carries the whole path.
    ASSERT_TRUE(PumpUntil([&] { return !h.Lines().empty() && MessageOf(h.Lines()[0]) == kOpenFailed + s.OnlineFile; }));
    QListWidget* list = h.Log();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.Dlg()));
    // repaint() draws before it returns, so the long row is really painted within the test.
    list->viewport()->repaint();
    const std::string row = h.Rows()[0];
    EXPECT_LE(row.size(), kLogRowMaxBytes + kLogRowElision.size());
    EXPECT_TRUE(row.ends_with(kLogRowElision));
    EXPECT_TRUE(h.Lines()[0].ends_with(s.OnlineFile));

    const std::string path = h.home.Root() + "/log.txt";
    h.ui.PushFile(path);
    h.Dlg().OnWriteLog();
    EXPECT_NE(ReadFileBytes(path).find(s.OnlineFile + "\r\n"), std::string::npos);

    const QPoint at = list->visualItemRect(list->item(0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(h.ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(h.ui.MessageBoxes()[0].text, h.Lines()[0]);
}

// Opens the log's context menu over the list and chooses `command` in it once it shows.
void ChooseInLogMenu(AppHarness& h, int command)
{
    // Queued before the event is sent, since a menu with its own event loop holds sendEvent until
    // it closes; the timer then fires inside that loop.
    QTimer::singleShot(0, [command] {
        PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, 30000);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The wait may run out with no popup, or the popup may be no QMenu. Nothing is chosen
        // then, and the caller's checks decide.
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            if (action->data().toInt() == command) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // Without a matching entry the menu is closed, so that it cannot keep sendEvent waiting.
        menu->close();
    });
    QWidget* viewport = h.Log()->viewport();
    const QPoint local(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, viewport->mapToGlobal(local));
    QApplication::sendEvent(viewport, &event);
}

TEST_F(LogTest, TheLogMenuExportsAndItsCancelDoesNothing)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.Dlg()));
    const std::vector<std::string> lines = h.Lines();

    ChooseInLogMenu(h, IDM_CANSEL);
    EXPECT_TRUE(h.ui.ShownDialogs().empty());
    EXPECT_EQ(h.Lines(), lines);

    const std::string path = Path("from-menu.txt");
    h.ui.PushFile(path);
    ChooseInLogMenu(h, IDM_WRITELOG);
    // The one dialog counted here belongs to the export, as the cancel before it opened none.
    ASSERT_EQ(h.ui.ShownDialogs().size(), 1u);
    EXPECT_EQ(ReadFileBytes(path), LogExportText(lines));
}

} // namespace
