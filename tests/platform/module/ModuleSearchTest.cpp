// The loader's search takes only absolute folders: this test program's run path begins with a
// relative entry ("relative_modules", linked in for the test), which names a folder below
// whatever the current folder is. A module planted there is never the one loaded.
#include "platform/module/Module.h"
#include "platform/net/TlsChannel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace pelio;

namespace {

std::vector<std::string> ProgramSearchPath()
{
    std::vector<std::string> dirs;
    void* program = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    Dl_serinfo size{};
    if (program && ::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::unique_ptr<void, decltype(&std::free)> block(std::malloc(size.dls_size), &std::free);
        auto* info = static_cast<Dl_serinfo*>(block.get());
        *info = size;
        if (::dlinfo(program, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                dirs.emplace_back(info->dls_serpath[i].dls_name);
    }
    if (program)
        ::dlclose(program);
    return dirs;
}

TEST(ModuleSearch, AModuleInARelativeFolderOfTheSearchPathIsNeverLoaded)
{
    const std::vector<std::string> dirs = ProgramSearchPath();
    ASSERT_FALSE(dirs.empty());
    ASSERT_EQ(dirs.front(), "relative_modules"); // the test means something only with it first

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path().toStdString());
    std::filesystem::create_directory("relative_modules");
    std::ofstream("relative_modules/" PELIO_TLS_MODULE) << "planted, not a module\n";
    const Module module(PELIO_TLS_MODULE);
    std::filesystem::current_path(saved);

    EXPECT_TRUE(module.IsLoaded()) << module.Failure();
    EXPECT_NE(module.Symbol(kTlsOpenSymbol), nullptr);
}

} // namespace
