/*
 * Judges from a file's bytes whether the dynamic linker can map it, returning the text of the
 * first check that fails. ElfImageFault() goes from the ELF header to the program header table,
 * then to each segment and last to the dynamic section, and each stage relies on the bounds set by
 * those before it. The PT_LOAD segments are gathered in a LoadedImage, which turns loaded
 * addresses back into file offsets. DynamicFault() then holds the addresses and string offsets of
 * the dynamic entries against that image. Nothing is kept between calls.
 */
#include "platform/module/ElfImage.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace pelio {
namespace {

// `offset` + `size` within `limit`, without overflow.
bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t limit)
{
    // The subtraction cannot wrap, because the first comparison has already passed. With a limit
    // of 100 and an offset of 90, a size of 20 fails as 20 > 10; a size of 2^64 - 1 fails too,
    // where a plain sum would have wrapped to 89.
    return offset <= limit && size <= limit - offset;
}

#if defined(__x86_64__)
constexpr Elf64_Half kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kThisMachine = EM_AARCH64;
#elif defined(__powerpc64__)
constexpr Elf64_Half kThisMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr Elf64_Half kThisMachine = EM_S390;
#elif defined(__riscv)
constexpr Elf64_Half kThisMachine = EM_RISCV;
#elif defined(__loongarch64)
constexpr Elf64_Half kThisMachine = EM_LOONGARCH;
#else
#error "the ELF machine of this processor is not known here"
#endif

std::string MachineName(Elf64_Half machine)
{
    static constexpr struct
    {
        Elf64_Half machine;
        const char* name;
    } kNames[] = {
        {EM_X86_64, "x86-64"},   {EM_386, "x86"},          {EM_AARCH64, "AArch64"}, {EM_ARM, "ARM"},
        {EM_PPC64, "PowerPC64"}, {EM_S390, "s390x"},       {EM_RISCV, "RISC-V"},    {EM_LOONGARCH, "LoongArch"},
        {EM_MIPS, "MIPS"},       {EM_SPARCV9, "SPARC V9"},
    };
    for (const auto& entry : kNames) {
        if (entry.machine == machine)
            return entry.name;
    }
    // A machine outside the table still gets a usable text: 2 gives "ELF machine 2".
    return "ELF machine " + std::to_string(machine);
}

// The segments the linker maps, as their addresses and file bytes.
class LoadedImage
{
public:
    void Add(const Elf64_Phdr& segment) { m_loads.push_back(segment); }
    bool Empty() const { return m_loads.empty(); }

    // The segment that holds the `size` bytes at `address` whole; a range of no bytes may end
    // at a segment's end.
    const Elf64_Phdr* Holding(std::uint64_t address, std::uint64_t size) const
    {
        // The first segment in program header order that fits is taken, and a range that runs from
        // one segment into the next is held by neither. For a segment at 0x1000 with 0x200 bytes
        // in memory, address 0x1200 is held with size 0 but not with size 1.
        for (const Elf64_Phdr& load : m_loads) {
            if (address >= load.p_vaddr && Within(address - load.p_vaddr, size, load.p_memsz))
                return &load;
        }
        return nullptr;
    }

    // The `size` bytes at `address` as the linker maps them: the file's bytes, then zeros past
    // the segment's file size. Nothing when they are not held by one segment or cannot be read.
    std::optional<std::string> Read(std::uint64_t address, std::size_t size, const ElfReader& read) const
    {
        const Elf64_Phdr* load = Holding(address, size);
        if (!load)
            return std::nullopt;
        const std::uint64_t into = address - load->p_vaddr;
        std::string bytes;
        // Past the file's part of the segment nothing is read and the result is all zeros. The
        // test also keeps the subtraction below from wrapping.
        if (into < load->p_filesz) {
            // With p_vaddr 0x1000 and p_filesz 0x100, a read of 0x40 bytes at 0x10E0 has `into`
            // 0xE0: 0x20 bytes come from the file and the resize adds 0x20 zeros.
            const auto fromFile = static_cast<std::size_t>(std::min<std::uint64_t>(size, load->p_filesz - into));
            bytes = read ? read(load->p_offset + into, fromFile) : std::string();
            // A short read is a failure and is not filled up with zeros, which would pass for the
            // segment's real content.
            if (bytes.size() != fromFile)
                return std::nullopt;
        }
        bytes.resize(size, '\0');
        return bytes;
    }

private:
    std::vector<Elf64_Phdr> m_loads;
};

