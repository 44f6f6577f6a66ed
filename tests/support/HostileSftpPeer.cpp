/*
 * Runs a small SFTP server on a background thread, so that tests can watch a client cope with odd
 * listings or work against files in memory. Start() makes a host key, listens on a loopback port
 * and launches Serve(), which hands waiting connections one by one to ServeOne(). That method goes
 * through the SSH handshake, then takes requests from Reader and answers them by the script or
 * through the store. The destructor sets m_stop, which the idle waits check every 100 ms, and
 * joins the thread before it frees the listener.
 */
#include "tests/support/HostileSftpPeer.h"
#include "tests/support/FreeLoopbackPort.h"

#include "ftp/protocol/SftpPacket.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string_view>

namespace pelio::test {

namespace {

// Big-endian, as SFTP wants its integers: 70000 is 0x00011170 and becomes the bytes 00 01 11 70.
std::string U32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>(v & 0xff)};
}
std::string Str(std::string_view s)
{
    return U32(static_cast<std::uint32_t>(s.size())) + std::string(s);
}
// A reply: length, type, id, body.
std::string Packet(std::uint8_t type, std::uint32_t id, const std::string& body)
{
    // The 5 counts the type byte and the 4-byte id; the length field leaves itself out. With the
    // 5-byte body Str("h") it says 10, and 14 bytes go out.
    return U32(static_cast<std::uint32_t>(body.size() + 5)) + static_cast<char>(type) + U32(id) + body;
}
// One NAME entry in version 3 form: the name, the long name (here the same text), then attributes.
// The flags announce a size and permissions; U32(0) and U32(3) are the two halves of one 64-bit
// size.
std::string Name(const std::string& name)
{
    return Str(name) + Str(name) + U32(0x01 | 0x04) + U32(0) + U32(3) + U32(0100644);
}

// The packets of a channel, whole: a 4-byte length, then its bytes.
class Reader
{
public:
    explicit Reader(ssh_channel channel, const std::atomic<bool>& stop) : m_channel(channel), m_stop(stop) {}
    // The next packet without its length (its type first); false when the channel ended, the
    // peer is told to stop, or the client sent a packet no server would take.
    bool Next(std::string& packet)
    {
        for (;;) {
            // No value means a frame to refuse, 0 means that more bytes are needed, and any other
            // value is the frame's size with its 4-byte prefix.
            const std::optional<std::size_t> length = SftpFrameLength(m_buffer);
            if (!length)
                return false;
            if (*length > 0) {
                packet = m_buffer.substr(4, *length - 4);
                // Bytes after this packet stay for the next call, since one read may bring several
                // requests.
                m_buffer.erase(0, *length);
                return true;
            }
            if (m_stop)
                return false;
            char chunk[16384];
            // The short time-out lets the loop look at m_stop again. Zero bytes may just mean that
            // nothing came in time, so only end-of-file makes them final.
            const int n = ssh_channel_read_timeout(m_channel, chunk, sizeof chunk, 0, 100);
            if (n < 0 || (n == 0 && ssh_channel_is_eof(m_channel)))
                return false;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    ssh_channel m_channel;
    const std::atomic<bool>& m_stop;
    std::string m_buffer;
};

// A partial write counts as failure, just like an error.
bool Write(ssh_channel channel, const std::string& bytes)
{
    return ssh_channel_write(channel, bytes.data(), static_cast<std::uint32_t>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

} // namespace

// The listing scripts get a store too, so that File(), Mode() and the other forwarding calls have
// an object to work on.
HostileSftpPeer::HostileSftpPeer(Script script) : m_script(script), m_store(std::make_unique<SftpFileStore>(Files{}))
{
    Start();
}

HostileSftpPeer::HostileSftpPeer(Files files)
    : m_script(Script::Files), m_store(std::make_unique<SftpFileStore>(std::move(files)))
{
    // With a store that is not valid no thread starts, and IsRunning() stays false.
    if (m_store->Valid())
        Start();
}

void HostileSftpPeer::Start()
{
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        return;
    char* base64 = nullptr;
    m_port = FreeLoopbackPort();
    if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK) {
        m_knownHostsLine = "[127.0.0.1]:" + std::to_string(m_port) + " ssh-ed25519 " + base64;
        ssh_string_free_char(base64);
    }
    ssh_bind bind = ssh_bind_new();
    int port = m_port;
    int quiet = SSH_LOG_NOLOG;
    // Listening comes last because it needs the address, port and key set before it; the first
    // failure skips the rest.
    const bool ok = ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1") == SSH_OK &&
                    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port) == SSH_OK &&
                    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet) == SSH_OK &&
                    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) == SSH_OK &&
                    ssh_bind_listen(bind) == SSH_OK;
    // Kept before the check, so that the destructor frees the bind even when a step failed.
    m_bind = bind;
    if (!ok)
        return;
    m_running = true;
    m_thread = std::thread([this] { Serve(); });
}

