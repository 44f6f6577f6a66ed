// One copy per user on a real X desktop: `pelio --tray` starts with its window hidden in the
// tray, and a second start with the same home ends at once and brings the first one's window up.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <memory>

#include "tests/app/AppHarness.h"
#include "tests/desktop/DesktopFixture.h"
#include "tests/desktop/XSession.h"

using namespace pelio;
using namespace pelio::test;

namespace {

// How soon a second start must have handed over: a second, as a user waits; a sanitizer's own
// start-up takes part of it, so there more.
#ifdef __SANITIZE_ADDRESS__
constexpr int kHandOverLimitMs = 3000;
#else
constexpr int kHandOverLimitMs = 1000;
#endif

class OneCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!XSession::ServerInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 1;
        s.ExitOpen = 1; // the end keeps the page: nothing to withdraw
        LoadSaveSettings(s, true);

        session = std::make_unique<XSession>(DesktopEnvironment(home));
        ASSERT_EQ(session->Error(), "");
    }

    void TearDown() override { session.reset(); }

    bool MainWindowShown() const { return !session->VisibleWindows(QStringLiteral("^Pelio - ")).empty(); }

    Site site;
    FreshHome home;
    std::unique_ptr<XSession> session;
};

TEST_F(OneCopyTest, TrayStartStaysHiddenUntilASecondStartShowsTheWindow)
{
    ChildProcess& first = session->Start(PELIO_EXECUTABLE, {"--tray"});
    ASSERT_TRUE(first.IsRunning());
    ASSERT_TRUE(PumpUntil([&] { return site.Remote() == "IP=203.0.113.7\r\n\r\n"; })) << "nothing published";
    ASSERT_TRUE(XSession::WaitFor([&] { return !session->TrayIcons(QStringLiteral("pelio")).empty(); }))
        << "no icon in the tray";
    EXPECT_FALSE(MainWindowShown()) << "--tray showed the window";

    ChildProcess& second = session->Start(PELIO_EXECUTABLE, {});
    QElapsedTimer handOver;
    handOver.start();
    ASSERT_TRUE(second.WaitForFinished(10000));
    EXPECT_LT(handOver.elapsed(), kHandOverLimitMs);
    EXPECT_TRUE(second.ExitedNormally());
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_TRUE(XSession::WaitFor([&] { return MainWindowShown(); })) << "the first copy's window stays hidden";
    EXPECT_TRUE(first.IsRunning());
    EXPECT_EQ(site.Uploads(), 1); // the second copy published nothing
}

} // namespace
