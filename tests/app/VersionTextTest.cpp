// The version text shown in the version dialog.
#include "app/PelioApp.h"

#include <gtest/gtest.h>

using namespace pelio;

namespace {

TEST(VersionTextTest, UsesTheLowByteOfTheMinorVersion)
{
    EXPECT_EQ(VersionText(1, 3, 0), "1.30");
    EXPECT_EQ(VersionText(2, 10, 5), "2.105");
    EXPECT_EQ(VersionText(1, 0x103, 0), "1.30");
}

} // namespace
