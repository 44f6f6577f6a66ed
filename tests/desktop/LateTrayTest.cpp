// A tray that comes after the program, as a panel often does at login when the autostart entry
// runs first: on the XEmbed tray host trayer and on a StatusNotifierItem host of the test's own
// (a private session bus), the icon appears once the tray is there, and again after the panel
// restarts; until then the program behaves as it does without a tray.
#include <gtest/gtest.h>

#include "tests/desktop/DesktopFixture.h"
#include "tests/desktop/NotificationServer.h"
#include "tests/desktop/PrivateSessionBus.h"
#include "tests/desktop/StatusNotifierHost.h"

using namespace pelio;
using namespace pelio::test;

namespace {

// How long the tray comes after the program.
constexpr int kTrayLateMs = 4000;

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

class LateTrayTest : public DesktopFixture
{
protected:
    LateTrayTest() { trayAtStart = false; }

    Settings StoredSettings() const override
    {
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 1;
        s.ExitOpen = 1; // the end keeps the page: nothing to withdraw
        return s;
    }
};

TEST_F(LateTrayTest, TheIconDocksWhenTheTrayComesAndAgainAfterThePanelRestarts)
{
    program = &session->Start(PELIO_EXECUTABLE, {"--tray"}); // as the autostart entry starts it
    ASSERT_TRUE(PumpUntil([&] { return site.Remote() == kPublishedPage; })) << "nothing published";
    // No tray yet: the window is shown, as where there is no notification area at all.
    ASSERT_TRUE(XSession::WaitFor([&] { return MainWindow() != 0; })) << "the window stays hidden";
    SleepMs(kTrayLateMs);
    EXPECT_TRUE(session->TrayIcons(QStringLiteral("pelio")).empty());

    ASSERT_TRUE(session->StartTray());
    EXPECT_TRUE(TrayIcon().isValid()) << "nothing docked in the tray that came";
    // The tray counts from now on: minimised, the window goes into it.
    ASSERT_NO_FATAL_FAILURE(Minimise(MainWindow()));

    session->StopTray();
    ASSERT_TRUE(session->StartTray());
    EXPECT_TRUE(TrayIcon().isValid()) << "nothing docked after the panel restarted";
}

// The same with a StatusNotifierItem host that comes later, on a session without an XEmbed tray.
class LateHostTest : public LateTrayTest
{
protected:
    void SetUp() override
    {
        if (!PrivateSessionBus::DaemonInstalled())
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_EQ(bus->Error(), "");
        ASSERT_NE(bus->Serve<NotificationServer>("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                  nullptr);
        ASSERT_NO_FATAL_FAILURE(LateTrayTest::SetUp());
        session->Insert("DBUS_SESSION_BUS_ADDRESS", bus->Address());
    }

    void TearDown() override
    {
        LateTrayTest::TearDown();
        bus.reset();
    }

    // The host's item once the program has registered one, with its tooltip read as a host does.
    bool ItemRegistered(const StatusNotifierHost& host)
    {
        std::optional<QString> tip;
        return XSession::WaitFor([&] {
            const std::optional<StatusNotifierHost::Item> item = host.FirstItem();
            tip = item ? StatusNotifierHost::ToolTip(bus->Connection(), *item) : std::nullopt;
            return tip && tip->startsWith(QStringLiteral("Pelio: 公開中"));
        });
    }

    std::unique_ptr<PrivateSessionBus> bus;
};

TEST_F(LateHostTest, TheItemRegistersWhenAHostComesAndAgainWhenItRestarts)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram()); // no tray: shown, and published
    SleepMs(kTrayLateMs);

    StatusNotifierHost* host = bus->Serve<StatusNotifierHost>(kWatcherService, kWatcherPath);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(ItemRegistered(*host)) << "no item registered with the host that came";

    bus->Withdraw(kWatcherService, kWatcherPath);
    StatusNotifierHost* again = bus->Serve<StatusNotifierHost>(kWatcherService, kWatcherPath);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(ItemRegistered(*again)) << "no item registered with the host that restarted";
}

} // namespace