HostileSftpPeer::~HostileSftpPeer()
{
    // The thread uses m_bind until it ends, so the order is stop, join, free.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_bind)
        ssh_bind_free(static_cast<ssh_bind>(m_bind)); // frees the imported key too
}

void HostileSftpPeer::Serve()
{
    pollfd listener{ssh_bind_get_fd(static_cast<ssh_bind>(m_bind)), POLLIN, 0};
    while (!m_stop) {
        // Accepting could block without end, so it is tried only once poll() reports a connection.
        if (::poll(&listener, 1, 100) > 0)
            ServeOne();
    }
}

void HostileSftpPeer::ServeOne()
{
    const auto bind = static_cast<ssh_bind>(m_bind);
    ssh_session session = ssh_new();
    ssh_channel channel = nullptr;
    bool subsystem = false;
    const bool accepted = ssh_bind_accept(bind, session) == SSH_OK;
    if (accepted) {
        // each reply at once, not held back for the client's delayed acknowledgement
        int on = 1;
        ::setsockopt(ssh_get_fd(session), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (accepted && ssh_handle_key_exchange(session) == SSH_OK) {
        while (!subsystem && !m_stop) {
            ssh_message message = ssh_message_get(session);
            if (!message)
                break;
            const int type = ssh_message_type(message);
            const int subtype = ssh_message_subtype(message);
            if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
                ssh_message_auth_reply_success(message, 0);
            } else if (type == SSH_REQUEST_AUTH) {
                // Other methods, such as "none" or a public key, are refused with a list that
                // names password, which tells the client what to try next.
                ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
                ssh_message_reply_default(message);
            } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
                channel = ssh_message_channel_request_open_reply_accept(message);
            } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM) {
                ssh_message_channel_request_reply_success(message);
                subsystem = true;
            } else {
                ssh_message_reply_default(message);
            }
            ssh_message_free(message);
        }
    }
    Reader reader(channel, m_stop);
    std::string packet;
    // Names start again at entry-0 for each session, while m_namesSent counts on over the object's
    // whole life.
    std::uint64_t serial = 0;
    while (subsystem && channel && reader.Next(packet)) {
        if (m_script == Script::Files) {
            if (!Write(channel, m_store->Answer(packet)))
                break;
            continue;
        }
        const auto type = static_cast<std::uint8_t>(packet[0]);
        std::uint32_t id = 0;
        // Bytes 1 to 4 hold the id, high byte first: 00 00 01 02 gives 258. In INIT they hold the
        // version instead, and its reply uses no id.
        for (std::size_t i = 1; i < 5 && i < packet.size(); ++i)
            id = (id << 8) | static_cast<unsigned char>(packet[i]);
        std::string reply;
        switch (type) {
        case 1: // INIT: version 3, no extensions
            // Built without Packet() because the version reply carries no id: its length 5 is the
            // type byte and the version.
            reply = U32(5) + static_cast<char>(2) + U32(3);
            break;
        case 16: // REALPATH
            reply = Packet(104, id, U32(1) + Name("/"));
            break;
        case 17: // STAT: a folder
            reply = Packet(105, id, U32(0x04) + U32(040755));
            break;
        case 11: // OPENDIR
            reply = Packet(102, id, Str("h"));
            break;
        case 12: { // READDIR
            // The request is dropped but the session goes on, so the client waits until it gives
            // up or the peer stops.
            if (m_script == Script::Silent)
                continue;
            if (m_script == Script::FailsMidway && m_namesSent >= 3) {
                reply = Packet(101, id, U32(4) + Str("disk read error") + Str(""));
                break;
            }
            std::string body;
            if (m_script == Script::LongName) {
                // Name() writes the name twice, so this body has 140028 bytes.
                body = U32(1) + Name(std::string(70000, 'n'));
            } else {
                body = U32(1000);
                for (int i = 0; i < 1000; ++i)
                    body += Name("entry-" + std::to_string(serial++));
            }
            reply = Packet(104, id, body);
            // Counted before the bytes are written, so a trickled reply counts from its start.
            ++m_namesSent;
            break;
        }
        default: // CLOSE and the rest: OK
            reply = Packet(101, id, U32(0) + Str("") + Str(""));
            break;
        }
        if (m_script == Script::Trickle && type == 12) {
            for (char c : reply) {
                // Leaves only the byte loop; the session then ends through reader.Next(). The
                // first reply has 41793 bytes and would take about 35 minutes at this pace.
                if (m_stop || !Write(channel, std::string(1, c)))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } else if (!Write(channel, reply)) {
            break;
        }
    }
    if (m_script == Script::Files)
        m_store->EndSession();
    // The channel belongs to the session, so it must be freed first.
    if (channel)
        ssh_channel_free(channel);
    ssh_disconnect(session);
    ssh_free(session);
}

} // namespace pelio::test
