// Modules loaded by file name from the program's library search path: the project's own are found
// through the run path of the build (also under a sanitizer, whose runtime wraps dlopen()), a
// missing one says why, and a module is unloaded with its object.
#include "platform/thread/Module.h"
#include "platform/net/TlsChannel.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ProcessMaps.h"

using namespace pelio;
using pelio::test::IsMapped;

TEST(Module, FoundOnTheProgramsRunPathAndUnloadedWithItsObject)
{
    ASSERT_FALSE(IsMapped(PELIO_TLS_MODULE));
    {
        const Module module(PELIO_TLS_MODULE);
        ASSERT_TRUE(module.IsLoaded()) << module.Failure();
        EXPECT_NE(module.Symbol(kTlsOpenSymbol), nullptr);
        EXPECT_EQ(module.Symbol("no_such_entry_point"), nullptr);
        EXPECT_TRUE(IsMapped(PELIO_TLS_MODULE));
    }
    EXPECT_FALSE(IsMapped(PELIO_TLS_MODULE));
}

TEST(Module, AMissingModuleSaysWhy)
{
    const Module module("libpelio_no_such_module.so");
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_NE(module.Failure().find("libpelio_no_such_module.so"), std::string::npos) << module.Failure();
    EXPECT_EQ(module.Symbol(kTlsOpenSymbol), nullptr);
}
