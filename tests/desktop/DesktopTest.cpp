// The program on a real X desktop (Xvfb, openbox, the XEmbed tray host trayer), publishing to a
// real FTP server with the address a scripted mail server gives, driven with xdotool as a user
// would: the tray icon with its tooltip and menu, the double click that brings the window back,
// Qt's Japanese texts in the exit question, and screenshots of every window from the X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>

#include <csignal>
#include <memory>
#include <set>

#include "tests/desktop/DesktopFixture.h"

using namespace pelio;
using namespace pelio::test;

namespace {

class DesktopTest : public DesktopFixture
{};

bool SameImage(const QString& a, const QString& b)
{
    const QImage first(a);
    const QImage second(b);
    return !first.isNull() &&
           first.convertToFormat(QImage::Format_RGB32) == second.convertToFormat(QImage::Format_RGB32);
}

// Captures `window` until two captures in a row are alike, so that a window still being drawn on a
// busy machine is not compared half-painted.
bool CaptureSettled(const XSession& session, unsigned long window, const QString& path)
{
    const QString previous = path + ".previous.png";
    if (!session.Capture(window, previous))
        return false;
    for (int attempt = 0; attempt < 40; ++attempt) {
        SleepMs(150);
        if (!session.Capture(window, path))
            return false;
        if (SameImage(previous, path))
            return true;
        QFile::remove(previous);
        QFile::copy(path, previous);
    }
    return false;
}

TEST_F(DesktopTest, TrayIconShowsItsTooltipAndItsMenuBringsTheWindowBack)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const QRect icon = TrayIcon();
    ASSERT_TRUE(icon.isValid()) << "no icon in the tray";

