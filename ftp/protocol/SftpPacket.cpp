/*
 * Builds SFTP requests as length-framed byte strings and turns the bytes of replies back into
 * values, working purely on memory. A request gathers its fields in call order and Take() closes
 * it. On the way in, SftpFrameLength() tells where a packet ends, ParseSftpReply() splits off its
 * type and id, and the parser for that type reads the body through an SftpReader. The reader holds
 * the shared state of a parse: the unread rest and a failure flag that stays set, so callers may
 * read several fields and test them together.
 */
#include "ftp/protocol/SftpPacket.h"

namespace pelio {

SftpRequest::SftpRequest(std::uint8_t type, std::uint32_t id)
{
    m_bytes.assign(4, '\0'); // the length, filled in by Take()
    m_bytes.push_back(static_cast<char>(type));
    U32(id);
}

SftpRequest SftpRequest::Init(std::uint32_t version)
{
    // An SSH_FXP_INIT packet has the version where other requests carry an id, hence the private
    // default constructor, which writes nothing.
    SftpRequest request;
    request.m_bytes.assign(4, '\0');
    request.m_bytes.push_back(static_cast<char>(SSH_FXP_INIT));
    request.U32(version);
    return request;
}

SftpRequest& SftpRequest::U32(std::uint32_t value)
{
    // Highest byte first, the network order SFTP uses: 258 is appended as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        m_bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    return *this;
}

SftpRequest& SftpRequest::U64(std::uint64_t value)
{
    U32(static_cast<std::uint32_t>(value >> 32));
    return U32(static_cast<std::uint32_t>(value & 0xffffffffu));
}

SftpRequest& SftpRequest::String(std::string_view text)
{
    U32(static_cast<std::uint32_t>(text.size()));
    m_bytes.append(text);
    return *this;
}

std::string SftpRequest::Take(std::uint32_t tail)
{
    // The length field does not count itself: a request of type and id alone holds 9 bytes, so 5
    // is written, and a tail of 100 makes it 105.
    const auto length = static_cast<std::uint32_t>(m_bytes.size() - 4 + tail);
    for (int i = 0; i < 4; ++i)
        m_bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    // Moving hands the buffer over without a copy and leaves the request without usable contents,
    // so Take() comes last and once.
    return std::move(m_bytes);
}

std::optional<std::uint8_t> SftpReader::U8()
{
    // A failed read consumes nothing but sets m_failed, which makes later reads fail even if bytes
    // remain.
    if (m_failed || m_rest.empty()) {
        m_failed = true;
        return std::nullopt;
    }
    const auto value = static_cast<std::uint8_t>(m_rest.front());
    m_rest.remove_prefix(1);
    return value;
}

std::optional<std::uint32_t> SftpReader::U32()
{
    if (m_failed || m_rest.size() < 4) {
        m_failed = true;
        return std::nullopt;
    }
    std::uint32_t value = 0;
    // The cast to unsigned char matters where char is signed: a byte such as 0xff would otherwise
    // widen to a negative number and overwrite the higher bytes with ones.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(m_rest[static_cast<std::size_t>(i)]);
    m_rest.remove_prefix(4);
    return value;
}

std::optional<std::uint64_t> SftpReader::U64()
{
    // With 6 bytes left the high half succeeds and the low half fails; the 4 bytes are gone, but
    // the reader is then marked failed.
    const std::optional<std::uint32_t> high = U32();
    const std::optional<std::uint32_t> low = U32();
    if (!high || !low)
        return std::nullopt;
    return (static_cast<std::uint64_t>(*high) << 32) | *low;
}

std::optional<std::string_view> SftpReader::String()
{
    const std::optional<std::uint32_t> length = U32();
    // The length is compared with what remains after its own 4 bytes: a string announcing 5 with 3
    // left fails.
    if (!length || *length > m_rest.size()) {
        m_failed = true;
        return std::nullopt;
    }
    // The result is a view into the packet, so it is valid only while the caller's buffer is.
    const std::string_view text = m_rest.substr(0, *length);
    m_rest.remove_prefix(*length);
    return text;
}

// Fields have no tags of their own; the flags alone say which follow, in this fixed order. Even a
// value that is not kept has to be read, or the next field would start at the wrong byte.
std::optional<SftpAttributes> SftpReader::Attributes()
{
    SftpAttributes attributes;
    const std::optional<std::uint32_t> flags = U32();
    if (!flags)
        return std::nullopt;
    attributes.flags = *flags;
    if (*flags & SftpAttributes::kSize) {
        const std::optional<std::uint64_t> size = U64();
        if (!size)
            return std::nullopt;
        attributes.size = *size;
    }
    if ((*flags & SftpAttributes::kUidGid) && (!U32() || !U32()))
        return std::nullopt;
    if (*flags & SftpAttributes::kPermissions) {
        const std::optional<std::uint32_t> permissions = U32();
        if (!permissions)
            return std::nullopt;
        attributes.permissions = *permissions;
    }
    if (*flags & SftpAttributes::kTimes) {
        const std::optional<std::uint32_t> accessed = U32();
        // The modification time comes second, so the access time is read just to reach it.
        const std::optional<std::uint32_t> modified = U32();
        if (!accessed || !modified)
            return std::nullopt;
        attributes.modified = *modified;
    }
    if (*flags & SftpAttributes::kExtended) {
        const std::optional<std::uint32_t> count = U32();
        if (!count)
            return std::nullopt;
        // each pair takes at least 8 bytes: a count beyond that cannot be real
        if (*count > m_rest.size() / 8) {
            m_failed = true;
            return std::nullopt;
        }
        for (std::uint32_t i = 0; i < *count; ++i)
            if (!String() || !String())
                return std::nullopt;
    }
    return attributes;
}

std::optional<std::size_t> SftpFrameLength(std::string_view buffer)
{
    if (buffer.size() < 4)
        return 0;
    SftpReader reader(buffer.substr(0, 4));
    // Dereferenced unchecked because the size test above guarantees the 4 bytes.
    const std::uint32_t length = *reader.U32();
    if (length == 0 || length > kSftpMaxPacket)
        return std::nullopt;
    // For a length of 5, a 9-byte buffer gives 9 and an 8-byte one gives 0, meaning wait for more.
    return buffer.size() - 4 >= length ? std::size_t{length} + 4 : 0;
}

std::optional<SftpReply> ParseSftpReply(std::string_view packet)
{
    SftpReader reader(packet);
    const std::optional<std::uint8_t> type = reader.U8();
    const std::optional<std::uint32_t> id = reader.U32();
    if (!type || !id)
        return std::nullopt;
    // The body starts after 1 type byte and 4 id bytes, and still points into `packet`.
    return SftpReply{*type, *id, packet.substr(5)};
}

std::optional<SftpStatus> ParseSftpStatus(std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::uint32_t> code = reader.U32();
    if (!code)
        return std::nullopt;
    SftpStatus status{*code, {}};
    // the message and its language tag are optional in practice (some servers send neither)
    if (!reader.AtEnd()) {
        const std::optional<std::string_view> message = reader.String();
        if (!message)
            return std::nullopt;
        // At most 512 bytes of the server's message are kept; a language tag after it is left
        // unread.
        status.message = std::string(message->substr(0, 512));
    }
    return status;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseSftpVersion(std::string_view body)
{
    std::vector<std::pair<std::string, std::string>> extensions;
    SftpReader reader(body);
    // Ends for every input: a successful String() consumes at least its 4 length bytes, and a
    // failure returns. An empty body gives an empty list.
    while (!reader.AtEnd()) {
        const std::optional<std::string_view> name = reader.String();
        const std::optional<std::string_view> data = reader.String();
        if (!name || !data)
            return std::nullopt;
        extensions.emplace_back(*name, *data);
    }
    return extensions;
}

std::optional<std::vector<SftpName>> ParseSftpNames(std::string_view body)
{
    SftpReader reader(body);
    const std::optional<std::uint32_t> count = reader.U32();
    // an entry takes at least 12 bytes (two empty strings and the attribute flags)
    if (!count || *count > reader.Left() / 12)
        return std::nullopt;
    std::vector<SftpName> names;
    names.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::optional<std::string_view> name = reader.String();
        const std::optional<std::string_view> longName = reader.String();
        std::optional<SftpAttributes> attributes = reader.Attributes();
        // One test covers all three reads, since a failure in the first carries on to the others.
        // One bad entry discards the whole list.
        if (!name || !longName || !attributes)
            return std::nullopt;
        names.push_back({std::string(*name), *attributes});
    }
    return names;
}

FtpEntry SftpEntry(const SftpName& name)
{
    FtpEntry entry;
    entry.name = name.name;
    entry.size = (name.attributes.flags & SftpAttributes::kSize) ? name.attributes.size : 0;
    entry.modified = (name.attributes.flags & SftpAttributes::kTimes) ? name.attributes.modified : 0;
    entry.modifiedUtc = true; // seconds since 1970 UTC, whatever the server's zone
    entry.isDirectory = name.attributes.IsDirectory();
    entry.isLink = name.attributes.IsLink(); // lstat-like: where it leads is not said
    // The mask drops the file type bits, which IsDirectory() and IsLink() have already used:
    // 0100644 becomes 0644. Without the flag, `mode` keeps its default.
    if (name.attributes.flags & SftpAttributes::kPermissions)
        entry.mode = name.attributes.permissions & 07777u;
    return entry;
}

std::string SftpStatusText(const SftpStatus& status)
{
    if (!status.message.empty())
        return status.message;
    switch (status.code) {
    case SSH_FX_OK:
        return "Success";
    case SSH_FX_EOF:
        return "End of file";
    case SSH_FX_NO_SUCH_FILE:
        return "No such file";
    case SSH_FX_PERMISSION_DENIED:
        return "Permission denied";
    case SSH_FX_BAD_MESSAGE:
        return "Bad message";
    case SSH_FX_OP_UNSUPPORTED:
        return "Operation unsupported";
    // Covers SSH_FX_FAILURE and any code not listed above.
    default:
        return "Failure";
    }
}

SftpLimits ParseSftpLimits(std::string_view body)
{
    SftpReader reader(body);
    SftpLimits limits;
    // The order of the reads is the order on the wire. A body that ends early gives 0 for the
    // field it cuts and those after it.
    limits.packet = reader.U64().value_or(0);
    limits.read = reader.U64().value_or(0);
    limits.write = reader.U64().value_or(0);
    return limits;
}

} // namespace pelio
