// The check of a module's file before it is mapped: the real TLS module whole and cut short, and
// headers made up to be wrong in each way the check looks at.
#include "platform/module/ElfImage.h"

#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

using namespace pelio;

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small shared object's beginning: the ELF header, then two program headers, a PT_LOAD of the
// first 4096 bytes and a PT_GNU_STACK that names no bytes; 4096 bytes in all.
std::string MadeUpImage(const std::function<void(Elf64_Ehdr&, Elf64_Phdr (&)[2])>& change = {})
{
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    Elf64_Phdr segments[2]{};
    segments[0].p_type = PT_LOAD;
    segments[0].p_filesz = 4096;
    segments[0].p_memsz = 8192;
    segments[1].p_type = PT_GNU_STACK;
    segments[1].p_offset = 1u << 30;
    if (change)
        change(header, segments);
    std::string image(4096, '\0');
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, segments, sizeof segments);
    return image;
}

struct Case
{
    const char* name;
    std::string head;
    std::uint64_t fileSize;
    bool usable;
};

TEST(ElfImage, AFileIsUsableOnlyWhenItHoldsEverySegmentItNames)
{
    static_assert(std::endian::native == std::endian::little, "the made-up images are little-endian");
    const std::string module = ReadWhole(PELIO_TLS_MODULE_FILE);
    ASSERT_GT(module.size(), 64u * 1024u);
    const std::string made = MadeUpImage();
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {"the module whole", module, module.size(), true},
        {"its first 64 KiB", module.substr(0, kElfHeadBytes), module.size(), true},
        {"cut inside its code", module.substr(0, 12 * 1024), 12 * 1024, false},
        {"cut after its headers", module.substr(0, 4096), 4096, false},
        {"cut inside its program headers", module.substr(0, 100), 100, false},
        {"cut inside its ELF header", module.substr(0, 63), 63, false},
        {"empty", "", 0, false},
        {"more read than the file holds", module.substr(0, 4096), 1000, false},
        {"text", std::string(4096, 'x'), 4096, false},
        {"an ELF magic and zeros",
         "\x7f"
         "ELF" +
             std::string(4092, '\0'),
         4096, false},
        {"made up, whole", made, made.size(), true},
        {"made up, one byte short", made.substr(0, 4095), 4095, false},
        {"32-bit", MadeUpImage([](Elf64_Ehdr& h, auto&) { h.e_ident[EI_CLASS] = ELFCLASS32; }), 4096, false},
        {"big-endian", MadeUpImage([](Elf64_Ehdr& h, auto&) { h.e_ident[EI_DATA] = ELFDATA2MSB; }), 4096, false},
        {"a program", MadeUpImage([](Elf64_Ehdr& h, auto&) { h.e_type = ET_EXEC; }), 4096, false},
        {"no program headers", MadeUpImage([](Elf64_Ehdr& h, auto&) { h.e_phnum = 0; }), 4096, false},
        {"odd header size", MadeUpImage([](Elf64_Ehdr& h, auto&) { h.e_phentsize = 32; }), 4096, false},
        {"table offset overflowing", MadeUpImage([&](Elf64_Ehdr& h, auto&) { h.e_phoff = big - 8; }), 4096, false},
        {"table past the head read", MadeUpImage([](Elf64_Ehdr& h, auto&) { h.e_phoff = 70000; }), 100000, false},
        {"segment past the end", MadeUpImage([](Elf64_Ehdr&, Elf64_Phdr(&s)[2]) { s[0].p_filesz = 4097; }), 4096,
         false},
        {"segment overflowing", MadeUpImage([&](Elf64_Ehdr&, Elf64_Phdr(&s)[2]) { s[0].p_offset = big - 16; }), 4096,
         false},
        {"segment far into a large file", MadeUpImage([](Elf64_Ehdr&, Elf64_Phdr(&s)[2]) { s[0].p_offset = 1u << 20; }),
         (1u << 20) + 4096, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fault = ElfImageFault(c.head, c.fileSize);
        EXPECT_EQ(fault.empty(), c.usable) << fault;
    }
}

} // namespace
