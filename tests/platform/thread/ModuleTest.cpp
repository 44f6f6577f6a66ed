// Modules loaded by file name from the program's library search path: the project's own are found
// through the run path of the build (also under a sanitizer, whose runtime wraps dlopen()), a
// missing one says why, and a module is unloaded with its object.
#include "platform/thread/Module.h"
#include "platform/net/TlsChannel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

namespace {

// The directories the dynamic linker searches for the dependencies of `handle`.
std::vector<std::string> SearchPathOf(void* handle)
{
    std::vector<std::string> dirs;
    Dl_serinfo size{};
    if (::dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) != 0)
        return dirs;
    std::unique_ptr<void, decltype(&std::free)> block(std::malloc(size.dls_size), &std::free);
    auto* info = static_cast<Dl_serinfo*>(block.get());
    *info = size;
    if (::dlinfo(handle, RTLD_DI_SERINFO, info) == 0)
        for (unsigned i = 0; i < info->dls_cnt; ++i)
            dirs.emplace_back(info->dls_serpath[i].dls_name);
    return dirs;
}

} // namespace

// A module's own run path has no empty or relative entry either: its dependencies come from
// named folders only.
TEST(Module, TheModulesSearchPathNamesOnlyAbsoluteFolders)
{
    const Module module(PELIO_TLS_MODULE);
    ASSERT_TRUE(module.IsLoaded()) << module.Failure();
    void* handle = ::dlopen(PELIO_TLS_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const std::vector<std::string> dirs = SearchPathOf(handle);
    ::dlclose(handle);
    EXPECT_FALSE(dirs.empty());
    for (const std::string& dir : dirs)
        EXPECT_TRUE(dir.starts_with("/")) << "'" << dir << "'";
}
