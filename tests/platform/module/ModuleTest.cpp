// Modules loaded by file name from the program's library search path: the project's own are found
// through the run path of the build (also under a sanitizer, whose runtime wraps dlopen()), a
// missing one says why, and a module is unloaded with its object. A damaged copy, loaded by its
// absolute path, is a failure with its reason, never a signal.
#include "platform/module/Module.h"
#include "platform/net/SshChannel.h"
#include "platform/net/TlsChannel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The SSH module exports its one entry point, and brings libssh with it.
TEST(Module, TheSshModuleExportsItsEntryPoint)
{
    ASSERT_FALSE(IsMapped(PELIO_SSH_MODULE));
    {
        const Module module(PELIO_SSH_MODULE);
        ASSERT_TRUE(module.IsLoaded()) << module.Failure();
        EXPECT_NE(module.Symbol(kSshOpenSymbol), nullptr);
        EXPECT_TRUE(IsMapped("libssh.so"));
    }
    EXPECT_FALSE(IsMapped(PELIO_SSH_MODULE));
}

TEST(Module, AMissingModuleSaysWhy)
{
    const Module module("libpelio_no_such_module.so");
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_NE(module.Failure().find("libpelio_no_such_module.so"), std::string::npos) << module.Failure();
    EXPECT_EQ(module.Symbol(kTlsOpenSymbol), nullptr);
}

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// `image` (a whole shared object) with its ELF header, program headers and dynamic entries as
// `change` leaves them.
std::string Patched(std::string image, const std::function<void(Elf64_Ehdr&, Elf64_Phdr&, Elf64_Dyn*)>& change)
{
    Elf64_Ehdr header{};
    std::memcpy(&header, image.data(), sizeof header);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    std::memcpy(segments.data(), image.data() + header.e_phoff, segments.size() * sizeof(Elf64_Phdr));
    Elf64_Phdr* dynamic = nullptr;
    for (Elf64_Phdr& segment : segments)
        dynamic = segment.p_type == PT_DYNAMIC ? &segment : dynamic;
    if (!dynamic)
        return {};
    std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
    const std::size_t entriesAt = dynamic->p_offset;
    std::memcpy(entries.data(), image.data() + entriesAt, entries.size() * sizeof(Elf64_Dyn));
    change(header, *dynamic, entries.data());
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr));
    std::memcpy(image.data() + entriesAt, entries.data(), entries.size() * sizeof(Elf64_Dyn));
    return image;
}

// The first dynamic entry of `tag`.
Elf64_Dyn& Entry(Elf64_Dyn* entries, Elf64_Sxword tag)
{
    while (entries->d_tag != tag && entries->d_tag != DT_NULL)
        ++entries;
    return *entries;
}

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

TEST(Module, ADamagedCopyIsAFailureWithItsReasonNotASignal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string whole = ReadWhole(PELIO_TLS_MODULE_FILE);
    ASSERT_GT(whole.size(), 16u * 1024u);
    constexpr std::uint64_t far = std::uint64_t{1} << 40;
    const struct
    {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"libcut_code.so", whole.substr(0, 12 * 1024), "cut short"},
        {"libcut_headers.so", whole.substr(0, 100), "cut short"},
        {"libcut_empty.so", "", "too short"},
        {"libtext.so", std::string(200, 'x'), "not an ELF file"},
        // The dynamic linker would read these where nothing is mapped (SIGSEGV), or refuse them
        // as if the file were missing.
        {"libdynamic_far.so", Patched(whole, [&](auto&, Elf64_Phdr& d, auto*) { d.p_vaddr += far; }),
         "dynamic section outside the loaded segments"},
        {"libstrings_far.so", Patched(whole, [&](auto&, auto&, Elf64_Dyn* e) { Entry(e, DT_STRTAB).d_un.d_ptr = far; }),
         "outside the loaded segments"},
        {"libneeded_far.so", Patched(whole, [&](auto&, auto&, Elf64_Dyn* e) { Entry(e, DT_NEEDED).d_un.d_val = far; }),
         "beyond its string table"},
        {"libinit_far.so",
         Patched(whole, [&](auto&, auto&, Elf64_Dyn* e) { Entry(e, DT_INIT_ARRAYSZ).d_un.d_val = far; }),
         "outside the loaded segments"},
        {"libno_end.so",
         Patched(whole, [&](auto&, Elf64_Phdr& d, auto*) { d.p_filesz = d.p_memsz = 2 * sizeof(Elf64_Dyn); }),
         "without its end"},
        {"libaarch64.so", Patched(whole, [](Elf64_Ehdr& h, auto&, auto*) { h.e_machine = EM_AARCH64; }),
         "built for another machine (AArch64)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path().toStdString() + "/" + c.name;
        WriteWhole(path, c.bytes);
        const Module module(path.c_str());
        EXPECT_FALSE(module.IsLoaded());
        EXPECT_NE(module.Failure().find(path), std::string::npos) << module.Failure();
        EXPECT_NE(module.Failure().find(c.reason), std::string::npos) << module.Failure();
        EXPECT_FALSE(IsMapped(c.name));
    }

    // and a whole copy loads by its absolute path
    const std::string copy = dir.path().toStdString() + "/libwhole_copy.so";
    WriteWhole(copy, whole);
    const Module module(copy.c_str());
    EXPECT_TRUE(module.IsLoaded()) << module.Failure();
    EXPECT_NE(module.Symbol(kTlsOpenSymbol), nullptr);
}

TEST(Module, OnlyARegularFileByAnAbsolutePathIsLoaded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string fifo = dir.path().toStdString() + "/libfifo.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.path().toStdString() + "/libfolder.so";
    std::filesystem::create_directory(folder);
    for (const std::string& path : {fifo, folder}) {
        const Module module(path.c_str()); // a FIFO is refused at once, never waited on
        EXPECT_FALSE(module.IsLoaded());
        EXPECT_NE(module.Failure().find("not a regular file"), std::string::npos) << module.Failure();
    }
    EXPECT_FALSE(Module("").IsLoaded()); // not the first folder of the search path
    for (const char* relative : {"./" PELIO_TLS_MODULE, "lib/" PELIO_TLS_MODULE}) {
        const Module module(relative);
        EXPECT_FALSE(module.IsLoaded()) << relative;
        EXPECT_NE(module.Failure().find("absolute path"), std::string::npos) << module.Failure();
    }
}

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
