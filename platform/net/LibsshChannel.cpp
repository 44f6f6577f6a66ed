#include "platform/net/LibsshChannel.h"
#include "platform/net/Socket.h"
#include "platform/net/SocketRelay.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace pelio {

namespace {

using socket_io::SystemReason;

constexpr int kMaxKeyboardRounds = 8; // keyboard-interactive rounds answered with the password
// The channel's receive window: libssh grows it to what one read asks for (and to 1.25 MB at most
// otherwise), so every read asks for this much. Four round trips of 1 MB at 100 ms.
constexpr std::uint32_t kChannelWindow = 4u << 20;

// The passphrase of a key file is never asked for: such a key is passed over.
int NoPassphrase(const char*, char*, size_t, int, int, void*)
{
    return SSH_ERROR;
}

// A string libssh allocated, freed with it.
struct LibsshText
{
    char* text = nullptr;
    ~LibsshText() { ssh_string_free_char(text); }
    std::string Get() const { return text ? std::string(text) : std::string(); }
};

// What known_hosts makes of libssh's answer.
SshHostKey::Verdict VerdictOf(ssh_known_hosts_e state)
{
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        return SshHostKey::Verdict::Known;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        return SshHostKey::Verdict::Changed;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        return SshHostKey::Verdict::Unknown;
    // An error becomes None, which CheckHostKey() refuses just as it refuses an unknown or changed
    // key.
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    return SshHostKey::Verdict::None;
}

// The name known_hosts lines are matched against, as libssh and ssh form it: the host in lower
// case, "[host]:port" for a port other than 22.
std::string KnownHostsName(const SshLogin& login)
{
    std::string host = login.host;
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return login.port == 22 ? host : "[" + host + "]:" + std::to_string(login.port);
}

constexpr std::size_t kMaxKnownHostsLine = 8192; // libssh's own bound; a longer line is passed over

// Whether a "@revoked" line of the known_hosts file `path` for `name` names `server`'s key, as
// OpenSSH reads the marker: host patterns and hashed names as libssh matches them for a known
// key, fields apart by blanks or tabs. libssh itself passes over every line with a marker.
bool IsRevokedIn(const std::string& path, const std::string& name, ssh_key server)
{
    constexpr std::string_view kMarker = "@revoked";
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file)
        return false;
    std::string line;
    for (int c; (c = std::fgetc(file.get())) != EOF || !line.empty();) {
        if (c != EOF && c != '\n') {
            if (line.size() <= kMaxKnownHostsLine)
                line += static_cast<char>(c);
            continue;
        }
        std::string fields; // the line's fields, one blank apart
        for (const char ch : line) {
            const bool blank = ch == ' ' || ch == '\t' || ch == '\r';
            if (!blank)
                fields += ch;
            else if (!fields.empty() && fields.back() != ' ')
                fields += ' ';
        }
        const bool marked = line.size() <= kMaxKnownHostsLine && fields.size() > kMarker.size() &&
                            fields.compare(0, kMarker.size(), kMarker) == 0 && fields[kMarker.size()] == ' ';
        line.clear();
        if (!marked)
            continue;
        ssh_knownhosts_entry* entry = nullptr;
        const bool found =
            ssh_known_hosts_parse_line(name.c_str(), fields.c_str() + kMarker.size() + 1, &entry) == SSH_OK && entry &&
            entry->publickey && ssh_key_cmp(entry->publickey, server, SSH_KEY_CMP_PUBLIC) == 0;
        ssh_knownhosts_entry_free(entry);
        if (found)
            return true;
    }
    return false;
}

// Closes `duplicate` when it still names the same socket as `fd` (same device and inode): libssh
// closes a descriptor it was handed on some paths and not on others (not after ssh_disconnect()),
// and a number it has closed may name another file by now.
void CloseIfSame(int fd, int duplicate)
{
    // Duplicates of one socket share device and inode. If libssh closed number 9 and a log file
    // now has it, the inodes differ and 9 is left open. The test needs `fd` itself to be open
    // still.
    struct stat ours, theirs;
    if (fd >= 0 && duplicate >= 0 && ::fstat(fd, &ours) == 0 && ::fstat(duplicate, &theirs) == 0 &&
        ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino)
        ::close(duplicate);
}

// A connection to the user's agent at `path`, made without waiting; none when there is no agent.
UniqueFd ConnectAgent(const char* path)
{
    sockaddr_un address{};
    // A path that exactly fills sun_path is refused too, which leaves room for the terminating NUL
    // that the zeroed structure supplies.
    if (!path || !*path || std::strlen(path) >= sizeof address.sun_path)
        return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, std::strlen(path));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen() || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

} // namespace

