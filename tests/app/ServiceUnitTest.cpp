// The user unit pelio.service: what it asks of systemd, and systemd's own check of it where
// systemd-analyze exists (on the build's copy, whose program exists).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>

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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess verify;
    verify.setProcessEnvironment(env);
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze,
                 {QStringLiteral("--user"), QStringLiteral("verify"), QStringLiteral(PELIO_BUILD_SERVICE_UNIT)});
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString output = QString::fromUtf8(verify.readAll());
    if (output.contains(QStringLiteral("Failed to initialize manager")))
        GTEST_SKIP() << "systemd-analyze cannot start a user manager here: " << output.toStdString();
    EXPECT_EQ(verify.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(output.toStdString(), ""); // a key systemd does not take is only a warning
}

} // namespace
