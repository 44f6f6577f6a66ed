#include "platform/module/Module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/module/ElfImage.h"
#include "platform/net/UniqueFd.h"

namespace pelio {
namespace {

// The directories the dynamic linker searches for the program's own libraries, in its order;
// only absolute ones: an empty or relative entry (of LD_LIBRARY_PATH, say) names whatever the
// current folder is.
std::vector<std::string> ProgramSearchPath()
{
    std::vector<std::string> dirs;
    void* program = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (!program)
        return dirs;
    Dl_serinfo size{};
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        // Dl_serinfo is followed by the strings its entries point to: one block of dls_size bytes.
        std::unique_ptr<void, decltype(&std::free)> block(std::malloc(size.dls_size), &std::free);
        auto* info = static_cast<Dl_serinfo*>(block.get());
        if (info) {
            *info = size; // dls_size and dls_cnt, as dlinfo(3) asks
            if (::dlinfo(program, RTLD_DI_SERINFO, info) == 0)
                for (unsigned i = 0; i < info->dls_cnt; ++i)
                    if (const char* dir = info->dls_serpath[i].dls_name; dir && dir[0] == '/')
                        dirs.emplace_back(dir);
        }
    }
    ::dlclose(program);
    return dirs;
}

// Up to `size` bytes of `fd` from `offset`; fewer where the file ends or a read fails.
std::string ReadAt(int fd, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// Why the file at `path` must not be mapped; empty when it is a regular file that holds every
// segment it names and names nothing outside them (ElfImage.h). Opened without blocking, so a
// FIFO is refused, not waited for.
std::string FileFault(const std::string& path)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {};
    if (!file.IsOpen() || ::fstat(file.Get(), &info) != 0)
        return std::generic_category().message(errno);
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kElfHeadBytes));
    const std::string head = ReadAt(file.Get(), 0, wanted);
    // A file that shrank while read is judged by what it still holds.
    return ElfImageFault(head, head.size() < wanted ? head.size() : fileSize,
                         [&file](std::uint64_t offset, std::size_t size) { return ReadAt(file.Get(), offset, size); });
}

} // namespace

Module::Module(const char* fileName)
{
    const std::string name = fileName ? fileName : "";
    if (name.empty()) {
        m_failure = "no module name";
        return;
    }
    if (name.find('/') != std::string::npos) {
        if (name.front() != '/') {
            m_failure = name + ": a module is named by its file name or its absolute path";
            return;
        }
        Load(name);
        return;
    }
    for (const std::string& dir : ProgramSearchPath()) {
        const std::string path = dir + "/" + name;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        Load(path); // found, usable or not: a module further down the path is not the one meant
        return;
    }
    m_failure = name + ": not found in the program's library search path";
}

void Module::Load(const std::string& path)
{
    if (const std::string fault = FileFault(path); !fault.empty()) {
        m_failure = path + ": " + fault;
        return;
    }
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = ::dlerror();
        m_failure = error ? error : path;
    }
}

Module::~Module()
{
    if (m_handle)
        ::dlclose(m_handle);
}

Module::Module(Module&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_failure(std::move(other.m_failure))
{}

Module& Module::operator=(Module&& other) noexcept
{
    if (this != &other) {
        if (m_handle)
            ::dlclose(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

void* Module::Symbol(const char* name) const
{
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

void* Module::EntryPoint(const char* kind, const char* name, std::string& reason) const
{
    void* entry = Symbol(name);
    if (!entry)
        reason = IsLoaded() ? std::string(kind) + " module without " + name
                            : std::string(kind) + " module not loaded: " + m_failure;
    return entry;
}

} // namespace pelio
