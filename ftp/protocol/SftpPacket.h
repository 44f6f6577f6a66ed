// The SFTP protocol, version 3 (draft-ietf-secsh-filexfer-02, as OpenSSH speaks it): requests
// built and replies read as byte strings, with no I/O.
//
// Every reply is untrusted: a field that runs past its packet, a count that the packet cannot
// hold, or a packet longer than kSftpMaxPacket is a malformed reply, never a read out of bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftp/protocol/FtpListParser.h"

namespace pelio {

// Packet types.
enum SftpType : std::uint8_t
{
    SSH_FXP_INIT = 1,
    SSH_FXP_VERSION = 2,
    SSH_FXP_OPEN = 3,
    SSH_FXP_CLOSE = 4,
    SSH_FXP_READ = 5,
    SSH_FXP_WRITE = 6,
    SSH_FXP_LSTAT = 7,
    SSH_FXP_SETSTAT = 9,
    SSH_FXP_FSETSTAT = 10,
    SSH_FXP_OPENDIR = 11,
    SSH_FXP_READDIR = 12,
    SSH_FXP_REMOVE = 13,
    SSH_FXP_MKDIR = 14,
    SSH_FXP_RMDIR = 15,
    SSH_FXP_REALPATH = 16,
    SSH_FXP_STAT = 17,
    SSH_FXP_RENAME = 18,
    SSH_FXP_STATUS = 101,
    SSH_FXP_HANDLE = 102,
    SSH_FXP_DATA = 103,
    SSH_FXP_NAME = 104,
    SSH_FXP_ATTRS = 105,
    SSH_FXP_EXTENDED = 200,
    SSH_FXP_EXTENDED_REPLY = 201,
};

// Status codes.
enum SftpStatusCode : std::uint32_t
{
    SSH_FX_OK = 0,
    SSH_FX_EOF = 1,
    SSH_FX_NO_SUCH_FILE = 2,
    SSH_FX_PERMISSION_DENIED = 3,
    SSH_FX_FAILURE = 4,
    SSH_FX_BAD_MESSAGE = 5,
    SSH_FX_OP_UNSUPPORTED = 8,
};

// Open flags.
constexpr std::uint32_t SSH_FXF_READ = 0x01;
constexpr std::uint32_t SSH_FXF_WRITE = 0x02;
constexpr std::uint32_t SSH_FXF_CREAT = 0x08;
constexpr std::uint32_t SSH_FXF_TRUNC = 0x10;
constexpr std::uint32_t SSH_FXF_EXCL = 0x20;

constexpr std::uint32_t kSftpMaxPacket = 1u << 20; // the longest reply taken (OpenSSH sends 256 KiB at most)

// A file's attributes; each field only where its flag is set.
struct SftpAttributes
{
    static constexpr std::uint32_t kSize = 0x01, kUidGid = 0x02, kPermissions = 0x04, kTimes = 0x08,
                                   kExtended = 0x80000000u;
    std::uint32_t flags = 0;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
    std::uint32_t modified = 0;

    bool IsDirectory() const { return (flags & kPermissions) && (permissions & 0170000u) == 0040000u; }
    bool IsLink() const { return (flags & kPermissions) && (permissions & 0170000u) == 0120000u; }
};

// A request: its type and id (none for SSH_FXP_INIT), then its fields, framed by Take().
class SftpRequest
{
public:
    SftpRequest(std::uint8_t type, std::uint32_t id);
    static SftpRequest Init(std::uint32_t version);

    SftpRequest& U32(std::uint32_t value);
    SftpRequest& U64(std::uint64_t value);
    SftpRequest& String(std::string_view text);
    SftpRequest& NoAttributes() { return U32(0); }

    // The packet with its length in front. `tail` bytes follow it on the wire (a write's data,
    // sent apart so that it is not copied), counted in the length but not included.
    std::string Take(std::uint32_t tail = 0);

private:
    SftpRequest() = default;
    std::string m_bytes;
};

// Reads the fields of one packet's body, in order; once a field runs past the end every later
// read fails too.
class SftpReader
{
public:
    explicit SftpReader(std::string_view body) : m_rest(body) {}
    std::optional<std::uint8_t> U8();
    std::optional<std::uint32_t> U32();
    std::optional<std::uint64_t> U64();
    std::optional<std::string_view> String();
    std::optional<SftpAttributes> Attributes();
    bool AtEnd() const { return m_rest.empty(); }
    std::size_t Left() const { return m_rest.size(); }

private:
    std::string_view m_rest;
    bool m_failed = false;
};

// The length of the first whole packet at the front of `buffer`, length field included; 0 while
// it has not all arrived. Nothing (a fault) when the packet announces more than kSftpMaxPacket
// bytes or none.
std::optional<std::size_t> SftpFrameLength(std::string_view buffer);

// One reply packet without its length: its type, its id (the version, for SSH_FXP_VERSION) and
// what follows. Nothing when it is shorter than that.
struct SftpReply
{
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string_view body;
};
std::optional<SftpReply> ParseSftpReply(std::string_view packet);

struct SftpStatus
{
    std::uint32_t code = SSH_FX_FAILURE;
    std::string message;
};
std::optional<SftpStatus> ParseSftpStatus(std::string_view body);

// The extensions a server names in its SSH_FXP_VERSION: name and data.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseSftpVersion(std::string_view body);

// The entries of an SSH_FXP_NAME reply, in order: name and attributes (the long name dropped).
struct SftpName
{
    std::string name;
    SftpAttributes attributes;
};
std::optional<std::vector<SftpName>> ParseSftpNames(std::string_view body);

// An entry as the listing gives it: size and time (UTC) where the attributes have them, a folder or
// a symbolic link by its permission bits (a link as it is, not followed: where it leads is not said).
FtpEntry SftpEntry(const SftpName& name);

// One line for a status: the server's message, else the code's standard text.
std::string SftpStatusText(const SftpStatus& status);

// The lengths a limits@openssh.com reply gives; 0 for each one it does not give.
struct SftpLimits
{
    std::uint64_t packet = 0;
    std::uint64_t read = 0;
    std::uint64_t write = 0;
};
SftpLimits ParseSftpLimits(std::string_view body);

} // namespace pelio
