// The browser's image list and the packed row texts of its list control, without a server.
#include <gtest/gtest.h>

#include <QPixmap>

#include "browser/ImageList.h"
#include "browser/ListCtrl.h"

using namespace pelio;

namespace {

QIcon Filled(Qt::GlobalColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

} // namespace

TEST(ImageListTest, HoldsEachImageOnceAndGrowsGeometrically)
{
    ImageList images;
    images.Create(16, 16, 50, 50);
    EXPECT_EQ(images.Capacity(), 50u);
    const QIcon red = Filled(Qt::red);
    const QIcon blue = Filled(Qt::blue);
    EXPECT_EQ(images.Add(red), 0);
    EXPECT_EQ(images.Add(blue), 1);
    EXPECT_EQ(images.Add(QIcon(red)), 0); // a copy is the same image
    EXPECT_EQ(images.Add(QIcon()), -1);
    EXPECT_EQ(images.GetImageCount(), 2);
    EXPECT_EQ(images.GetIcon(1).cacheKey(), blue.cacheKey());
    EXPECT_TRUE(images.GetIcon(2).isNull());

    // Distinct images: the store doubles rather than growing by 50 each time.
    std::vector<QIcon> many;
    many.reserve(1000);
    for (int i = 0; i < 1000; ++i)
        many.push_back(Filled(i % 2 ? Qt::green : Qt::yellow));
    std::vector<std::size_t> capacities;
    for (const QIcon& icon : many) {
        images.Add(icon);
        if (capacities.empty() || capacities.back() != images.Capacity())
            capacities.push_back(images.Capacity());
    }
    EXPECT_EQ(images.GetImageCount(), 1002);
    EXPECT_LE(capacities.size(), 6u) << "grown " << capacities.size() << " times for 1,002 images";

    images.RemoveAll();
    EXPECT_EQ(images.GetImageCount(), 0);
    EXPECT_EQ(images.Add(blue), 0); // forgotten with the rest
}

// Texts of any length and bytes (a NUL, lengths beyond one length byte) come back as set, in any
// order of setting, and a column inserted later is empty in existing rows.
TEST(ImageListTest, ListRowsKeepTheirTextsByteForByte)
{
    ListCtrl list(LVS_REPORT);
    for (int c = 0; c < 3; ++c)
        list.InsertColumn(c, "c" + std::to_string(c), LVCFMT_LEFT, 50);
    const std::string nul("a\0b", 3);
    const std::string longText(300, 'x');
    ASSERT_EQ(list.InsertItem(0, nul, -1), 0);
    EXPECT_TRUE(list.SetItemText(0, 2, "third"));
    EXPECT_TRUE(list.SetItemText(0, 1, longText));
    EXPECT_EQ(list.GetItemText(0, 0), nul);
    EXPECT_EQ(list.GetItemText(0, 1), longText);
    EXPECT_EQ(list.GetItemText(0, 2), "third");
    EXPECT_TRUE(list.SetItemText(0, 1, ""));
    EXPECT_EQ(list.GetItemText(0, 1), "");
    EXPECT_EQ(list.GetItemText(0, 2), "third");

    list.InsertColumn(1, "new", LVCFMT_LEFT, 50);
    EXPECT_EQ(list.GetItemText(0, 0), nul);
    EXPECT_EQ(list.GetItemText(0, 1), "");
    EXPECT_EQ(list.GetItemText(0, 3), "third");
    EXPECT_FALSE(list.SetItemText(0, 4, "beyond"));
    EXPECT_EQ(list.GetItemText(0, 4), "");
}