// The watchdog thread starts with the object and runs until the destructor joins it, serving one
// deadline after another.
LibsshChannel::LibsshChannel(int fd) : m_fd(fd), m_watchdog([this] { Watch(); }) {}

LibsshChannel::~LibsshChannel()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_watchdog.join();
    if (m_channel)
        ssh_channel_free(m_channel);
    if (m_session)
        ssh_free(m_session);
    // libssh closes the descriptor it was handed on some paths and not on others (not after
    // ssh_disconnect()): the relay's end and the agent's duplicate are closed here only while
    // their numbers still name them, never when they name another file.
    m_relay.reset();
    CloseIfSame(m_agent.Get(), m_agentDuplicate);
}

std::unique_ptr<LibsshChannel> LibsshChannel::Open(int fd, const SshLogin& login, Clock::time_point deadline,
                                                   SshHostKey& key, std::string& reason)
{
    key = SshHostKey{};
    std::unique_ptr<LibsshChannel> channel(new LibsshChannel(fd));
    channel->m_relay = SocketRelay::Start(fd, reason);
    if (!channel->m_relay)
        return nullptr;
    if (!channel->Arm(deadline)) {
        reason = channel->Failure();
        return nullptr;
    }
    const bool ok = channel->Connect(login, key, reason) && channel->CheckHostKey(login, key, reason) &&
                    channel->Authenticate(login, reason) && channel->OpenSubsystem(reason);
    channel->Disarm();
    if (!ok)
        return nullptr;
    return channel;
}

bool LibsshChannel::Connect(const SshLogin& login, SshHostKey& key, std::string& reason)
{
    m_session = ssh_new();
    if (!m_session) {
        reason = "out of memory";
        return false;
    }
    // libssh reads its descriptor 4 KiB at a time: through the relay, the server's socket is read
    // in large pieces and its receive window grows with the line (SocketRelay.h).
    socket_t socket = m_relay->Inner();
    unsigned int port = login.port;
    bool no = false;
    long wait = 24L * 3600; // libssh's own time-out is never the one that ends a step
    int quiet = SSH_LOG_NOLOG;
    m_callbacks = std::make_unique<ssh_callbacks_struct>();
    *m_callbacks = {};
    ssh_callbacks_init(m_callbacks.get());
    m_callbacks->auth_function = NoPassphrase;
    ssh_set_callbacks(m_session, m_callbacks.get());
    if (ssh_options_set(m_session, SSH_OPTIONS_FD, &socket) != SSH_OK) {
        reason = ssh_get_error(m_session);
        return false;
    }
    // The user's ssh configuration is not read: the server text alone says where to go.
    const bool set =
        ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
        ssh_options_set(m_session, SSH_OPTIONS_LOG_VERBOSITY, &quiet) == SSH_OK &&
        ssh_options_set(m_session, SSH_OPTIONS_HOST, login.host.c_str()) == SSH_OK &&
        ssh_options_set(m_session, SSH_OPTIONS_PORT, &port) == SSH_OK &&
        ssh_options_set(m_session, SSH_OPTIONS_USER, login.user.c_str()) == SSH_OK &&
        ssh_options_set(m_session, SSH_OPTIONS_SSH_DIR, login.sshDir.c_str()) == SSH_OK &&
        ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, login.knownHosts.c_str()) == SSH_OK &&
        ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, login.globalKnownHosts.c_str()) == SSH_OK &&
        ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &wait) == SSH_OK;
    if (!set) {
        reason = ssh_get_error(m_session);
        return false;
    }
    if (ssh_connect(m_session) != SSH_OK) {
        reason = Failure();
        return false;
    }
    ssh_key server = nullptr;
    if (ssh_get_server_publickey(m_session, &server) != SSH_OK) {
        reason = Failure();
        return false;
    }
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(server, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        LibsshText fingerprint{ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)};
        key.fingerprint = fingerprint.Get();
        ssh_clean_pubkey_hash(&hash);
    }
    if (const char* type = ssh_key_type_to_char(ssh_key_type(server)))
        key.type = type;
    ssh_key_free(server);
    LibsshText entry;
    if (ssh_session_export_known_hosts_entry(m_session, &entry.text) == SSH_OK) {
        key.entry = entry.Get();
        while (!key.entry.empty() && (key.entry.back() == '\n' || key.entry.back() == '\r'))
            key.entry.pop_back();
    }
    return true;
}

