// What `cmake --install` puts on the desktop: the desktop entry, clean for desktop-file-validate
// (no error, no hint), and the icon in the hicolor theme at every size, as a PNG of that size, and
// as SVG.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>

#include "tests/support/ChildProcess.h"

using namespace std::string_literals;
using pelio::test::ChildProcess;

namespace {

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prefix.isValid());
        ChildProcess install(
            {PELIO_CMAKE_COMMAND, "--install", PELIO_BINARY_DIR, "--prefix", prefix.path().toStdString()},
            ChildProcess::CurrentEnvironment(), ChildProcess::ErrorOutput::Merged);
        ASSERT_TRUE(install.Start());
        ASSERT_TRUE(install.WaitForFinished(120000));
        ASSERT_EQ(install.ExitCode(), 0) << install.Output();
    }

    QString Installed(const QString& path) const { return prefix.path() + "/share/" + path; }

    QTemporaryDir prefix;
};

TEST_F(InstallTest, DesktopEntryPassesDesktopFileValidateWithoutHints)
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
    const QString entry = Installed("applications/pelio.desktop");
    ASSERT_TRUE(QFile::exists(entry));
    ChildProcess validate({validator.toStdString(), entry.toStdString()}, ChildProcess::CurrentEnvironment(),
                          ChildProcess::ErrorOutput::Merged);
    ASSERT_TRUE(validate.Start());
    ASSERT_TRUE(validate.WaitForFinished(60000));
    EXPECT_EQ(validate.ExitCode(), 0);
    EXPECT_EQ(validate.Output(), ""s); // hints too are printed
}

TEST_F(InstallTest, IconShipsAtEverySizeAndScalableInHicolor)
{
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage icon(Installed(QStringLiteral("icons/hicolor/%1x%1/apps/pelio.png").arg(size)));
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel()); // drawn on no background of its own
    }
    QFile svg(Installed("icons/hicolor/scalable/apps/pelio.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg xmlns=\"http://www.w3.org/2000/svg\""));
}

} // namespace