    // Resting on the icon shows the tooltip, a window of the program's own.
    std::set<unsigned long> before = ProgramWindows();
    ASSERT_TRUE(Xdotool({"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y())}));
    EXPECT_NE(NewWindow(before), 0u) << "no tooltip";

    // With the window in the tray, the menu's 表示 (V) brings it back.
    const unsigned long main = MainWindow();
    ASSERT_NO_FATAL_FAILURE(Minimise(main));
    before = ProgramWindows();
    ASSERT_TRUE(ClickAt(icon.center(), 3));
    const unsigned long menu = NewWindow(before);
    ASSERT_NE(menu, 0u) << "no menu on a right click";
    const std::optional<QRect> at = session->Geometry(menu);
    ASSERT_TRUE(at);
    EXPECT_LE(std::abs(at->top() - icon.bottom()), 40) << "the menu is not at the pointer";
    ASSERT_TRUE(Key("v"));
    EXPECT_TRUE(XSession::WaitFor([&] { return session->IsViewable(main); })) << "表示 did not show the window";
}

TEST_F(DesktopTest, DoubleClickOnTheTrayIconRestoresTheMinimisedWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const QRect icon = TrayIcon();
    ASSERT_TRUE(icon.isValid()) << "no icon in the tray";
    const unsigned long main = MainWindow();
    ASSERT_NO_FATAL_FAILURE(Minimise(main));
    ASSERT_TRUE(ClickAt(icon.center(), 1, 2));
    EXPECT_TRUE(XSession::WaitFor([&] { return session->IsViewable(main); })) << "the double click did nothing";
}

TEST_F(DesktopTest, ExitQuestionShowsQtsJapaneseButtonTexts)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const unsigned long box = AskExitQuestion();
    ASSERT_NE(box, 0u) << "no exit question";
    ASSERT_TRUE(Activate(box)); // drawn active, as the reference will be
    PointerAway();
    const QString shown = ScratchPath("shown.png");
    ASSERT_TRUE(CaptureSettled(*session, box, shown));

    // The same box drawn with Qt's Japanese texts looks exactly alike; with its English ones not.
    for (const char* language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        ChildProcess& reference = session->Start(PELIO_REFERENCE_BOX, {language});
        unsigned long window = 0;
        ASSERT_TRUE(XSession::WaitFor([&] {
            const auto found = session->VisibleWindows(QStringLiteral("^desktop_reference_box$"), "--classname");
            window = found.empty() ? 0 : found.front();
            return window != 0;
        })) << "no reference box";
        ASSERT_TRUE(Activate(window));
        PointerAway();
        const QString drawn = ScratchPath(QStringLiteral("reference-%1.png").arg(language));
        ASSERT_TRUE(CaptureSettled(*session, window, drawn));
        EXPECT_EQ(SameImage(shown, drawn), std::string(language) == "ja");
        reference.Kill();
        reference.WaitForFinished(30000);
    }
    AnswerNoAndEnd(box);
}

// The window manager may make the window larger, never smaller than it opens; the size it had at
// the end is the next start's.
TEST_F(DesktopTest, TheWindowManagerResizesTheWindowAndTheNextStartKeepsTheSize)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    unsigned long main = MainWindow();
    const std::optional<QRect> opened = session->Geometry(main);
    ASSERT_TRUE(opened);
    const QSize larger = opened->size() + QSize(300, 250);
    ASSERT_TRUE(Xdotool({"windowsize", "--sync", QString::number(main), QString::number(larger.width()),
                         QString::number(larger.height())}));
    EXPECT_TRUE(XSession::WaitFor([&] { return session->Geometry(main)->size() == larger; }));
    ASSERT_TRUE(Xdotool({"windowsize", QString::number(main), "100", "60"})); // below the least
    EXPECT_TRUE(XSession::WaitFor([&] { return session->Geometry(main)->size() == opened->size(); }));
    ASSERT_TRUE(Xdotool({"windowsize", "--sync", QString::number(main), QString::number(larger.width()),
                         QString::number(larger.height())}));
    ASSERT_TRUE(XSession::WaitFor([&] { return session->Geometry(main)->size() == larger; }));

    const unsigned long box = AskExitQuestion();
    ASSERT_NE(box, 0u);
    ASSERT_NO_FATAL_FAILURE(AnswerNoAndEnd(box));
    ASSERT_NO_FATAL_FAILURE(StartProgram(false));
    main = MainWindow();
    EXPECT_TRUE(XSession::WaitFor([&] { return session->Geometry(main)->size() == larger; }))
        << session->Geometry(main)->width() << "x" << session->Geometry(main)->height();
}

TEST_F(DesktopTest, ScreenshotsOfEveryWindowComeFromTheXServer)
{
    const QString folder = PELIO_SCREENSHOT_DIR;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const QRect icon = TrayIcon();
    ASSERT_TRUE(icon.isValid());
    std::vector<QString> shots;
    const auto shoot = [&](unsigned long window, const QString& name) {
        ASSERT_TRUE(window != 0 || name == "desktop") << name.toStdString();
        const QString path = folder + "/" + name + ".png";
        ASSERT_TRUE(session->Capture(window, path)) << name.toStdString();
        shots.push_back(path);
    };

    const unsigned long main = MainWindow();
    PointerAway();
    shoot(main, "main");
    shoot(0, "desktop");

    std::set<unsigned long> before = ProgramWindows();
    ASSERT_TRUE(ClickAt(icon.center(), 3));
    shoot(NewWindow(before), "tray-menu");
    ASSERT_TRUE(Key("Escape"));

    // Help > version information, then the settings dialog and from it the remote browser.
    ASSERT_TRUE(Activate(main));
    before = ProgramWindows();
    ASSERT_TRUE(Key("alt+h"));
    // the menu's key goes out once the menu is shown, or a busy machine may drop it
    ASSERT_NE(NewWindow(before), 0u) << "no help menu";
    before = ProgramWindows();
    ASSERT_TRUE(Key("a"));
    const unsigned long about = NewWindow(before);
    PointerAway();
    shoot(about, "about");
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(XSession::WaitFor([&] { return !session->IsViewable(about); }));

    ASSERT_TRUE(Activate(main));
    before = ProgramWindows();
    ASSERT_TRUE(Key("alt+s"));
    const unsigned long settings = NewWindow(before);
    PointerAway();
    shoot(settings, "settings");

    // Tab order: OK, Cancel, server, user, password, upload target, then its "....." button.
    ASSERT_TRUE(Activate(settings));
    before = ProgramWindows();
    ASSERT_TRUE(Xdotool({"key", "--delay", "50", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}));
    const unsigned long browser = NewWindow(before);
    PointerAway();
    shoot(browser, "browser");
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(XSession::WaitFor([&] { return !session->IsViewable(browser); }));
    ASSERT_TRUE(Activate(settings));
    ASSERT_TRUE(Key("Escape"));
    ASSERT_TRUE(XSession::WaitFor([&] { return !session->IsViewable(settings); }));

    const unsigned long box = AskExitQuestion();
    PointerAway();
    shoot(box, "exit-question");
    AnswerNoAndEnd(box);

    for (const QString& path : shots) {
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_GT(image.width(), 10) << path.toStdString();
        // A drawn window has more than one colour.
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 3)
            for (int x = 0; x < image.width() && !varied; x += 3)
                varied = image.pixel(x, y) != first;
        EXPECT_TRUE(varied) << path.toStdString() << " is blank";
    }
}

} // namespace
