// The check of a shared object's file before the dynamic linker maps it: the linker maps every
// segment that the program headers name and touches their pages, so a file cut short (a damaged
// copy, a full disk during an update) would end the program with SIGBUS inside dlopen(). A pure
// function of the file's first bytes and its size; no file is read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelio {

// How much of the file's beginning ElfImageFault() is given (all of a smaller file): the ELF
// header and the program header table must lie within it.
inline constexpr std::size_t kElfHeadBytes = 64 * 1024;

// Why a file of `fileSize` bytes that begins with `head` cannot be mapped whole as a 64-bit shared
// object of this machine's byte order; empty when it can: its header is one, and its program
// header table and every segment that table names lie within the file.
std::string ElfImageFault(std::string_view head, std::uint64_t fileSize);

} // namespace pelio
