/*
 * Answers SFTP requests from files and folders held in memory, with options that make it refuse or
 * misbehave so that tests can see how a client copes. Answer() takes the lock, reads the type and
 * id and passes the rest to Dispatch(), whose handlers check the body, log the request, change the
 * tree and build the reply. The helpers below it take no lock themselves and count on the
 * caller's. Names go through Normalize() before they are looked up, since files and folders are
 * keyed by absolute path. Handles share ownership of a file's node with the tree, so an open file
 * outlives its name. Tests set up and inspect the store through PutFile(), File(), Mode() and
 * Requests(), which lock too.
 */
#include "tests/support/SftpFileStore.h"

#include "ftp/protocol/SftpPacket.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace pelio::test {

namespace {

// The request types SftpPacket.h leaves out, as the client never sends them.
constexpr std::uint8_t kFstat = 8, kSetstat = 9, kFsetstat = 10;
// An open flag: on a handle opened with it, Write() ignores the request's offset and writes at the
// file's current end.
constexpr std::uint32_t kAppend = 0x04;
constexpr std::uint32_t kMaxRead = 256 * 1024;     // OpenSSH's largest DATA reply
constexpr std::size_t kNamesPerReply = 100;        // as sftp-server sends them
// The shift is done in 32 bits before it widens: 64u << 20 is 67108864 and fits, but 4096u << 20
// would wrap to 0. A file of exactly this size is still accepted.
constexpr std::uint64_t kMaxFileBytes = 64u << 20; // a file past this is refused, not allocated
constexpr const char* kPosixRename = "posix-rename@openssh.com";
constexpr const char* kLimits = "limits@openssh.com";

// A STATUS reply. Without a message the text follows from the code: 2 gives "No such file", and a
// code past the table, such as 8, gives "Operation unsupported". The empty string at the end is
// the language tag that the protocol puts after the message.
std::string Status(std::uint32_t id, std::uint32_t code, std::string_view message = {})
{
    // Indexed by the status code, so the order must stay that of the protocol's codes 0 to 5.
    static const char* const texts[] = {"Success",           "End of file", "No such file",
                                        "Permission denied", "Failure",     "Bad message"};
    if (message.empty())
        message = code < std::size(texts) ? texts[code] : "Operation unsupported";
    return SftpRequest(SSH_FXP_STATUS, id).U32(code).String(message).String("").Take();
}

// Makes the absolute path that keys the tree, by text alone: "a//b/../c/." becomes "/a/c", "/../x"
// becomes "/x" and an empty name "/". Relative names therefore start at the root, and ".." cannot
// climb above it. The result has no trailing slash except for the root itself.
std::string Normalize(std::string_view name)
{
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        // The last part has no slash after it. It needs its own case because npos + 1 is 0, which
        // would keep the whole name and loop forever.
        name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    std::string path;
    for (const std::string_view part : parts)
        (path += '/') += part;
    return path.empty() ? "/" : path;
}

// "/a/b" gives "/a", and "/a" gives "/". The root is its own parent, which ends the loop in
// AddFolders() and is why ReadDir() has to leave "/" out of its own listing.
std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string LastName(const std::string& path)
{
    // Without a slash rfind() gives npos, and npos + 1 is 0, so the whole text is returned. The
    // root gives an empty name.
    return path.substr(path.rfind('/') + 1);
}

// Four digits from the low twelve bits, leading zero included: 0644 gives "0644". Higher bits,
// such as the file type, are dropped.
std::string Octal(std::uint32_t mode)
{
    std::string text;
    for (int shift = 9; shift >= 0; shift -= 3)
        text += static_cast<char>('0' + ((mode >> shift) & 7));
    return text;
}

// The names appear in the table's order, whatever the bits' values, so tests can compare the log
// literally: write, create and truncate give "WRITE|CREAT|TRUNC". Bits outside the table are not
// shown.
std::string FlagsText(std::uint32_t flags)
{
    static const std::pair<std::uint32_t, const char*> names[] = {{SSH_FXF_READ, "READ"},   {SSH_FXF_WRITE, "WRITE"},
                                                                  {kAppend, "APPEND"},      {SSH_FXF_CREAT, "CREAT"},
                                                                  {SSH_FXF_TRUNC, "TRUNC"}, {SSH_FXF_EXCL, "EXCL"}};
    std::string text;
    for (const auto& [flag, name] : names)
        if (flags & flag)
            text += (text.empty() ? "" : "|") + std::string(name);
    return text.empty() ? "0" : text;
}

std::uint32_t Now()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// Size, permissions with the file type, and times.
SftpRequest& Attributes(SftpRequest& packet, std::uint64_t size, std::uint32_t permissions, std::uint32_t modified)
{
    // The flag word tells the client which fields follow, and they must come in the protocol's
    // order: size, permissions, access time, modification time. The store keeps one time per file,
    // so it is sent for both.
    return packet.U32(SftpAttributes::kSize | SftpAttributes::kPermissions | SftpAttributes::kTimes)
        .U64(size)
        .U32(permissions)
        .U32(modified)
        .U32(modified);
}

// A listing line as sftp-server writes it ("ls -l" style).
std::string LongName(const std::string& name, std::uint64_t size, std::uint32_t permissions)
{
    // The type letter comes from the file type bits, then three rounds of three bits give the
    // rest: 0100644 becomes "-rw-r--r--". Link count, owner and date are fixed text; the true time
    // is only in the attributes.
    std::string bits = (permissions & 0170000u) == 0040000u ? "d" : "-";
    for (int shift = 6; shift >= 0; shift -= 3)
        for (int bit = 2; bit >= 0; --bit)
            bits += (permissions >> (shift + bit)) & 1 ? "rwx"[2 - bit] : '-';
    return bits + "    1 pelio    pelio    " + std::to_string(size) + " Jan  1 00:00 " + name;
}

} // namespace

