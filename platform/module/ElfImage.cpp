#include "platform/module/ElfImage.h"

#include <elf.h>

#include <bit>
#include <cstring>

namespace pelio {
namespace {

// `offset` + `size` within `limit`, without overflow.
bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t limit)
{
    return offset <= limit && size <= limit - offset;
}

} // namespace

std::string ElfImageFault(std::string_view head, std::uint64_t fileSize)
{
    if (head.size() > fileSize)
        return "more bytes read than the file holds";
    Elf64_Ehdr header{};
    if (head.size() < sizeof header)
        return "too short for an ELF header (" + std::to_string(fileSize) + " bytes)";
    std::memcpy(&header, head.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (header.e_ident[EI_CLASS] != ELFCLASS64)
        return "not a 64-bit ELF file";
    constexpr unsigned char nativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (header.e_ident[EI_DATA] != nativeOrder)
        return "not in this machine's byte order";
    if (header.e_type != ET_DYN)
        return "not a shared object";
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
        return "no usable program header table";
    const std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    if (!Within(header.e_phoff, tableSize, fileSize))
        return "program header table beyond the end of the file (" + std::to_string(fileSize) +
               " bytes): the file is cut short";
    if (!Within(header.e_phoff, tableSize, head.size()))
        return "program header table too far into the file";
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, head.data() + header.e_phoff + std::uint64_t{i} * sizeof segment, sizeof segment);
        if (segment.p_filesz != 0 && !Within(segment.p_offset, segment.p_filesz, fileSize))
            return "segment " + std::to_string(i) + " beyond the end of the file (" + std::to_string(fileSize) +
                   " bytes): the file is cut short";
    }
    return {};
}

} // namespace pelio
