// Module: a shared library loaded at run time by its file name (a stand-in for LoadLibrary), and
// unloaded when the object goes.
//
// The name is looked for in the directories of the program's own library search path, as the
// dynamic linker reports them for the program (LD_LIBRARY_PATH, then the program's run path, then
// the system's directories), and is opened there by its full path: a library that wraps dlopen()
// (a sanitizer's runtime, a preloaded tool) would otherwise search its own run path, not the
// program's. Only absolute directories count: an empty or relative entry would name the current
// folder. An absolute path is loaded as it stands.
//
// The file found is checked before it is mapped: a regular file for this machine, holding every
// segment its ELF program headers name, whose dynamic section names nothing outside them
// (ElfImage.h). A damaged one is a failure of the load, with its reason, never a SIGBUS or a
// SIGSEGV inside the dynamic linker.
#pragma once

#include <string>

namespace pelio {

class Module
{
public:
    Module() = default;
    // `fileName` is a bare file name, searched for as above, or an absolute path.
    explicit Module(const char* fileName);
    ~Module();
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }
    // The address of the exported symbol `name`; null when the module lacks it or is not loaded.
    void* Symbol(const char* name) const;
    // Symbol(name), or null with `reason` in the words of a module of `kind` ("TLS", "SSH"):
    // "<kind> module without <name>" or "<kind> module not loaded: <why>".
    void* EntryPoint(const char* kind, const char* name, std::string& reason) const;
    // Why the module is not loaded: the loader's last message.
    const std::string& Failure() const { return m_failure; }

private:
    void Load(const std::string& path);

    void* m_handle = nullptr;
    std::string m_failure;
};

} // namespace pelio