// A refuseCreate pattern that does not compile does not throw out of here: m_valid turns false and
// m_refuseCreate stays empty, so Open() then refuses no name by pattern.
SftpFileStore::SftpFileStore(Options options) : m_options(std::move(options))
{
    if (m_options.refuseCreate.empty())
        return;
    try {
        m_refuseCreate.emplace(m_options.refuseCreate);
    } catch (const std::regex_error&) {
        m_valid = false;
    }
}

SftpFileStore::~SftpFileStore() = default;

std::string SftpFileStore::Answer(std::string_view packet)
{
    // Held for the whole request, so each one sees and leaves a consistent tree even when the
    // test's thread looks at the store meanwhile.
    const std::lock_guard lock(m_mutex);
    SftpReader reader(packet);
    const std::optional<std::uint8_t> type = reader.U8();
    const std::optional<std::uint32_t> id = reader.U32();
    // The packet is too short to hold an id, so the reply carries 0.
    if (!type || !id)
        return Status(0, SSH_FX_BAD_MESSAGE);
    // Skips the type byte and the four bytes of the id. Both were read, so the packet has at least
    // five bytes and substr() cannot throw.
    return Dispatch(*type, *id, packet.substr(5));
}

std::string SftpFileStore::Dispatch(std::uint8_t type, std::uint32_t id, std::string_view body)
{
    switch (type) {
    case SSH_FXP_INIT: {
        Log("INIT " + std::to_string(id)); // the client's version, where other requests have an id
        // VERSION has no request id: the protocol version, 3, stands in that place. The extensions
        // offered next depend on the same options that Extended() checks, so what is offered is
        // also answered.
        SftpRequest version(SSH_FXP_VERSION, 3);
        if (m_options.posixRename)
            version.String(kPosixRename).String("1");
        if (m_options.limitsRead != 0)
            version.String(kLimits).String("1");
        return version.Take();
    }
    case SSH_FXP_OPEN:
        return Open(id, body);
    case SSH_FXP_CLOSE:
        return Close(id, body);
    case SSH_FXP_READ:
        return Read(id, body);
    case SSH_FXP_WRITE:
        return Write(id, body);
    case SSH_FXP_LSTAT:
    case SSH_FXP_STAT:
    // The store has no symbolic links, so STAT and LSTAT find the same thing.
    case kFstat:
        return Stat(type, id, body);
    case kSetstat:
    case kFsetstat:
        return SetStat(type, id, body);
    case SSH_FXP_OPENDIR:
        return OpenDir(id, body);
    case SSH_FXP_READDIR:
        return ReadDir(id, body);
    case SSH_FXP_REMOVE:
        return Remove(id, body);
    case SSH_FXP_MKDIR:
        return MakeDir(id, body);
    case SSH_FXP_RMDIR:
        return RemoveDir(id, body);
    case SSH_FXP_REALPATH:
        return RealPath(id, body);
    case SSH_FXP_RENAME:
        return Rename(id, body, false);
    case SSH_FXP_EXTENDED:
        return Extended(id, body);
    default:
        Log("REQUEST " + std::to_string(type));
        return Status(id, SSH_FX_OP_UNSUPPORTED);
    }
}

