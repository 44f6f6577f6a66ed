// The program itself, started as a user's session would start it but without a display: it
// chooses the offscreen platform, publishes with the stored settings, and a signal closes it
// through the exit decision, which nobody can answer there, so ExitOpen does.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <csignal>

#include "tests/app/AppHarness.h"

using namespace pelio;
using namespace pelio::test;

namespace {

// Starts the program as a session would, without a display, on the stored settings of `home`.
void StartProgram(QProcess& program, const FreshHome& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.ConfigHome()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home.DataHome()));
    env.insert("HOME", QString::fromStdString(home.Root()));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(PELIO_EXECUTABLE, {});
}

TEST(ProgramTest, PublishesWithoutADisplayAndWithdrawsOnASignal)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Site site;
        FreshHome home;
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 1;
        s.ExitAuto = 0; // would ask; offscreen, ExitOpen 0 answers Yes
        LoadSaveSettings(s, true);

        QProcess program;
        StartProgram(program, home);
        ASSERT_TRUE(program.waitForStarted(60000));

        ASSERT_TRUE(PumpUntil([&] { return site.Remote() == "IP=203.0.113.7\r\n\r\n"; }));
        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(120000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(site.Remote(), "offline\r\n");
        EXPECT_EQ(site.Uploads(), 2);

        Settings saved;
        LoadSaveSettings(saved, false);
        EXPECT_EQ(saved, s); // the window's end saved them, the password included
    }
}

// A mail server that accepts and never answers holds no exit: with nothing to withdraw, the
// program ends soon after SIGTERM, not after the 30 s of the silent server's receive.
TEST(ProgramTest, EndsPromptlyOnASignalWhileTheMailServerIsSilent)
{
    SmtpPeer silent({});
    Site site;
    FreshHome home;
    Settings s = site.MakeSettings();
    s.Trace = silent.Trace();
    LoadSaveSettings(s, true);

    QProcess program;
    StartProgram(program, home);
    ASSERT_TRUE(program.waitForStarted(60000));
    ASSERT_TRUE(PumpUntil([&] { return silent.Connections() == 1; }));
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(15));
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
