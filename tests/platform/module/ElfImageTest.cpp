// The check of a module's file before it is mapped: the real TLS module whole and cut short, and
// headers and dynamic sections made up to be wrong in each way the check looks at.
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

// A file that can't be opened reads as an empty string; the size assertion in the test below
// catches that.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small shared object: the ELF header, then three program headers, a PT_LOAD of the first
// 4096 bytes (8192 in memory), its PT_DYNAMIC at 1024 and a PT_GNU_STACK that names no bytes; the
// dynamic section names a string table at 2048 (one needed library), a symbol table at 512, and
// ends. 4096 bytes in all.
using Segments = Elf64_Phdr[3];
using Entries = Elf64_Dyn[5];
// `change` runs once every field is valid and before anything is copied into the image, so a case
// can spoil one value and leave the rest right. The image stays 4096 bytes long whatever the
// headers then claim.
std::string MadeUpImage(const std::function<void(Elf64_Ehdr&, Segments&, Entries&)>& change = {})
{
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    // The program headers follow the ELF header directly: 64 + 3 * 56 = 232 bytes, well short of
    // the dynamic section at 1024.
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 3;
    Segments segments{};
    // Offset and address both stay 0, so an address below 4096 is also its place in the file.
    // Addresses from 4096 to 8191 exist only in memory.
    segments[0].p_type = PT_LOAD;
    segments[0].p_filesz = 4096;
    segments[0].p_memsz = 8192;
    segments[1].p_type = PT_DYNAMIC;
    segments[1].p_offset = segments[1].p_vaddr = 1024;
    segments[1].p_filesz = segments[1].p_memsz = sizeof(Entries);
    segments[2].p_type = PT_GNU_STACK;
    // This offset, 1 GiB, is far outside the file, yet the image must count as usable: a segment
    // with a file size of 0 has no bytes to look for.
    segments[2].p_offset = 1u << 30;
    Entries entries{};
    entries[0] = {DT_STRTAB, {2048}};
    entries[1] = {DT_STRSZ, {16}};
    entries[2] = {DT_SYMTAB, {512}};
    // The value is an offset into the string table, so the name lies at 2048 + 1 = 2049, where the
    // copy below puts it.
    entries[3] = {DT_NEEDED, {1}};
    entries[4] = {DT_NULL, {0}};
    // Calling an empty std::function throws, so the unchanged image needs this test.
    if (change)
        change(header, segments, entries);
    std::string image(4096, '\0');
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, segments, sizeof segments);
    std::memcpy(image.data() + 1024, entries, sizeof entries);
    // Ten bytes take in the terminating zero, and the name ends at 2059, inside the table's 16
    // bytes.
    std::memcpy(image.data() + 2049, "libc.so.6", 10);
    return image;
}

// A reader of the file `bytes`.
ElfReader Over(std::string bytes)
{
    // The lambda owns its copy of the bytes, so the reader stays valid after the argument is gone.
    return [bytes = std::move(bytes)](std::uint64_t offset, std::size_t size) {
        // substr() throws when the offset is past the end, hence the test first. A read that
        // starts inside but runs over the end comes back short.
        return offset < bytes.size() ? bytes.substr(static_cast<std::size_t>(offset), size) : std::string();
    };
}

struct Case
{
    const char* name;
    std::string head;
    // Given apart from `head`, so that a case can hold fewer bytes than the file has, or claim a
    // file smaller than its head.
    std::uint64_t fileSize;
    bool usable;
    std::string file = {}; // what the reader reads; the head when empty
};