// The dynamic entries that name an address, with the entry that gives the size of what is there
// (DT_NULL where the size is that of one record).
struct AddressTag
{
    Elf64_Sxword tag;
    Elf64_Sxword sizeTag;
    // Counts only where sizeTag is DT_NULL; the rows with a size tag leave it 0.
    std::uint64_t recordSize;
};
constexpr AddressTag kAddressTags[] = {
    {DT_STRTAB, DT_STRSZ, 0},
    {DT_SYMTAB, DT_NULL, sizeof(Elf64_Sym)},
    {DT_HASH, DT_NULL, 2 * sizeof(Elf64_Word)},
    {DT_GNU_HASH, DT_NULL, 4 * sizeof(Elf64_Word)},
    {DT_RELA, DT_RELASZ, 0},
    {DT_REL, DT_RELSZ, 0},
    {DT_RELR, DT_RELRSZ, 0},
    {DT_JMPREL, DT_PLTRELSZ, 0},
    {DT_PLTGOT, DT_NULL, sizeof(Elf64_Addr)},
    {DT_INIT, DT_NULL, 1},
    {DT_FINI, DT_NULL, 1},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, 0},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, 0},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, 0},
    {DT_VERSYM, DT_NULL, sizeof(Elf64_Half)},
    {DT_VERDEF, DT_NULL, sizeof(Elf64_Verdef)},
    {DT_VERNEED, DT_NULL, sizeof(Elf64_Verneed)},
};
// The dynamic entries that name a string of the string table by its offset.
constexpr Elf64_Sxword kStringTags[] = {DT_NEEDED, DT_SONAME, DT_RPATH, DT_RUNPATH};

std::string EntryName(std::size_t index, Elf64_Sxword tag)
{
    // The index counts from 0 and the tag is decimal, so DT_STRTAB as the fourth entry reads
    // "dynamic entry 3 (tag 5)".
    return "dynamic entry " + std::to_string(index) + " (tag " + std::to_string(tag) + ")";
}

// Why the dynamic section `section` (its bytes as loaded) names what is not loaded; empty when
// it names nothing outside the loaded segments.
std::string DynamicFault(std::string_view section, const LoadedImage& image)
{
    std::vector<Elf64_Dyn> entries;
    for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= section.size(); at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry{};
        // Copied out, since the bytes of a string need not be aligned for an Elf64_Dyn.
        std::memcpy(&entry, section.data() + at, sizeof entry);
        if (entry.d_tag == DT_NULL)
            break;
        entries.push_back(entry);
    }
    // `entries` leaves out the closing DT_NULL, hence the one added. With 16-byte entries, a
    // 32-byte section of one entry and DT_NULL needs 32 and passes; two entries without DT_NULL
    // would need 48 and fail. An empty section fails as well.
    if ((entries.size() + 1) * sizeof(Elf64_Dyn) > section.size())
        return "dynamic section without its end";
    // The first entry of `tag` (the one the linker keeps for these), if any.
    const auto value = [&](Elf64_Sxword tag) -> std::optional<std::uint64_t> {
        for (const Elf64_Dyn& entry : entries) {
            if (entry.d_tag == tag)
                return entry.d_un.d_val;
        }
        return std::nullopt;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Elf64_Dyn& entry = entries[i];
        for (const AddressTag& named : kAddressTags) {
            if (entry.d_tag != named.tag)
                continue;
            // A size entry that is absent counts as 0 bytes, so the address must still lie in a
            // segment or at its end.
            const std::uint64_t size = named.sizeTag == DT_NULL ? named.recordSize : value(named.sizeTag).value_or(0);
            if (!image.Holding(entry.d_un.d_ptr, size))
                return EntryName(i, entry.d_tag) + " names an address outside the loaded segments";
        }
        if (std::find(std::begin(kStringTags), std::end(kStringTags), entry.d_tag) != std::end(kStringTags)) {
            // value() searches the whole list, so DT_STRTAB and DT_STRSZ may come after the entry
            // that needs them. With a DT_STRSZ of 100, offset 99 passes and 100 does not; without
            // DT_STRSZ no offset passes.
            if (!value(DT_STRTAB) || entry.d_un.d_val >= value(DT_STRSZ).value_or(0))
                return EntryName(i, entry.d_tag) + " names a string beyond its string table";
        }
    }
    return {};
}

} // namespace