bool LibsshChannel::CheckHostKey(const SshLogin& login, SshHostKey& key, std::string& reason)
{
    ssh_key server = nullptr;
    if (ssh_get_server_publickey(m_session, &server) != SSH_OK) {
        reason = Failure();
        return false;
    }
    const std::string name = KnownHostsName(login);
    const bool revoked =
        IsRevokedIn(login.knownHosts, name, server) || IsRevokedIn(login.globalKnownHosts, name, server);
    ssh_key_free(server);
    key.verdict = revoked ? SshHostKey::Verdict::Revoked : VerdictOf(ssh_session_is_known_server(m_session));
    switch (key.verdict) {
    case SshHostKey::Verdict::Known:
        return true;
    case SshHostKey::Verdict::Unknown:
        reason = "host key not known: " + key.type + " " + key.fingerprint;
        return false;
    case SshHostKey::Verdict::Changed:
        reason = "host key changed: " + key.type + " " + key.fingerprint + " is not the key known_hosts holds";
        return false;
    case SshHostKey::Verdict::Revoked:
        reason = "host key revoked: " + key.type + " " + key.fingerprint + " is marked @revoked in known_hosts";
        return false;
    case SshHostKey::Verdict::None:
        break;
    }
    reason = "host key not checked: " + std::string(ssh_get_error(m_session));
    return false;
}

bool LibsshChannel::Authenticate(const SshLogin& login, std::string& reason)
{
    int rc = ssh_userauth_none(m_session, nullptr);
    if (rc == SSH_AUTH_SUCCESS)
        return true;
    if (rc == SSH_AUTH_ERROR) {
        reason = Failure();
        return false;
    }
    const auto methods = static_cast<unsigned>(ssh_userauth_list(m_session, nullptr));
    if (!login.password.empty()) {
        if (methods & SSH_AUTH_METHOD_PASSWORD)
            rc = ssh_userauth_password(m_session, nullptr, login.password.c_str());
        if (rc != SSH_AUTH_SUCCESS && rc != SSH_AUTH_ERROR && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
            rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
            for (int round = 0; rc == SSH_AUTH_INFO && round < kMaxKeyboardRounds; ++round) {
                const int prompts = ssh_userauth_kbdint_getnprompts(m_session);
                for (int i = 0; i < prompts; ++i)
                    ssh_userauth_kbdint_setanswer(m_session, static_cast<unsigned>(i), login.password.c_str());
                rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
            }
        }
    } else if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        // The agent's keys first, then id_ed25519, id_ecdsa and id_rsa of the ssh folder. libssh
        // waits on the agent without a time-out: it gets a connection of ours, which the watchdog
        // shuts down with the server's.
        UniqueFd agent = ConnectAgent(std::getenv("SSH_AUTH_SOCK"));
        const int duplicate = agent.IsOpen() ? ::fcntl(agent.Get(), F_DUPFD_CLOEXEC, 0) : -1;
        if (duplicate >= 0) {
            {
                std::lock_guard lock(m_mutex);
                m_agent = std::move(agent);
                m_agentDuplicate = duplicate;
            }
            if (ssh_set_agent_socket(m_session, duplicate) != SSH_OK) {
                std::lock_guard lock(m_mutex);
                ::close(m_agentDuplicate);
                m_agentDuplicate = -1;
            }
        }
        rc = ssh_userauth_publickey_auto(m_session, nullptr, nullptr);
    }
    if (rc == SSH_AUTH_SUCCESS)
        return true;
    bool stopped = false; // by the watchdog or Abort(): that is the cause, not the refusal it led to
    {
        std::lock_guard lock(m_mutex);
        stopped = m_timedOut || m_aborted;
    }
    reason = rc == SSH_AUTH_ERROR || stopped ? Failure() : std::string(kSshLoginRefused) + ssh_get_error(m_session);
    return false;
}

bool LibsshChannel::OpenSubsystem(std::string& reason)
{
    // Stored before it is opened, so the destructor frees it if opening or the subsystem request
    // fails.
    m_channel = ssh_channel_new(m_session);
    if (!m_channel || ssh_channel_open_session(m_channel) != SSH_OK ||
        ssh_channel_request_subsystem(m_channel, "sftp") != SSH_OK) {
        reason = Failure();
        return false;
    }
    return true;
}