TEST(ElfImage, AFileIsUsableOnlyWhenItHoldsEverySegmentItNames)
{
    // The structures are copied into the image in the machine's own byte order, while the header
    // declares little-endian.
    static_assert(std::endian::native == std::endian::little, "the made-up images are little-endian");
    const std::string module = ReadWhole(PELIO_TLS_MODULE_FILE);
    // The module must be longer than 64 KiB, or the case that passes only its head would leave
    // nothing for the reader.
    ASSERT_GT(module.size(), 64u * 1024u);
    const std::string made = MadeUpImage();
    // Close to this value a sum wraps round and looks small: a table at big - 8 with 168 bytes
    // would seem to end at 159, inside the file.
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    std::string large((1u << 20) + 4096, '\0'); // the made-up image again 1 MiB into the file
    large.replace(0, made.size(), made);
    const std::string farLoad = MadeUpImage([](auto&, Segments& s, auto&) { s[0].p_offset = 1u << 20; });
    // The load segment of `farLoad` ends exactly at the end of `large`. Both copies hold the same
    // dynamic section and strings, at 1024 and at 1 MiB + 1024.
    large.replace(1u << 20, farLoad.size(), farLoad);
    // Many cases sit right at a limit. The needed name at 16 is the first offset outside a 16-byte
    // table; a dynamic section of 80 bytes at 8176 ends at 8256, past 8192; and four entries of 16
    // bytes leave out the closing DT_NULL.
    const Case cases[] = {
        {"the module whole", module, module.size(), true},
        {"its first 64 KiB, the rest read", module.substr(0, kElfHeadBytes), module.size(), true, module},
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
        {"32-bit", MadeUpImage([](Elf64_Ehdr& h, auto&, auto&) { h.e_ident[EI_CLASS] = ELFCLASS32; }), 4096, false},
        {"big-endian", MadeUpImage([](Elf64_Ehdr& h, auto&, auto&) { h.e_ident[EI_DATA] = ELFDATA2MSB; }), 4096, false},
        {"a program", MadeUpImage([](Elf64_Ehdr& h, auto&, auto&) { h.e_type = ET_EXEC; }), 4096, false},
        {"for another machine", MadeUpImage([](Elf64_Ehdr& h, auto&, auto&) { h.e_machine = EM_AARCH64; }), 4096,
         false},
        {"no program headers", MadeUpImage([](Elf64_Ehdr& h, auto&, auto&) { h.e_phnum = 0; }), 4096, false},
        {"odd header size", MadeUpImage([](Elf64_Ehdr& h, auto&, auto&) { h.e_phentsize = 32; }), 4096, false},
        {"table offset overflowing", MadeUpImage([&](Elf64_Ehdr& h, auto&, auto&) { h.e_phoff = big - 8; }), 4096,
         false},
        {"table past the head read", MadeUpImage([](Elf64_Ehdr& h, auto&, auto&) { h.e_phoff = 70000; }), 100000,
         false},
        {"segment past the end", MadeUpImage([](auto&, Segments& s, auto&) { s[0].p_filesz = 4097; }), 4096, false},
        {"segment overflowing", MadeUpImage([&](auto&, Segments& s, auto&) { s[0].p_offset = big - 16; }), 4096, false},
        {"segment far into a large file", farLoad, large.size(), true, large},
        {"nothing to load", MadeUpImage([](auto&, Segments& s, auto&) { s[0].p_type = PT_NOTE; }), 4096, false},
        {"more in the file than in memory", MadeUpImage([](auto&, Segments& s, auto&) { s[0].p_memsz = 2048; }), 4096,
         false},
        {"loaded addresses overflowing", MadeUpImage([&](auto&, Segments& s, auto&) { s[0].p_vaddr = big - 4096; }),
         4096, false},
        {"no dynamic section", MadeUpImage([](auto&, Segments& s, auto&) { s[1].p_type = PT_NOTE; }), 4096, false},
        {"two dynamic sections", MadeUpImage([](auto&, Segments& s, auto&) { s[2] = s[1]; }), 4096, false},
        {"dynamic section past the loaded addresses",
         MadeUpImage([](auto&, Segments& s, auto&) { s[1].p_vaddr = 8192 - 16; }), 4096, false},
        {"dynamic section without its end",
         MadeUpImage([](auto&, Segments& s, auto&) { s[1].p_filesz = s[1].p_memsz = 4 * sizeof(Elf64_Dyn); }), 4096,
         false},
        {"string table outside", MadeUpImage([](auto&, auto&, Entries& e) { e[0].d_un.d_ptr = 9000; }), 4096, false},
        {"string table running past the loaded addresses",
         MadeUpImage([](auto&, auto&, Entries& e) { e[1].d_un.d_val = 8192; }), 4096, false},
        {"symbol table outside", MadeUpImage([&](auto&, auto&, Entries& e) { e[2].d_un.d_ptr = big - 4; }), 4096,
         false},
        {"needed name beyond the string table", MadeUpImage([](auto&, auto&, Entries& e) { e[3].d_un.d_val = 16; }),
         4096, false},
        {"needed name without a string table", MadeUpImage([](auto&, auto&, Entries& e) { e[0].d_tag = DT_DEBUG; }),
         4096, false},
        {"initializers inside", MadeUpImage([](auto&, auto&, Entries& e) {
             // 8000 + 192 = 8192 ends exactly where the loaded memory does, which is allowed even
             // though the file holds nothing there. The two entries replace the symbol table and
             // the needed library.
             e[2] = {DT_INIT_ARRAY, {8000}}, e[3] = {DT_INIT_ARRAYSZ, {192}};
         }),
         4096, true},
        {"initializers running past", MadeUpImage([](auto&, auto&, Entries& e) {
             // Eight bytes more, one further pointer, end at 8200 and must be refused.
             e[2] = {DT_INIT_ARRAY, {8000}}, e[3] = {DT_INIT_ARRAYSZ, {200}};
         }),
         4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a `file` of its own a case reads from its head, so the reader has nothing beyond
        // the bytes already passed.
        const std::string fault = ElfImageFault(c.head, c.fileSize, Over(c.file.empty() ? c.head : c.file));
        // An empty fault means usable; the reason is printed when a case goes the wrong way.
        EXPECT_EQ(fault.empty(), c.usable) << fault;
    }
}

} // namespace