std::string ElfImageFault(std::string_view head, std::uint64_t fileSize, const ElfReader& read)
{
    if (head.size() > fileSize)
        return "more bytes read than the file holds";
    Elf64_Ehdr header{};
    if (head.size() < sizeof header)
        return "too short for an ELF header (" + std::to_string(fileSize) + " bytes)";
    std::memcpy(&header, head.data(), sizeof header);
    // e_ident consists of single bytes, so it can be judged before the byte order is known. The
    // wider fields below mean something only once EI_DATA has matched.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (header.e_ident[EI_CLASS] != ELFCLASS64)
        return "not a 64-bit ELF file";
    constexpr unsigned char nativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (header.e_ident[EI_DATA] != nativeOrder)
        return "not in this machine's byte order";
    if (header.e_type != ET_DYN)
        return "not a shared object";
    if (header.e_machine != kThisMachine)
        return "built for another machine (" + MachineName(header.e_machine) + "), not for this one (" +
               MachineName(kThisMachine) + ")";
    // The loop below steps by sizeof(Elf64_Phdr), so the file's entry size must be the same.
    // PN_XNUM says that the real count is kept elsewhere, in the first section header, which is
    // not read here.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
        return "no usable program header table";
    const std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    // Two bounds with two meanings: against fileSize it tells a file that was cut short, against
    // head.size() a table that is in the file but not in the bytes at hand. The copies in the loop
    // below read from `head` and depend on the second.
    if (!Within(header.e_phoff, tableSize, fileSize))
        return "program header table beyond the end of the file (" + std::to_string(fileSize) +
               " bytes): the file is cut short";
    if (!Within(header.e_phoff, tableSize, head.size()))
        return "program header table too far into the file";
    LoadedImage image;
    std::vector<Elf64_Phdr> dynamics;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, head.data() + header.e_phoff + std::uint64_t{i} * sizeof segment, sizeof segment);
        // Holds for segments of every type. One without file bytes, such as pure zero-filled data,
        // may carry any offset, as nothing is read from there.
        if (segment.p_filesz != 0 && !Within(segment.p_offset, segment.p_filesz, fileSize))
            return "segment " + std::to_string(i) + " beyond the end of the file (" + std::to_string(fileSize) +
                   " bytes): the file is cut short";
        if (segment.p_type == PT_LOAD) {
            // The file's bytes must fit into the segment's memory, and p_vaddr + p_memsz may be
            // 2^64 - 1 at most, so that a segment's end address does not wrap.
            if (segment.p_filesz > segment.p_memsz ||
                !Within(segment.p_vaddr, segment.p_memsz, std::numeric_limits<std::uint64_t>::max()))
                return "segment " + std::to_string(i) + " loads more than its addresses hold";
            image.Add(segment);
        }
        // Only collected here: a PT_DYNAMIC header may come before the PT_LOAD that holds it, so
        // its place is checked after the loop, when the image is complete.
        if (segment.p_type == PT_DYNAMIC)
            dynamics.push_back(segment);
    }
    if (image.Empty())
        return "no segment to load";
    if (dynamics.size() != 1)
        return dynamics.empty() ? "no dynamic section" : "more than one dynamic section";
    const Elf64_Phdr& dynamic = dynamics.front();
    if (!image.Holding(dynamic.p_vaddr, dynamic.p_memsz))
        return "dynamic section outside the loaded segments";
    // The cap bounds the memory used whatever p_memsz claims. At 16 bytes an entry it leaves room
    // for 4096, and DT_NULL must be among them, or DynamicFault() refuses the section.
    const std::optional<std::string> section = image.Read(
        dynamic.p_vaddr, static_cast<std::size_t>(std::min<std::uint64_t>(dynamic.p_memsz, kElfDynamicBytes)), read);
    if (!section)
        return "dynamic section could not be read";
    return DynamicFault(*section, image);
}

} // namespace pelio
