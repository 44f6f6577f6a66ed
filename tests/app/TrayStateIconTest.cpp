// The tray's five pictures: each drawn at every tray size, and no two states alike at any size.
#include <gtest/gtest.h>

#include <QImage>

#include "app/TrayIcon.h"

namespace pelio {
namespace {

TEST(TrayStateIconTest, EveryStateHasItsOwnPictureAtEverySize)
{
    const TrayState states[] = {TrayState::Published, TrayState::Publishing, TrayState::Failed, TrayState::NotPublished,
                                TrayState::Refused};
    for (int size : {16, 22, 24, 32, 48}) {
        SCOPED_TRACE(size);
        std::vector<QImage> images;
        for (TrayState state : states) {
            const QIcon icon = TrayStateIcon(state);
            EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
            images.push_back(icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32));
            EXPECT_EQ(images.back().size(), QSize(size, size));
        }
        for (std::size_t a = 0; a < images.size(); ++a)
            for (std::size_t b = a + 1; b < images.size(); ++b)
                EXPECT_NE(images[a], images[b]) << "states " << a << " and " << b;
    }
}

} // namespace
} // namespace pelio
