// The program on a real X desktop (Xvfb, openbox, the XEmbed tray host trayer), publishing to a
// real FTP server with the address a scripted mail server gives, driven with xdotool as a user
// would: the tray icon with its tooltip and menu, the double click that brings the window back,
// Qt's Japanese texts in the exit question, and screenshots of every window from the X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <memory>
#include <set>

#include "tests/app/AppHarness.h"
#include "tests/desktop/XSession.h"

using namespace pelio;
using namespace pelio::test;

namespace {

constexpr const char* kPublishedPage = "IP=203.0.113.7\r\n\r\n";

class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!XSession::ServerInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 1;
        s.ExitAuto = 0; // closing asks the exit question
        LoadSaveSettings(s, true);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.Root()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.ConfigHome()));
        env.insert("XDG_DATA_HOME", QString::fromStdString(home.DataHome()));
        const QString runtime = QString::fromStdString(home.Root() + "/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("QT_QPA_PLATFORM", "xcb");
        session = std::make_unique<XSession>(env);
        ASSERT_EQ(session->Error(), "");
    }

    void TearDown() override
    {
        if (program && program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(30000);
        }
        session.reset();
    }

    // Starts the program and waits until it has published and shows its window.
    void StartProgram()
    {
        program = &session->Start(PELIO_EXECUTABLE, {});
        ASSERT_EQ(program->state(), QProcess::Running);
        ASSERT_TRUE(PumpUntil([&] { return site.Remote() == kPublishedPage; })) << "nothing published";
        ASSERT_TRUE(XSession::WaitFor([&] { return MainWindow() != 0; })) << "no main window";
    }

    unsigned long MainWindow() const
    {
        const auto windows = session->VisibleWindows(QStringLiteral("^Pelio - "));
        return windows.empty() ? 0 : windows.front();
    }
    std::set<unsigned long> ProgramWindows() const
    {
        const auto windows = session->VisibleWindows(QStringLiteral("^pelio$"), "--classname");
        return {windows.begin(), windows.end()};
    }
    // A window of the program that was not among `before`, once one shows.
    unsigned long NewWindow(const std::set<unsigned long>& before) const
    {
        unsigned long found = 0;
        XSession::WaitFor([&] {
            for (unsigned long w : ProgramWindows()) {
                if (!before.count(w))
                    found = w;
            }
            return found != 0;
        });
        return found;
    }
    QRect TrayIcon() const
    {
        QRect icon;
        XSession::WaitFor([&] {
            const std::vector<QRect> icons = session->TrayIcons(QStringLiteral("pelio"));
            if (!icons.empty())
                icon = icons.front();
            return icon.isValid() && icon.width() > 1;
        });
        return icon;
    }

    bool Xdotool(const QStringList& args) const { return session->Run(QStringLiteral("xdotool"), args).has_value(); }
    bool ClickAt(const QPoint& at, int button, int count = 1) const
    {
        return Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.2", "click",
                        "--repeat", QString::number(count), "--delay", "120", QString::number(button)});
    }
    bool Activate(unsigned long window) const { return Xdotool({"windowactivate", "--sync", QString::number(window)}); }
    bool Key(const QString& keys) const { return Xdotool({"key", keys}); }
    // Off every window, so no button is drawn hovered. (No --sync: xdotool waits long for a move
    // to where the pointer already is.)
    void PointerAway() const { Xdotool({"mousemove", "3", "797", "sleep", "0.2"}); }

    // Minimises the main window and waits until the tray has taken it.
    void Minimise(unsigned long window)
    {
        ASSERT_TRUE(Xdotool({"windowminimize", QString::number(window)}));
        ASSERT_TRUE(XSession::WaitFor([&] { return !session->IsViewable(window); })) << "the window stays";
    }

    // Closes the main window as the window manager's close does and waits for the exit question.
    unsigned long AskExitQuestion()
    {
        const unsigned long main = MainWindow();
        EXPECT_NE(main, 0u);
        unsigned long box = 0;
        // A key can reach the server before the window manager has given the window the focus:
        // try again now and then (a close while the question is open does nothing).
        for (int attempt = 0; attempt < 6 && box == 0; ++attempt) {
            EXPECT_TRUE(Activate(main));
            EXPECT_TRUE(Key("alt+F4"));
            XSession::WaitFor(
                [&] {
                    const auto boxes = session->VisibleWindows(QStringLiteral("^Pelio$"));
                    box = boxes.empty() ? 0 : boxes.front();
                    return box != 0;
                },
                20000);
        }
        return box;
    }

    // Answers the exit question No (the address stays published) and waits for the end.
    void AnswerNoAndEnd(unsigned long box)
    {
        ASSERT_TRUE(Activate(box));
        ASSERT_TRUE(Key("alt+n"));
        ASSERT_TRUE(program->waitForFinished(120000)) << "the program did not end";
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
        EXPECT_EQ(site.Remote(), kPublishedPage);
    }

    QString ScratchPath(const QString& name) const { return QString::fromStdString(home.Root()) + "/" + name; }

    Site site;
    FreshHome home;
    std::unique_ptr<XSession> session;
    QProcess* program = nullptr;
};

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
        QProcess& reference = session->Start(PELIO_REFERENCE_BOX, {language});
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
        reference.kill();
        reference.waitForFinished(30000);
    }
    AnswerNoAndEnd(box);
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
