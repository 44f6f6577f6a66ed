// The fixture of the desktop tests: the program on a real X desktop of the test's own (Xvfb,
// openbox, the XEmbed tray host trayer), publishing to a real FTP server the address a scripted
// mail server gives, and the xdotool steps a user takes: keys, clicks, minimising, the exit
// question.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <memory>
#include <set>

#include "tests/app/AppHarness.h"
#include "tests/desktop/XSession.h"

namespace pelio::test {

inline constexpr const char* kPublishedPage = "IP=203.0.113.7\r\n\r\n";

// The environment of the program in a desktop session on the X server (xcb), with the home,
// configuration, data and runtime folders of `home`.
inline QProcessEnvironment DesktopEnvironment(const FreshHome& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.Root()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.ConfigHome()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home.DataHome()));
    const QString runtime = QString::fromStdString(home.Root() + "/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

class DesktopFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!XSession::ServerInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        Settings s = StoredSettings();
        LoadSaveSettings(s, true);

        session = std::make_unique<XSession>(DesktopEnvironment(home), trayAtStart);
        ASSERT_EQ(session->Error(), "");
    }

    // The stored settings, before the program starts: the site's, published at start, closing asks.
    virtual Settings StoredSettings() const
    {
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 1;
        s.ExitAuto = 0; // closing asks the exit question
        return s;
    }

    void TearDown() override
    {
        if (program && program->IsRunning()) {
            program->Kill();
            program->WaitForFinished(30000);
        }
        session.reset();
    }

    // Starts the program and waits until it shows its window (and, unless told otherwise, has
    // published).
    void StartProgram(bool published = true)
    {
        program = &session->Start(PELIO_EXECUTABLE, {});
        ASSERT_TRUE(program->IsRunning());
        if (published) {
            ASSERT_TRUE(PumpUntil([&] { return site.Remote() == kPublishedPage; })) << "nothing published";
        }
        ASSERT_TRUE(XSession::WaitFor([&] { return MainWindow() != 0; })) << "no main window";
    }

    unsigned long MainWindow() const
    {
        const auto windows = session->VisibleWindows(mainTitle);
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
        // xdotool's search may miss a window the window manager is busy with: look until it shows
        unsigned long main = 0;
        XSession::WaitFor([&] { return (main = MainWindow()) != 0; });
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
        ASSERT_TRUE(program->WaitForFinished(120000)) << "the program did not end";
        EXPECT_TRUE(program->ExitedNormally());
        EXPECT_EQ(program->ExitCode(), 0);
        EXPECT_EQ(site.Remote(), kPublishedPage);
    }

    QString ScratchPath(const QString& name) const { return QString::fromStdString(home.Root()) + "/" + name; }

    explicit DesktopFixture(FtpServer::Options options = {}) : site("203.0.113.7", std::move(options)) {}

    Site site;
    FreshHome home;
    QString mainTitle = QStringLiteral("^Pelio - "); // the main window's caption once it publishes
    bool trayAtStart = true;                         // false: the session's tray host starts only when the test says so
    std::unique_ptr<XSession> session;
    ChildProcess* program = nullptr;
};

} // namespace pelio::test