std::string SftpFileStore::Open(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    const std::optional<std::uint32_t> flags = reader.U32();
    const std::optional<SftpAttributes> attributes = reader.Attributes();
    if (!name || !flags || !attributes)
        return Status(id, SSH_FX_BAD_MESSAGE);
    const std::string path = Normalize(*name);
    Log("OPEN " + path + " " + FlagsText(*flags));
    const auto found = m_files.find(path);
    const bool exists = found != m_files.end();
    // Exclusive counts only together with create. The order of these checks decides which status a
    // client sees when several apply, and all of them come before the first change, so a refused
    // open leaves the tree as it was.
    if (IsFolder(path) || (exists && (*flags & SSH_FXF_CREAT) && (*flags & SSH_FXF_EXCL)))
        return Status(id, SSH_FX_FAILURE);
    if (!exists && (!(*flags & SSH_FXF_CREAT) || !ParentExists(path)))
        return Status(id, SSH_FX_NO_SUCH_FILE);
    // Any open for writing counts as an overwrite here, even one that does not truncate.
    if (exists && (*flags & SSH_FXF_WRITE) && m_options.refuseOverwrite)
        return Status(id, SSH_FX_PERMISSION_DENIED);
    // Searches within the last part of the path, so the pattern "part" also hits "x.part1" unless
    // it is anchored. Files that exist already are not affected.
    if (!exists && m_refuseCreate && std::regex_search(LastName(path), *m_refuseCreate))
        return Status(id, SSH_FX_PERMISSION_DENIED);
    std::shared_ptr<Node> node;
    if (exists) {
        node = found->second;
    } else {
        node = std::make_shared<Node>();
        // The mode the client asks for, or 0666 when it sends none, less the umask: 0666 with a
        // umask of 022 gives 0644.
        const std::uint32_t asked =
            (attributes->flags & SftpAttributes::kPermissions) ? attributes->permissions & 07777u : 0666u;
        node->mode = asked & ~m_options.umask;
        node->modified = Now();
        m_files[path] = node;
    }
    // Truncation needs write access too. It empties the shared node, so other handles open on the
    // same file see it empty at once.
    if ((*flags & SSH_FXF_TRUNC) && (*flags & SSH_FXF_WRITE)) {
        node->bytes.clear();
        node->modified = Now();
    }
    // The counter only goes up and serves files and folders alike, so a closed handle's number
    // does not come back for another file.
    const std::string handle = std::to_string(++m_nextHandle);
    // The handle keeps the node itself, so it still reads and writes after the file is removed or
    // renamed. Its path stays the one it was opened with, and the log goes on showing that one.
    m_handles[handle] = {path, node, *flags, std::nullopt, 0};
    return SftpRequest(SSH_FXP_HANDLE, id).String(handle).Take();
}

