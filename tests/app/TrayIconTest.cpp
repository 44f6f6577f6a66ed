// Which tray activations bring the window back, on XEmbed trays (double clicks reported) and on
// StatusNotifierItem trays (a click arrives only as Trigger).
#include <gtest/gtest.h>

#include "app/TrayIcon.h"

namespace pelio {
namespace {

TEST(TrayIconTest, DoubleClickOnXEmbedAndTriggerOnStatusNotifierRestore)
{
    using R = QSystemTrayIcon;
    struct Row
    {
        QSystemTrayIcon::ActivationReason reason;
        bool doubleClicksReported;
        bool restores;
    };
    const Row rows[] = {
        {R::DoubleClick, true, true},  {R::Trigger, true, false},      {R::Context, true, false},
        {R::MiddleClick, true, false}, {R::Trigger, false, true},      {R::DoubleClick, false, true},
        {R::Context, false, false},    {R::MiddleClick, false, false}, {R::Unknown, false, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TrayActivationRestores(row.reason, row.doubleClicksReported), row.restores)
            << "reason " << row.reason << " double clicks " << row.doubleClicksReported;
}

} // namespace
} // namespace pelio
