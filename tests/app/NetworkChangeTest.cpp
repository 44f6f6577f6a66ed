// A change of the machine's addresses asks for a lookup at once, without a timed cycle: the real
// main window offscreen, in a network namespace of the test's own (as root; skipped otherwise).
#include <gtest/gtest.h>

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