bool LibsshChannel::SendAll(std::string_view data, Clock::time_point deadline, std::string& reason)
{
    // The deadline is for the whole of `data`, not for each write. After a failure part of it may
    // already have been sent, and the caller is not told how much.
    if (!Arm(deadline)) {
        reason = Failure();
        return false;
    }
    while (!data.empty()) {
        // libssh takes a 32-bit length, so a piece is at most 1 GiB: 2.5 GiB needs at least three
        // writes. The loop advances by what was really written, which may be less than the piece.
        const auto piece = static_cast<uint32_t>(std::min<std::size_t>(data.size(), 1u << 30));
        const int n = ssh_channel_write(m_channel, data.data(), piece);
        // Zero counts as a failure too, for a write that makes no progress would keep the loop
        // turning.
        if (n <= 0) {
            Disarm();
            reason = Failure();
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    Disarm();
    return true;
}

ssize_t LibsshChannel::ReceiveSome(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason)
{
    if (m_inboxAt == m_inboxEnd) {
        if (!Arm(deadline)) {
            reason = Failure();
            return -1;
        }
        // A whole window asked for, into a buffer of that size: libssh then keeps the server's
        // window at kChannelWindow, and hands on whatever has come, without waiting for more.
        if (!m_inbox) // not cleared: only the pages a read fills become resident
            m_inbox = std::make_unique_for_overwrite<char[]>(kChannelWindow);
        const int n = ssh_channel_read_timeout(m_channel, m_inbox.get(), kChannelWindow, 0, -1);
        Disarm();
        if (n == 0 && ssh_channel_is_eof(m_channel))
            return 0;
        if (n <= 0) {
            reason = Failure();
            return -1;
        }
        m_inboxAt = 0;
        m_inboxEnd = static_cast<std::size_t>(n);
    }
    const std::size_t given = std::min(size, m_inboxEnd - m_inboxAt);
    std::memcpy(buffer, m_inbox.get() + m_inboxAt, given);
    m_inboxAt += given;
    return static_cast<ssize_t>(given);
}

void LibsshChannel::Close(Clock::time_point deadline)
{
    // After a time-out or an abort the socket is already shut down, so no goodbye is attempted and
    // the destructor frees what is left.
    if (!m_session || !Arm(deadline))
        return;
    if (m_channel) {
        ssh_channel_send_eof(m_channel);
        ssh_channel_close(m_channel);
    }
    ssh_disconnect(m_session); // frees the session's channels too
    // Cleared so the destructor does not free the channel a second time.
    m_channel = nullptr;
    Disarm();
}

void LibsshChannel::Abort()
{
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_relay)
        m_relay->Shut();
    if (m_agent.IsOpen())
        ::shutdown(m_agent.Get(), SHUT_RDWR);
}

// --- the watchdog ---------------------------------------------------------------------------

bool LibsshChannel::Arm(Clock::time_point deadline)
{
    std::lock_guard lock(m_mutex);
    if (m_timedOut || m_aborted)
        return false;
    m_armed = deadline;
    // m_waiting is the time the watchdog sleeps until, or max when it sleeps without one. Asleep
    // until second 30, it needs no wake for a deadline at 40: it wakes at 30, finds 40 and sleeps
    // again. A deadline at 20 has to wake it.
    if (deadline < m_waiting)
        m_wake.notify_one(); // else the watchdog wakes at its earlier time and finds the new one
    return true;
}

void LibsshChannel::Disarm()
{
    std::lock_guard lock(m_mutex);
    // The watchdog is not woken. It gets up at the old time at the latest, finds nothing armed and
    // goes back to sleep.
    m_armed = Clock::time_point::max();
}

void LibsshChannel::Watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (m_armed != Clock::time_point::max() && Clock::now() >= m_armed) {
            m_timedOut = true;
            m_armed = Clock::time_point::max();
            ::shutdown(m_fd, SHUT_RDWR);
            m_relay->Shut();
            if (m_agent.IsOpen())
                ::shutdown(m_agent.Get(), SHUT_RDWR);
            continue;
        }
        m_waiting = m_armed;
        if (m_armed == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, m_armed);
        m_waiting = Clock::time_point::max();
    }
}

// Our own causes come before libssh's text, which after a shutdown would only tell of a lost
// connection. It takes m_mutex, so the caller must not hold it.
std::string LibsshChannel::Failure() const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_aborted)
            return SystemReason(ECANCELED);
        if (m_timedOut)
            return SystemReason(ETIMEDOUT);
    }
    const char* error = m_session ? ssh_get_error(m_session) : nullptr;
    return error && *error ? std::string(error) : std::string("SSH failure");
}

} // namespace pelio

// Exported under its plain C name, so it can be looked up in a shared library. The channel
// returned belongs to the caller. Exceptions are turned into null and a reason, so none crosses
// this boundary.
extern "C" __attribute__((visibility("default"))) pelio::SshChannel*
pelio_ssh_open(int fd, const pelio::SshLogin& login, pelio::SshChannel::Clock::time_point deadline,
               pelio::SshHostKey& key, std::string& reason)
{
    try {
        return pelio::LibsshChannel::Open(fd, login, deadline, key, reason).release();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "SSH failure";
    }
    return nullptr;
}
// A symbol looked up by name carries no type, so a signature that drifts from SshOpenFunction is
// caught here, at compile time.
static_assert(std::is_same_v<decltype(&pelio_ssh_open), pelio::SshOpenFunction>);
