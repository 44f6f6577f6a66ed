#include "platform/thread/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace pelio {
namespace {

// The directories the dynamic linker searches for the program's own libraries, in its order.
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
                    dirs.emplace_back(info->dls_serpath[i].dls_name);
        }
    }
    ::dlclose(program);
    return dirs;
}

} // namespace

Module::Module(const char* fileName)
{
    for (const std::string& dir : ProgramSearchPath()) {
        const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + fileName;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle)
            return;
        const char* error = ::dlerror();
        m_failure = error ? error : path;
        return; // found but unusable: a module further down the path is not the one meant
    }
    m_handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = ::dlerror();
        m_failure = error ? error : fileName;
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

} // namespace pelio
