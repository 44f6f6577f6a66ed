// The user unit pelio.service: what it asks of systemd, and systemd's own check of it where
// systemd-analyze exists (on the build's copy, whose program exists).
#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.h"

namespace {

std::string ReadText(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ServiceUnitTest, TheInstalledUnitIsANotifyServiceStartedInTheTrayAndHardened)
{
    const std::string unit = ReadText(PELIO_SERVICE_UNIT);
    ASSERT_FALSE(unit.empty());
    for (const std::string line :
         {"Type=notify", "ExecStart=" PELIO_INSTALLED_PROGRAM " --tray", "Restart=on-failure", "TimeoutStopSec=300",
          "NoNewPrivileges=yes", "PrivateTmp=yes", "ProtectSystem=strict",
          "ReadWritePaths=%h/.config/Tolvarin %h/.local/share/Tolvarin %t", "WantedBy=default.target"})
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line;
}

TEST(ServiceUnitTest, SystemdAnalyzeVerifiesTheUnit)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // A user manager's view needs a runtime folder; one of the test's own.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    pelio::test::ChildProcess verify(
        {analyze.toStdString(), "--user", "verify", PELIO_BUILD_SERVICE_UNIT},
        pelio::test::ChildProcess::CurrentEnvironment({{"XDG_RUNTIME_DIR", runtime.path().toStdString()}}),
        pelio::test::ChildProcess::ErrorOutput::Merged);
    ASSERT_TRUE(verify.Start());
    ASSERT_TRUE(verify.WaitForFinished(60000));
    const std::string output = verify.Output();
    if (output.find("Failed to initialize manager") != std::string::npos)
        GTEST_SKIP() << "systemd-analyze cannot start a user manager here: " << output;
    EXPECT_EQ(verify.ExitCode(), 0) << output;
    EXPECT_EQ(output, ""); // a key systemd does not take is only a warning
}

} // namespace