std::string SftpFileStore::Close(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> handle = reader.String();
    // A body that cannot be read is treated like an unknown handle here: it is logged as "?" and
    // answered with a failure.
    Handle* open = handle ? FindHandle(*handle) : nullptr;
    Log("CLOSE " + (open ? open->path : std::string("?")));
    if (!open)
        return Status(id, SSH_FX_FAILURE);
    // Marks an upload that was closed properly; EndSession() marks those that were not.
    if (open->node && (open->flags & SSH_FXF_WRITE))
        Log("# complete " + open->path);
    // This destroys what `open` points to, so it has to come after the last use of it.
    m_handles.erase(std::string(*handle));
    return Status(id, SSH_FX_OK);
}

std::string SftpFileStore::Read(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> handle = reader.String();
    const std::optional<std::uint64_t> offset = reader.U64();
    const std::optional<std::uint32_t> length = reader.U32();
    if (!handle || !offset || !length)
        return Status(id, SSH_FX_BAD_MESSAGE);
    Handle* open = FindHandle(*handle);
    Log("READ " + (open ? open->path : std::string("?")) + " " + std::to_string(*offset) + " " +
        std::to_string(*length));
    if (!open || !open->node || !(open->flags & SSH_FXF_READ))
        return Status(id, SSH_FX_FAILURE);
    const std::string& bytes = open->node->bytes;
    // Also the answer for the first read of an empty file. Past this check the offset is below the
    // size in memory, so the cast cannot lose bits.
    if (*offset >= bytes.size())
        return Status(id, SSH_FX_EOF);
    const std::size_t at = static_cast<std::size_t>(*offset);
    // The smallest of the request, kMaxRead and readCap wins: 300000 asked with a readCap of 1000
    // gives at most 1000 bytes.
    std::uint32_t most = std::min(*length, kMaxRead);
    if (m_options.readCap != 0)
        most = std::min(most, m_options.readCap);
    // Gives a DATA reply with no bytes although the end is not reached, which a client must not
    // take for progress.
    if (m_options.emptyData)
        most = 0;
    // substr() stops at the end of the file: 100 bytes asked at offset 8 of a 10-byte file give 2.
    return SftpRequest(SSH_FXP_DATA, id).String(std::string_view(bytes).substr(at, most)).Take();
}

std::string SftpFileStore::Write(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> handle = reader.String();
    const std::optional<std::uint64_t> offset = reader.U64();
    const std::optional<std::string_view> data = reader.String();
    if (!handle || !offset || !data)
        return Status(id, SSH_FX_BAD_MESSAGE);
    Handle* open = FindHandle(*handle);
    Log("WRITE " + (open ? open->path : std::string("?")) + " " + std::to_string(*offset) + " " +
        std::to_string(data->size()));
    if (!open || !open->node || !(open->flags & SSH_FXF_WRITE))
        return Status(id, SSH_FX_FAILURE);
    std::string& bytes = open->node->bytes;
    std::uint64_t at = (open->flags & kAppend) ? bytes.size() : *offset;
    std::uint64_t end = at + data->size();
    // `at` is tested as well as `end` because a huge offset can make the sum wrap round to a small
    // number.
    if (at > kMaxFileBytes || end > kMaxFileBytes)
        return Status(id, SSH_FX_FAILURE, "File too large");
    bool full = false;
    // A negative quota means none.
    if (m_options.quotaBytes >= 0) {
        // the largest this file may grow to, the others as they are
        const std::uint64_t others = UsedBytes() - bytes.size();
        const auto quota = static_cast<std::uint64_t>(m_options.quotaBytes);
        const std::uint64_t limit = quota > others ? quota - others : 0;
        // Bytes the file already has may be rewritten even when the quota is used up; only growth
        // past the limit counts as full.
        if (end > std::max<std::uint64_t>(limit, bytes.size())) {
            full = true;
            // Stores what still fits, as a disk that fills up does. With a limit of 70, 40 bytes
            // at offset 50 end at 70, so 20 are kept and the reply is still a failure. If the
            // write starts beyond the limit, the outer max() makes `end` equal to `at`; without
            // it, end - at would wrap.
            end = std::max<std::uint64_t>(std::min(end, limit), at);
        }
    }
    if (end > at) {
        // A write past the end fills the gap with zeros: 2 bytes at offset 8 of a 5-byte file make
        // it 10 long, with bytes 5 to 7 zero. After this the replace() below swaps equal lengths
        // and leaves the size alone.
        if (bytes.size() < end)
            bytes.resize(static_cast<std::size_t>(end), '\0');
        bytes.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at),
                      data->substr(0, static_cast<std::size_t>(end - at)));
    }
    open->node->modified = Now();
    return full ? Status(id, SSH_FX_FAILURE, "Quota exceeded") : Status(id, SSH_FX_OK);
}

