// CGroupBox on real widgets made from template rows.
#include <gtest/gtest.h>

#include <memory>

#include <QPointer>
#include <QWidget>

#include "platform/ui/DialogTemplate.h"
#include "setting/GroupBox.h"

namespace pelio {
namespace {

// The rows become children of one plain parent widget, so the frame and the controls drawn inside
// it are siblings. kEditA and kEditB lie within the 100 by 60 frame; kOutside starts at y 80,
// below it.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr ControlTemplate kBox{500, ControlKind::Button, "box", 0, 0, 100, 60, kChild | BS_GROUPBOX};
constexpr ControlTemplate kEditA{501, ControlKind::Edit, "", 5, 10, 40, 12, kChild | WS_BORDER};
constexpr ControlTemplate kEditB{502, ControlKind::Edit, "", 5, 30, 40, 12, kChild | WS_BORDER};
constexpr ControlTemplate kOutside{503, ControlKind::Button, "x", 5, 80, 40, 12, kChild};

class GroupBoxTest : public ::testing::Test
{
protected:
    GroupBoxTest()
    {
        const DialogUnits units(6, 13);
        box = CreateControl(kBox, parent.get(), units);
        editA = CreateControl(kEditA, parent.get(), units);
        editB = CreateControl(kEditB, parent.get(), units);
        outside = CreateControl(kOutside, parent.get(), units);
        group.Attach(box);
    }

    // Owns the four controls through Qt's parent link, so the raw pointers below dangle once it is
    // reset. group is declared last and is therefore destroyed first, while the box still exists.
    std::unique_ptr<QWidget> parent = std::make_unique<QWidget>();
    QWidget* box;
    QWidget* editA;
    QWidget* editB;
    QWidget* outside;
    CGroupBox group;
};

// Position plays no part in the search: an id is matched among the children of the box's parent.
// The failed 4711 leaves no entry, and members keep the order in which they were added.
TEST_F(GroupBoxTest, AddControlFindsSiblingsByIdOnly)
{
    EXPECT_TRUE(group.AddControl(500)); // the box itself is one of its parent's children
    EXPECT_TRUE(group.AddControl(501));
    EXPECT_FALSE(group.AddControl(4711));
    ASSERT_EQ(group.Members().size(), 2u);
    EXPECT_EQ(group.Members()[0], box);
    EXPECT_EQ(group.Members()[1], editA);
}

TEST_F(GroupBoxTest, AddWindowTakesOnlyExistingWindows)
{
    EXPECT_FALSE(group.AddWindow(nullptr));
    // QPointer turns null when its widget is deleted, so the group is handed a null pointer here,
    // not a dangling one.
    QPointer<QWidget> gone = new QWidget(parent.get());
    delete gone.data();
    EXPECT_FALSE(group.AddWindow(gone));
    EXPECT_TRUE(group.AddWindow(editB));
    EXPECT_EQ(group.Members().size(), 1u);
}

// The box is never added as a member here, yet Enable must switch it along with the two edits.
TEST_F(GroupBoxTest, EnableSwitchesMembersAndTheBoxButNoOtherControl)
{
    group.AddControl(501);
    group.AddControl(502);
    group.Enable(false);
    EXPECT_FALSE(editA->isEnabled());
    EXPECT_FALSE(editB->isEnabled());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(outside->isEnabled());
    group.Enable(true);
    EXPECT_TRUE(editA->isEnabled());
    EXPECT_TRUE(editB->isEnabled());
    EXPECT_TRUE(box->isEnabled());
}

TEST_F(GroupBoxTest, DestroyingTheBoxEmptiesTheListAndUnbinds)
{
    group.AddControl(501);
    group.AddWindow(outside); // a member need not lie inside the frame
    parent.reset();           // the window goes with all its controls
    EXPECT_TRUE(group.Members().empty());
    EXPECT_EQ(group.GetWindow(), nullptr);
    EXPECT_FALSE(group.AddControl(501)); // unbound: no siblings to search
    // Only a window added since is switched; nothing of the old window is touched.
    QWidget later;
    // Adding a window needs no bound box, unlike AddControl, which has no parent to search by now.
    ASSERT_TRUE(group.AddWindow(&later));
    group.Enable(false);
    EXPECT_FALSE(later.isEnabled());
    EXPECT_EQ(group.Members().size(), 1u);
}

TEST_F(GroupBoxTest, MembersThatGoFirstAreSkippedByEnable)
{
    group.AddControl(501);
    group.AddControl(502);
    // Deleting a child also removes it from its parent, so the fixture does not delete it twice.
    // editA dangles from here on and must not be read.
    delete editA;
    group.Enable(false);
    EXPECT_FALSE(editB->isEnabled());
    EXPECT_FALSE(box->isEnabled());
}

} // namespace
} // namespace pelio
