// A change of the machine's addresses asks for a lookup at once, without a timed cycle: the real
// main window offscreen, in a network namespace of the test's own (as root; skipped otherwise).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/app/AppHarness.h"
#include "tests/support/PrivateNetwork.h"

using namespace pelio;
using namespace pelio::test;

TEST(NetworkChangeTest, NewInterfaceAddressPublishesTheNewWanAddressWithSleepInfinite)
{
    if (!EnterPrivateNetwork())
        GTEST_SKIP() << "no network namespace of its own permitted here";
    Site site; // its servers live in the private network, as does every thread started below
    SmtpPeer moved(SmtpPeer::Greeting("250 mail.example Hello [198.51.100.9]\r\n"));
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    s.Sleep = -1; // no timed cycles: only the first and those asked for
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");

    // The line's outside address moves with the change; no command asks for the lookup.
    h.Dlg().TraceThread()->SetTrace(moved.Trace());
    ASSERT_TRUE(ChangeLoopbackAddress("add", "127.0.0.78/32"));
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 2));
    EXPECT_EQ(site.Remote(), "IP=198.51.100.9\r\n\r\n");
    EXPECT_EQ(h.Count(kWanChanged), 2);
}

// A change of the network may mend a failed publish: it brings the waiting try forward, once; the
// next change before the back-off's own try brings nothing.
TEST(NetworkChangeTest, ANetworkChangeBringsAWaitingTryForwardOnce)
{
    if (!EnterPrivateNetwork())
        GTEST_SKIP() << "no network namespace of its own permitted here";
    Site site;
    std::filesystem::create_directories(site.server.LocalPath("www/ip.html/inside")); // refuses the upload
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    s.Sleep = -1;
    AppHarness h(s);
    h.Start();
    h.Dlg().SetRetryDelayForTesting(std::chrono::hours(1)); // no try by the timer within the test
    ASSERT_TRUE(PumpUntil([&] { return h.Dlg().IsRetryPending(); }));
    auto logins = [&] { return CountOf(site.server.CommandLog(), "USER "); };
    ASSERT_EQ(logins(), 1);

    ASSERT_TRUE(ChangeLoopbackAddress("add", "127.0.0.78/32"));
    ASSERT_TRUE(PumpUntil([&] { return logins() == 2 && h.Dlg().IsRetryPending(); }));

    ASSERT_TRUE(ChangeLoopbackAddress("add", "127.0.0.79/32"));
    ASSERT_TRUE(h.WaitForLog(kWanOk, 3)); // the change's cycle has ended
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(logins(), 2);
}