std::string SftpFileStore::Stat(std::uint8_t type, std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    if (!name)
        return Status(id, SSH_FX_BAD_MESSAGE);
    std::string path;
    std::shared_ptr<Node> node;
    // For FSTAT the string is a handle, not a name, so it also answers for a file whose name is
    // gone.
    if (type == kFstat) {
        Handle* open = FindHandle(*name);
        Log("FSTAT " + (open ? open->path : std::string("?")));
        if (!open)
            return Status(id, SSH_FX_FAILURE);
        path = open->path;
        node = open->node;
    } else {
        path = Normalize(*name);
        Log((type == SSH_FXP_STAT ? "STAT " : "LSTAT ") + path);
        if (const auto found = m_files.find(path); found != m_files.end())
            node = found->second;
        else if (!IsFolder(path))
            return Status(id, SSH_FX_NO_SUCH_FILE);
    }
    SftpRequest reply(SSH_FXP_ATTRS, id);
    // A node holds only the permission bits, so the regular-file type is added here. No node means
    // a folder, which gets fixed attributes.
    if (node)
        Attributes(reply, node->bytes.size(), 0100000u | node->mode, node->modified);
    else
        Attributes(reply, 4096, 040755u, 0);
    return reply.Take();
}

std::string SftpFileStore::SetStat(std::uint8_t type, std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    const std::optional<SftpAttributes> attributes = reader.Attributes();
    if (!name || !attributes)
        return Status(id, SSH_FX_BAD_MESSAGE);
    const bool permissions = attributes->flags & SftpAttributes::kPermissions;
    // Goes into the log line, so that tests can check the mode asked for, as in "SETSTAT /a 0600",
    // even when the request is refused.
    const std::string shown = permissions ? " " + Octal(attributes->permissions & 07777u) : "";
    std::shared_ptr<Node> node;
    bool folder = false;
    if (type == kFsetstat) {
        Handle* open = FindHandle(*name);
        Log("FSETSTAT " + (open ? open->path : std::string("?")) + shown);
        if (!open)
            return Status(id, SSH_FX_FAILURE);
        node = open->node;
        folder = !node;
    } else {
        const std::string path = Normalize(*name);
        Log("SETSTAT " + path + shown);
        if (const auto found = m_files.find(path); found != m_files.end())
            node = found->second;
        folder = IsFolder(path);
        if (!node && !folder)
            return Status(id, SSH_FX_NO_SUCH_FILE);
    }
    // Comes after the lookup, so a missing file is still reported as missing.
    if (m_options.refuseSetstat)
        return Status(id, SSH_FX_PERMISSION_DENIED);
    if (folder)
        return Status(id, SSH_FX_OK); // a folder's mode is not kept
    // Checked before anything is set, so a refused request does not change the mode or time
    // either.
    if ((attributes->flags & SftpAttributes::kSize) && attributes->size > kMaxFileBytes)
        return Status(id, SSH_FX_FAILURE, "File too large");
    // Cuts the file or extends it with zeros.
    if (attributes->flags & SftpAttributes::kSize)
        node->bytes.resize(static_cast<std::size_t>(attributes->size), '\0');
    if (permissions)
        node->mode = attributes->permissions & 07777u;
    if (attributes->flags & SftpAttributes::kTimes)
        node->modified = attributes->modified;
    return Status(id, SSH_FX_OK);
}

