// What `cmake --install` puts on the desktop: the desktop entry, clean for desktop-file-validate
// (no error, no hint), and the icon in the hicolor theme at every size, as a PNG of that size, and
// as SVG.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace std::string_literals;

namespace {

class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prefix.isValid());
        QProcess install;
        install.start(PELIO_CMAKE_COMMAND, {"--install", PELIO_BINARY_DIR, "--prefix", prefix.path()});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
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
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entry});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll().toStdString(), ""s); // hints too are printed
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
