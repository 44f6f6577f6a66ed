// The check of a shared object's file before the dynamic linker maps it: the linker maps every
// segment that the program headers name and touches their pages, so a file cut short (a damaged
// copy, a full disk during an update) would end the program with SIGBUS inside dlopen(); it then
// reads the dynamic section and the tables it names at their loaded addresses, so an address
// outside the loaded segments would end it with SIGSEGV. A pure function of the file's bytes, read
// through the caller's reader; no file is opened here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pelio {

// How much of the file's beginning ElfImageFault() is given (all of a smaller file): the ELF
// header and the program header table must lie within it.
inline constexpr std::size_t kElfHeadBytes = 64 * 1024;
// The longest dynamic section read: a real one has a few dozen entries.
inline constexpr std::size_t kElfDynamicBytes = 64 * 1024;

// Reads at most `size` bytes of the file from `offset`: fewer where the file ends, none where the
// read fails.
using ElfReader = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// Why a file of `fileSize` bytes that begins with `head` (and is read further through `read`)
// cannot be mapped whole as a 64-bit shared object of this machine; empty when it can: its header
// is one for this machine's kind and byte order, its program header table and every segment that
// table names lie within the file, and its dynamic section, every address it names (with the
// size it gives) and every string it names lie within the loaded segments.
std::string ElfImageFault(std::string_view head, std::uint64_t fileSize, const ElfReader& read);

} // namespace pelio