std::string SftpFileStore::OpenDir(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    if (!name)
        return Status(id, SSH_FX_BAD_MESSAGE);
    const std::string path = Normalize(*name);
    Log("OPENDIR " + path);
    if (!IsFolder(path))
        return Status(id, m_files.count(path) ? SSH_FX_FAILURE : SSH_FX_NO_SUCH_FILE);
    const std::string handle = std::to_string(++m_nextHandle);
    // The null node is what marks a folder's handle: Read() and Write() refuse it, and ReadDir()
    // accepts no other.
    m_handles[handle] = {path, nullptr, 0, std::nullopt, 0};
    return SftpRequest(SSH_FXP_HANDLE, id).String(handle).Take();
}

std::string SftpFileStore::ReadDir(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> handle = reader.String();
    Handle* open = handle ? FindHandle(*handle) : nullptr;
    Log("READDIR " + (open ? open->path : std::string("?")));
    if (!open || open->node)
        return Status(id, SSH_FX_FAILURE);
    // The listing is taken at the first READDIR and kept in the handle, so that `listed` stays a
    // valid position while files come and go between replies.
    if (!open->listing) {
        std::vector<Entry> entries = {{".", 4096, 040755u, 0}, {"..", 4096, 040755u, 0}};
        // The sets hold full paths at every depth; comparing the parent picks the direct children.
        // The root must be skipped, as its parent is itself.
        for (const std::string& folder : m_folders)
            if (folder != "/" && folder != open->path && Parent(folder) == open->path)
                entries.push_back({LastName(folder), 4096, 040755u, 0});
        for (const auto& [path, node] : m_files)
            if (Parent(path) == open->path)
                entries.push_back({LastName(path), node->bytes.size(), 0100000u | node->mode, node->modified});
        open->listing = std::move(entries);
    }
    const std::vector<Entry>& entries = *open->listing;
    if (open->listed >= entries.size())
        return Status(id, SSH_FX_EOF);
    // `listed` does not move, so each further READDIR gets the same empty reply and the end of the
    // listing never comes.
    if (m_options.emptyNames)
        return SftpRequest(SSH_FXP_NAME, id).U32(0).Take();
    // A folder with 250 entries, "." and ".." included, is sent as 100, 100 and 50, and the next
    // request gets the end-of-file status.
    const std::size_t count = std::min(kNamesPerReply, entries.size() - open->listed);
    SftpRequest reply(SSH_FXP_NAME, id);
    reply.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = open->listed; i < open->listed + count; ++i) {
        const Entry& entry = entries[i];
        reply.String(entry.name).String(LongName(entry.name, entry.size, entry.permissions));
        Attributes(reply, entry.size, entry.permissions, entry.modified);
    }
    open->listed += count;
    return reply.Take();
}

std::string SftpFileStore::Remove(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    if (!name)
        return Status(id, SSH_FX_BAD_MESSAGE);
    const std::string path = Normalize(*name);
    Log("REMOVE " + path);
    if (m_options.refuseRemove)
        return Status(id, SSH_FX_PERMISSION_DENIED);
    if (IsFolder(path))
        return Status(id, SSH_FX_FAILURE);
    // Only the name goes; handles open on the file keep its node alive.
    if (m_files.erase(path) == 0)
        return Status(id, SSH_FX_NO_SUCH_FILE);
    return Status(id, SSH_FX_OK);
}

std::string SftpFileStore::MakeDir(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    if (!name)
        return Status(id, SSH_FX_BAD_MESSAGE);
    const std::string path = Normalize(*name);
    Log("MKDIR " + path);
    if (IsFolder(path) || m_files.count(path))
        return Status(id, SSH_FX_FAILURE);
    // Just the last folder of the path is made. PutFile() differs: it adds the missing parents.
    if (!ParentExists(path))
        return Status(id, SSH_FX_NO_SUCH_FILE);
    m_folders.insert(path);
    return Status(id, SSH_FX_OK);
}

