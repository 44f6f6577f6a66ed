// The rest of the main window: copy, help links, the version dialog, showing the window again, its
// size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <map>

#include "PelioConfig.h"
#include "app/AboutDlg.h"
#include "tests/app/AppHarness.h"

using namespace pelio;
using namespace pelio::test;

namespace {

class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.Start();
        ASSERT_TRUE(h.WaitForLog(kNoMailServer));
    }

    AppHarness h;
};

struct CopyCase
{
    const char* ipMode; // also the case's name
    int copied;         // the field whose text reaches the clipboard
    int focused;        // the field that has the focus meanwhile
};

class CopyTest : public WindowTest, public ::testing::WithParamInterface<CopyCase>
{};

TEST_P(CopyTest, CopiesTheFieldOfIPModeWhicheverHasTheFocus)
{
    const CopyCase& c = GetParam();
    h.App().settings.IPMode = c.ipMode;
    h.Dlg().GetDlgItem<QLineEdit>(IDC_WAN_IP)->setText("203.0.113.7");
    h.Dlg().GetDlgItem<QLineEdit>(IDC_LAN_IP)->setText("192.168.1.20");
    h.Dlg().GetDlgItem(c.focused)->setFocus();
    QGuiApplication::clipboard()->clear();

    h.Dlg().SendCommand(IDM_COPY);
    auto* copied = h.Dlg().GetDlgItem<QLineEdit>(c.copied);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), copied->text());
    EXPECT_EQ(copied->selectedText(), copied->text()); // stays selected
}

INSTANTIATE_TEST_SUITE_P(Modes, CopyTest,
                         ::testing::Values(CopyCase{"WAN", IDC_WAN_IP, IDC_LAN_IP},
                                           CopyCase{"LAN", IDC_LAN_IP, IDC_WAN_IP},
                                           CopyCase{"other", IDC_LAN_IP, IDC_WAN_IP}),
                         [](const ::testing::TestParamInfo<CopyCase>& row) { return std::string(row.param.ipMode); });

TEST_F(WindowTest, HelpLinksOpenTheConfiguredAddresses)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    h.Dlg().SendCommand(IDM_HELP_ONLINE);
    h.Dlg().SendCommand(IDM_DEV_STATUS);
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(catcher.opened.size(), 2u);
    EXPECT_EQ(catcher.opened[0], QUrl(PELIO_HELP_PAGE_URL));
    EXPECT_EQ(catcher.opened[1], QUrl(PELIO_DEV_STATUS_URL));
    EXPECT_TRUE(h.ui.ShownDialogs().empty()); // nothing is reported
}

// Runs `command`, reads the version dialog while it is open, and closes it with `key`.
std::pair<std::string, std::string> ReadAboutBox(AppHarness& h, Qt::Key key)
{
    std::pair<std::string, std::string> seen;
    QTimer::singleShot(0, [&] {
        PumpUntil([] { return qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()) != nullptr; }, 30000);
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        if (!about)
            return;
        seen = {about->GetDlgItemText(IDC_VERSION), ToUtf8(about->windowTitle())};
        QTest::keyClick(about, key);
    });
    h.Dlg().SendCommand(IDM_ABOUT);
    return seen;
}

TEST_F(WindowTest, VersionDialogShowsTheVersionText)
{
    EXPECT_EQ(ReadAboutBox(h, Qt::Key_Return),
              std::make_pair(std::string("Pelio version 1.30"), std::string("Pelio - バージョン情報")));
    h.App().Version.clear();
    EXPECT_EQ(ReadAboutBox(h, Qt::Key_Escape).first, "Pelio version ");
}

TEST_F(WindowTest, ViewAndTrayDoubleClickShowAHiddenWindowAgain)
{
    h.Dlg().hide();
    h.Dlg().SendCommand(IDM_VIEW);
    EXPECT_TRUE(h.Dlg().isVisible());
    EXPECT_FALSE(h.Dlg().isMinimized());
    EXPECT_TRUE(h.Dlg().HasWindow());

    // A double click on the tray icon does the same; other icons' messages are not ours.
    h.Dlg().hide();
    SendMessage(h.Dlg().Ref(), WM_TRAY_NOTIFY, TRAY_ICON_ID + 1, WM_LBUTTONDBLCLK);
    EXPECT_FALSE(h.Dlg().isVisible());
    SendMessage(h.Dlg().Ref(), WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(h.Dlg().isVisible());
}

TEST_F(WindowTest, WithoutATrayMinimisingLeavesTheWindowWithinReach)
{
    ASSERT_EQ(h.Dlg().NotifyIcon(), nullptr); // the offscreen platform has no notification area
    h.Dlg().showMinimized();
    QCoreApplication::processEvents(); // the hiding, had there been a tray, is posted
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.Dlg().isVisible());
    h.Dlg().SendCommand(IDM_VIEW);
    EXPECT_FALSE(h.Dlg().isMinimized());
}

// The window opens at its template's size and never gets smaller; made larger, its log grows by
// as much, in width and in height, and nothing else moves. The size it had at the end is the
// size of the next start.
TEST_F(WindowTest, TheLogGrowsWithTheWindowAndItsSizeIsKeptForTheNextStart)
{
    CPelioDlg& dlg = h.Dlg();
    const QSize opened = dlg.size();
    EXPECT_EQ(opened, dlg.minimumSize());
    QListWidget* log = h.Log();
    const QRect logAtFirst = log->geometry();
    const int rowsAtFirst = log->viewport()->height();
    std::map<QWidget*, QRect> others;
    for (QWidget* control : dlg.ClientArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != log)
            others[control] = control->geometry();
    }
    ASSERT_GE(others.size(), 4u);

    const QSize more(230, 140);
    dlg.resize(opened + more);
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.size(), opened + more);
    EXPECT_EQ(log->geometry(), logAtFirst.adjusted(0, 0, more.width(), more.height()));
    EXPECT_EQ(log->viewport()->height(), rowsAtFirst + more.height());
    for (const auto& [control, place] : others)
        EXPECT_EQ(control->geometry(), place) << control->metaObject()->className();

    dlg.resize(opened - QSize(100, 50)); // never below the template's size
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.size(), opened);
    EXPECT_EQ(log->geometry(), logAtFirst);

    dlg.resize(opened + more);
    QCoreApplication::processEvents();
    ASSERT_TRUE(h.Close());
    h.Start(); // the next start on the same store
    EXPECT_EQ(h.Dlg().size(), opened + more);
    EXPECT_EQ(h.Log()->geometry(), logAtFirst.adjusted(0, 0, more.width(), more.height()));
}

} // namespace

#include "WindowTest.moc"
