/*
 * Decides by an flock() which process is the resident copy, and carries short text requests to it
 * over a datagram socket. Both sides work the paths out from their own environment, so a sender
 * reaches the copy only when the two agree. TakeLock() has to come before Listen(), which does
 * nothing without the socket bound there. A request then goes from Send() through the socket's
 * queue to Receive(), which parses it and calls the stored callback.
 */
#include "app/SingleInstance.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/store/UserDirs.h"

namespace pelio {

namespace {

constexpr std::size_t kMaxDatagram = 64;
constexpr std::chrono::milliseconds kSendRetry{20};
constexpr int kLockAttempts = 3;

// FNV-1a, 64 bits: a stable short name for a folder.
std::uint64_t NameHash(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // Without the cast a byte above 0x7F would be sign-extended where char is signed, changing
        // the hash and so the file name.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 characters
    // fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A runtime folder that is ours: an absolute path to a folder of this user, closed to others.
bool UsableRuntimeDir(const std::string& dir)
{
    struct stat status = {};
    // A permission bit for group or others rules the folder out: 0700 & 077 is 0, but 0750 & 077
    // is 050.
    return !dir.empty() && dir.front() == '/' && ::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

} // namespace

std::string_view InstanceRequestText(InstanceRequest request)
{
    return request == InstanceRequest::Show ? "show" : "reload";
}

std::optional<InstanceRequest> ParseInstanceRequest(std::string_view datagram)
{
    if (datagram == "show")
        return InstanceRequest::Show;
    if (datagram == "reload")
        return InstanceRequest::Reload;
    return std::nullopt;
}

InstancePaths InstancePathsFor(const std::string& configHome, const std::string& runtimeDir)
{
    InstancePaths paths;
    if (configHome.empty())
        return paths;
    const std::string storeFolder = configHome + "/Tolvarin";
    std::string stem;
    if (!runtimeDir.empty()) {
        char name[40];
        std::snprintf(name, sizeof name, "/pelio-%016llx", static_cast<unsigned long long>(NameHash(storeFolder)));
        paths.folder = runtimeDir;
        stem = runtimeDir + name;
    } else {
        paths.folder = storeFolder;
        stem = storeFolder + "/pelio";
    }
    // Filled just to test the length, so that TakeLock() can later fill the same address without
    // checking the result.
    sockaddr_un address;
    if (!FillAddress(stem + ".sock", address))
        return {};
    paths.lock = stem + ".lock";
    paths.socket = stem + ".sock";
    return paths;
}

InstancePaths CurrentInstancePaths()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeDir = runtime && UsableRuntimeDir(runtime) ? runtime : "";
    return InstancePathsFor(XdgConfigHome(), runtimeDir);
}

CSingleInstance::CSingleInstance() : m_paths(CurrentInstancePaths()) {}

CSingleInstance::~CSingleInstance()
{
    // The notifier goes first, while the descriptor it watches is still open.
    m_notifier.reset();
    // While the lock is still held, so that neither file is a newer copy's.
    if (m_socket.IsOpen())
        ::unlink(m_paths.socket.c_str());
    if (m_lock.IsOpen())
        ::unlink(m_paths.lock.c_str());
}

CSingleInstance::Claim CSingleInstance::TakeLock()
{
    if (m_paths.lock.empty() || !MakeFolders(m_paths.folder))
        return Claim::Unknown;
    UniqueFd lock;
    // The copy that ends removes its lock file while it holds it: a file locked after that is
    // no longer the one at the path, and the path is opened again.
    for (int attempt = 0; attempt < kLockAttempts && !lock.IsOpen(); ++attempt) {
        // O_CLOEXEC keeps a program started from here from inheriting the descriptor, which would
        // hold the lock after this process has ended. O_NOFOLLOW makes the open fail on a symbolic
        // link, giving Unknown.
        UniqueFd file(::open(m_paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file.IsOpen())
            return Claim::Unknown;
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Claim::Running : Claim::Unknown;
        struct stat opened = {};
        struct stat named = {};
        // Say this start opened inode 10, its owner removed it and ended, and a third start
        // created inode 11 at the path: both could be locked at once. On a mismatch the file
        // closes at the end of the pass, dropping its lock.
        if (::fstat(file.Get(), &opened) == 0 && ::stat(m_paths.lock.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            lock = std::move(file);
    }
    if (!lock.IsOpen())
        return Claim::Unknown;

    // Ours now: whatever socket file is there belongs to a copy that has ended.
    sockaddr_un address;
    FillAddress(m_paths.socket, address);
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::unlink(m_paths.socket.c_str());
    // bind() creates the socket file under the current umask, so it is closed to others from the
    // start. The umask belongs to the whole process, hence the restore right after.
    const mode_t oldMask = ::umask(077);
    const bool bound =
        socket.IsOpen() && ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(oldMask);
    m_lock = std::move(lock); // held for the life of the process's copy, even without a socket
    if (!bound)
        return Claim::Unknown;
    m_socket = std::move(socket);
    return Claim::Sole;
}

void CSingleInstance::Listen(std::function<void(InstanceRequest)> onRequest)
{
    if (!m_socket.IsOpen())
        return;
    // Set before Receive() runs below, since a datagram read without a callback is lost.
    m_onRequest = std::move(onRequest);
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.Get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Receive(); });
    Receive(); // what came before
}

void CSingleInstance::StopListening()
{
    m_notifier.reset();
    m_onRequest = nullptr;
}

void CSingleInstance::Receive()
{
    char buffer[kMaxDatagram];
    for (;;) {
        // MSG_TRUNC returns the datagram's full length even when it was cut to fit: 100 bytes
        // yield 100, not 64, so the check below can tell.
        const ssize_t got = ::recv(m_socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return;
        if (static_cast<std::size_t>(got) > sizeof buffer)
            continue; // longer than any request
        const std::optional<InstanceRequest> request =
            ParseInstanceRequest(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (request && m_onRequest)
            m_onRequest(*request);
    }
}

bool CSingleInstance::Send(InstanceRequest request, std::chrono::milliseconds wait)
{
    sockaddr_un address;
    if (!FillAddress(CurrentInstancePaths().socket, address))
        return false;
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.IsOpen())
        return false;
    const std::string_view text = InstanceRequestText(request);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::sendto(socket.Get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address) == static_cast<ssize_t>(text.size()))
            return true;
        // Checked after the attempt, so a wait of 0 still tries once. With 50 ms, tries come at
        // about 0, 20, 40 and 60 ms, and a failure of the last one ends it.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kSendRetry);
    }
}

} // namespace pelio