std::string SftpFileStore::RemoveDir(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    if (!name)
        return Status(id, SSH_FX_BAD_MESSAGE);
    const std::string path = Normalize(*name);
    Log("RMDIR " + path);
    if (!IsFolder(path))
        return Status(id, SSH_FX_NO_SUCH_FILE);
    // With the slash, "/ab/x" does not count as lying inside "/a". rfind() from position 0 tests
    // only whether the text starts with the prefix.
    const std::string prefix = path + "/";
    const bool empty = std::none_of(m_files.begin(), m_files.end(),
                                    [&](const auto& file) { return file.first.rfind(prefix, 0) == 0; }) &&
                       std::none_of(m_folders.begin(), m_folders.end(),
                                    [&](const std::string& folder) { return folder.rfind(prefix, 0) == 0; });
    // The root needs its own test: its prefix would be "//", which no normalized path starts with,
    // so it would pass for empty.
    if (path == "/" || !empty)
        return Status(id, SSH_FX_FAILURE);
    m_folders.erase(path);
    return Status(id, SSH_FX_OK);
}

std::string SftpFileStore::RealPath(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    if (!name)
        return Status(id, SSH_FX_BAD_MESSAGE);
    // Works on the text only, so a path that does not exist is answered as well.
    const std::string path = Normalize(*name);
    Log("REALPATH " + path);
    SftpRequest reply(SSH_FXP_NAME, id);
    reply.U32(1).String(path).String(path).U32(0); // no attributes, as sftp-server
    return reply.Take();
}

std::string SftpFileStore::Rename(std::uint32_t id, std::string_view body, bool posix)
{
    SftpReader reader(body);
    const std::optional<std::string_view> from = reader.String();
    const std::optional<std::string_view> to = reader.String();
    if (!from || !to)
        return Status(id, SSH_FX_BAD_MESSAGE);
    const std::string source = Normalize(*from), target = Normalize(*to);
    Log((posix ? "POSIX-RENAME " : "RENAME ") + source + " " + target);
    if (posix ? m_options.refusePosixRename : m_options.refuseRename)
        return Status(id, SSH_FX_PERMISSION_DENIED);
    const auto found = m_files.find(source);
    // Folders are not renamed: their contents are keyed by full path and would all have to move
    // along.
    if (found == m_files.end())
        return Status(id, IsFolder(source) ? SSH_FX_OP_UNSUPPORTED : SSH_FX_NO_SUCH_FILE);
    if (!ParentExists(target))
        return Status(id, SSH_FX_NO_SUCH_FILE);
    const bool taken = m_files.count(target) != 0;
    if (taken && m_options.refuseOverwrite)
        return Status(id, SSH_FX_PERMISSION_DENIED);
    // a plain rename is OpenSSH's link() and unlink(): it never replaces a file
    if (IsFolder(target) || (taken && !posix))
        return Status(id, SSH_FX_FAILURE);
    // A POSIX rename of a file onto itself gets this far; without the test the erase would delete
    // it. Otherwise the node moves as it is, with its mode, time and open handles, and a replaced
    // target lives on only in handles open on it.
    if (source != target) {
        m_files[target] = found->second;
        m_files.erase(source);
    }
    return Status(id, SSH_FX_OK);
}

