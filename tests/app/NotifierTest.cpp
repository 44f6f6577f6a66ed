// The main window's notifications as a notification service of the test's own receives them, on a
// private session bus: a cause quoted from a server reaches a service that reads markup as text.
#include "app/Notifier.h"
#include "app/NotificationBody.h"
#include "tests/desktop/NotificationServer.h"
#include "tests/desktop/PrivateSessionBus.h"

#include <QIcon>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace pelio;
using namespace pelio::test;

namespace {

// Calls the escaping on its own, with no bus: each row gives a body, whether the service reads
// markup, and the exact text to be sent. The same kind of tags must come out as entities with
// markup true and unchanged with false.
TEST(NotificationBody, EscapesMarkupOnlyForAServiceThatReadsIt)
{
    const struct
    {
        const char* body;
        bool markup;
        const char* sent;
    } rows[] = {
        {"原因: 530 Login incorrect.", true, "原因: 530 Login incorrect."},
        {"原因: 530 <a href=\"http://x\">here</a> & <img src=x>", true,
         "原因: 530 &lt;a href=&quot;http://x&quot;&gt;here&lt;/a&gt; &amp; &lt;img src=x&gt;"},
        {"原因: 530 <b>bold</b> & more", false, "原因: 530 <b>bold</b> & more"},
        {"原因: \x1b[2J", true, "原因: \\x1b[2J"}, // cleaned as every text from outside
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(NotificationBody(row.body, row.markup).toStdString(), row.sent);
    }
}

TEST(Notifier, ABodyWithMarkupReachesTheServiceAsTextWhereTheServiceReadsMarkup)
{
    if (!PrivateSessionBus::DaemonInstalled())
        GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
    const std::string cause = "原因: 530 <a href=\"http://x\">here</a> & more";
    // Each pass builds its own bus, service and notifier, so the count of one below cannot include
    // the other pass's notification.
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup);
        PrivateSessionBus bus;
        ASSERT_EQ(bus.Error(), "");
        auto* service =
            bus.Serve<NotificationServer>("org.freedesktop.Notifications", "/org/freedesktop/Notifications");
        ASSERT_NE(service, nullptr);
        // Set before the notifier exists, so the answer is in place whenever it asks. The other
        // pass keeps the service's defaults and expects the raw text.
        if (markup)
            service->SetCapabilities({QStringLiteral("body"), QStringLiteral("body-markup")});
        QPixmap picture(16, 16);
        // A new QPixmap holds undefined pixels until it is filled.
        picture.fill(Qt::red);
        Notifier notifier(true, QIcon(picture), bus.Connection());
        notifier.ShowAndWait(Notice{NoticeKind::Failure, "公開できませんでした", cause});
        // Read with no event loop run in between, so this relies on ShowAndWait returning only
        // after delivery.
        const std::vector<NotificationServer::Received> told = service->Notifications();
        // Must stop the test on failure, since told[0] is read next.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].summary.toStdString(), "公開できませんでした");
        EXPECT_EQ(told[0].body.toStdString(),
                  markup ? "原因: 530 &lt;a href=&quot;http://x&quot;&gt;here&lt;/a&gt; &amp; more" : cause);
    }
}

} // namespace