std::string SftpFileStore::Extended(std::uint32_t id, std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::string_view> name = reader.String();
    if (!name)
        return Status(id, SSH_FX_BAD_MESSAGE);
    // Skips the name's four length bytes and its text (28 bytes for this name), which leaves the
    // two paths that Rename() reads. Rename() writes the log line, so there is no "EXTENDED" line
    // for it.
    if (*name == kPosixRename && m_options.posixRename)
        return Rename(id, body.substr(4 + name->size()), true);
    if (*name == kLimits && m_options.limitsRead != 0) {
        Log("EXTENDED " + std::string(*name));
        SftpRequest reply(SSH_FXP_EXTENDED_REPLY, id);
        // In the extension's order: longest packet, longest read, longest write, open handles.
        // These are only announced; Read() goes by kMaxRead and readCap.
        reply.U64(256 * 1024).U64(m_options.limitsRead).U64(255 * 1024).U64(64);
        return reply.Take();
    }
    Log("EXTENDED " + std::string(*name));
    return Status(id, SSH_FX_OP_UNSUPPORTED);
}

// For the end of a connection: notes the uploads left open and drops all handles in the store,
// whichever session opened them. Bytes already written stay in their files.
void SftpFileStore::EndSession()
{
    const std::lock_guard lock(m_mutex);
    for (const auto& [handle, open] : m_handles)
        if (open.node && (open.flags & SSH_FXF_WRITE))
            Log("# abandoned " + open.path);
    m_handles.clear();
}

// Handlers call this before they change anything, so "# missing before" tells that the watched
// file was absent when the request came in. A REMOVE of that file is thus not marked itself, but
// the next request is. Lines starting with "# " are notes, not requests, and are not checked.
void SftpFileStore::Log(const std::string& line)
{
    m_requests += line + "\n";
    if (!m_options.watchFile.empty() && line.rfind("# ", 0) != 0 && !m_files.count(Normalize(m_options.watchFile)))
        m_requests += "# missing before " + line + "\n";
}

// The pointer leads into m_handles and is good only until that handle is erased. Null means an
// unknown handle.
SftpFileStore::Handle* SftpFileStore::FindHandle(std::string_view handle)
{
    const auto found = m_handles.find(std::string(handle));
    return found == m_handles.end() ? nullptr : &found->second;
}

bool SftpFileStore::IsFolder(const std::string& path) const
{
    return m_folders.count(path) != 0;
}

bool SftpFileStore::ParentExists(const std::string& path) const
{
    return IsFolder(Parent(path));
}

void SftpFileStore::AddFolders(const std::string& path)
{
    // Adds the parents from the innermost up and stops at the first one already present. For
    // "/a/b/c.txt" that is "/a/b", then "/a", then "/". Stopping early is right because a folder
    // in the set has its parents there too: MakeDir() requires them and RemoveDir() takes only
    // empty folders.
    for (std::string folder = Parent(path); m_folders.insert(folder).second; folder = Parent(folder)) {
    }
}

// Counted afresh at each use, so there is no running total for truncation, removal or SETSTAT to
// keep in step.
std::uint64_t SftpFileStore::UsedBytes() const
{
    std::uint64_t used = 0;
    for (const auto& [path, node] : m_files)
        used += node->bytes.size();
    return used;
}

std::optional<std::string> SftpFileStore::File(const std::string& name) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_files.find(Normalize(name));
    // Returns a copy made under the lock, so the caller can compare it while requests go on. A
    // folder gives nullopt, as a missing file does.
    return found == m_files.end() ? std::nullopt : std::optional<std::string>(found->second->bytes);
}

std::optional<std::uint32_t> SftpFileStore::Mode(const std::string& name) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_files.find(Normalize(name));
    return found == m_files.end() ? std::nullopt : std::optional<std::uint32_t>(found->second->mode);
}

// Puts a file in place directly: umask, quota and the refusing options do not apply, and nothing
// is logged.
void SftpFileStore::PutFile(const std::string& name, const std::string& bytes, std::uint32_t mode)
{
    const std::lock_guard lock(m_mutex);
    const std::string path = Normalize(name);
    AddFolders(path);
    // A new node replaces an old one of that name, so handles already open keep the earlier
    // content.
    m_files[path] = std::make_shared<Node>(Node{bytes, mode & 07777u, Now()});
}

std::string SftpFileStore::Requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

} // namespace pelio::test
