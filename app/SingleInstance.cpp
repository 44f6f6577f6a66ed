#include "app/SingleInstance.h"

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/store/UserDirs.h"

namespace pelio {

namespace {

constexpr std::size_t kMaxDatagram = 64;
// A request carries one socket; more are closed unread.
constexpr std::size_t kMaxPassed = 4;
// The lock file holds one socket path and its line end.
constexpr std::size_t kMaxLockText = sizeof(sockaddr_un::sun_path) + 1;
constexpr std::chrono::milliseconds kSendRetry{20};
constexpr int kLockAttempts = 3;

constexpr std::pair<InstanceRequest, std::string_view> kRequestTexts[] = {
    {InstanceRequest::Show, "show"},       {InstanceRequest::Reload, "reload"},
    {InstanceRequest::Publish, "publish"}, {InstanceRequest::Unpublish, "unpublish"},
    {InstanceRequest::Status, "status"},
};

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
    if (path.empty() || path.front() != '/' || path.size() >= sizeof address.sun_path)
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

// The whole file lock of an open file description: it ends with the last descriptor of it.
struct flock WholeFile(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// The socket path that the lock file at `lockPath` names, while a copy holds its lock; nothing
// while none does (or the file is not there). An empty path while the copy still starts.
std::optional<std::string> RunningCopysSocket(const std::string& lockPath)
{
    const UniqueFd file(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.IsOpen())
        return std::nullopt;
    // Asked, not taken: a lock held here even for a moment would turn a copy that starts away.
    struct flock held = WholeFile(F_WRLCK);
    if (::fcntl(file.Get(), F_OFD_GETLK, &held) != 0 || held.l_type == F_UNLCK)
        return std::nullopt;
    std::array<char, kMaxLockText> text{};
    const ssize_t got = ::pread(file.Get(), text.data(), text.size(), 0);
    const std::string_view content(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t end = content.find('\n');
    return std::string(end == std::string_view::npos ? std::string_view() : content.substr(0, end));
}

bool IsSocket(int fd)
{
    struct stat status = {};
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// Sends `request` to the socket at `path`, with `passed` (when open) as the socket for the answer.
bool SendDatagram(const std::string& path, InstanceRequest request, int passed)
{
    sockaddr_un address;
    if (!FillAddress(path, address))
        return false;
    const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.IsOpen())
        return false;
    const std::string_view text = InstanceRequestText(request);
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message = {};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    if (passed >= 0) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
    }
    return ::sendmsg(socket.Get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Delivers `request` (with `passed`, when open) to the copy that runs, trying again for `wait`
// while it still starts.
InstanceAnswer::Kind Deliver(InstanceRequest request, int passed, std::chrono::milliseconds wait)
{
    const std::string lock = CurrentInstancePaths().lock;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const std::optional<std::string> socket = RunningCopysSocket(lock);
        if (!socket)
            return InstanceAnswer::Kind::NoCopy;
        if (SendDatagram(*socket, request, passed))
            return InstanceAnswer::Kind::Answered;
        if (std::chrono::steady_clock::now() >= deadline)
            return InstanceAnswer::Kind::Unreachable;
        std::this_thread::sleep_for(kSendRetry);
    }
}

} // namespace

std::string_view InstanceRequestText(InstanceRequest request)
{
    for (const auto& [known, text] : kRequestTexts) {
        if (known == request)
            return text;
    }
    return {};
}

std::optional<InstanceRequest> ParseInstanceRequest(std::string_view datagram)
{
    for (const auto& [request, text] : kRequestTexts) {
        if (text == datagram)
            return request;
    }
    return std::nullopt;
}

InstancePaths InstancePathsFor(const std::string& configHome, const std::string& runtimeDir)
{
    InstancePaths paths;
    if (configHome.empty())
        return paths;
    paths.storeFolder = configHome + "/Tolvarin";
    paths.lock = paths.storeFolder + "/pelio.lock";
    sockaddr_un address;
    if (!runtimeDir.empty()) {
        char name[40];
        std::snprintf(name, sizeof name, "/pelio-%016llx.sock",
                      static_cast<unsigned long long>(NameHash(paths.storeFolder)));
        if (FillAddress(runtimeDir + name, address))
            paths.sockets.push_back(runtimeDir + name);
    }
    if (FillAddress(paths.storeFolder + "/pelio.sock", address))
        paths.sockets.push_back(paths.storeFolder + "/pelio.sock");
    return paths;
}

InstancePaths CurrentInstancePaths()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeDir = runtime && UsableRuntimeDir(runtime) ? runtime : "";
    return InstancePathsFor(XdgConfigHome(), runtimeDir);
}

SingleInstance::SingleInstance() : m_paths(CurrentInstancePaths()) {}

SingleInstance::~SingleInstance()
{
    m_notifier.reset();
    // While the lock is still held, so that neither file is a newer copy's.
    if (m_socket.IsOpen())
        ::unlink(m_socketPath.c_str());
    if (m_lock.IsOpen())
        ::unlink(m_paths.lock.c_str());
}

SingleInstance::Claim SingleInstance::TakeLock()
{
    if (m_paths.lock.empty() || !MakeFolders(m_paths.storeFolder))
        return Claim::Unknown;
    UniqueFd lock;
    // The copy that ends removes its lock file while it holds it: a file locked after that is
    // no longer the one at the path, and the path is opened again.
    for (int attempt = 0; attempt < kLockAttempts && !lock.IsOpen(); ++attempt) {
        UniqueFd file(::open(m_paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file.IsOpen())
            return Claim::Unknown;
        struct flock whole = WholeFile(F_WRLCK);
        if (::fcntl(file.Get(), F_OFD_SETLK, &whole) != 0)
            return errno == EAGAIN || errno == EACCES ? Claim::Running : Claim::Unknown;
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(file.Get(), &opened) == 0 && ::stat(m_paths.lock.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            lock = std::move(file);
    }
    if (!lock.IsOpen())
        return Claim::Unknown;
    m_lock = std::move(lock); // held for the life of the process's copy, even without a socket

    // Ours now: whatever socket file is at these places belongs to a copy of this store that has
    // ended. The first place that takes a socket is the one the lock file names.
    for (const std::string& path : m_paths.sockets) {
        ::unlink(path.c_str());
        if (m_socket.IsOpen())
            continue;
        sockaddr_un address;
        FillAddress(path, address);
        UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const mode_t oldMask = ::umask(077);
        const bool bound =
            socket.IsOpen() && ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::umask(oldMask);
        if (!bound)
            continue;
        m_socket = std::move(socket);
        m_socketPath = path;
    }
    const std::string named = m_socketPath + "\n";
    if (m_socket.IsOpen() && (::ftruncate(m_lock.Get(), 0) != 0 || ::pwrite(m_lock.Get(), named.data(), named.size(),
                                                                            0) != static_cast<ssize_t>(named.size())))
        m_socket.Reset(); // not named, so unreachable all the same
    return Claim::Sole;
}

void SingleInstance::Listen(std::function<std::string(InstanceRequest)> onRequest)
{
    if (!m_socket.IsOpen())
        return;
    m_onRequest = std::move(onRequest);
    // The notifier sees what came before as well, once the event loop runs.
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.Get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Receive(); });
}

void SingleInstance::StopListening()
{
    m_notifier.reset();
    m_onRequest = nullptr;
}

void SingleInstance::Receive()
{
    char buffer[kMaxDatagram];
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMaxPassed)> control{};
    while (m_onRequest) {
        iovec part{buffer, sizeof buffer};
        msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t got = ::recvmsg(m_socket.Get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return;
        std::vector<UniqueFd> passed;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                passed.emplace_back(fd);
            }
        }
        if (message.msg_flags & MSG_TRUNC)
            continue; // longer than any request
        const std::optional<InstanceRequest> request =
            ParseInstanceRequest(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!request)
            continue;
        std::string answer = m_onRequest(*request);
        if (passed.empty() || !IsSocket(passed.front().Get()) || answer.empty())
            continue;
        answer.resize(std::min(answer.size(), kMaxInstanceAnswer));
        // Never waits: an asker that reads nothing costs the answer, not the window.
        [[maybe_unused]] const ssize_t sent =
            ::send(passed.front().Get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

bool SingleInstance::Send(InstanceRequest request, std::chrono::milliseconds wait)
{
    return Deliver(request, -1, wait) == InstanceAnswer::Kind::Answered;
}

InstanceAnswer SingleInstance::Ask(InstanceRequest request, std::chrono::milliseconds wait,
                                   std::chrono::milliseconds answerWait)
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return {InstanceAnswer::Kind::Unreachable, {}};
    const UniqueFd mine(ends[0]);
    UniqueFd theirs(ends[1]);
    InstanceAnswer answer;
    answer.kind = Deliver(request, theirs.Get(), wait);
    theirs.Reset(); // the copy holds its own: it closing it ends our wait
    if (answer.kind != InstanceAnswer::Kind::Answered)
        return answer;
    pollfd ready{mine.Get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + answerWait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return {InstanceAnswer::Kind::Unreachable, {}};
        break;
    }
    std::array<char, kMaxInstanceAnswer> text{};
    const ssize_t got = ::recv(mine.Get(), text.data(), text.size(), MSG_DONTWAIT);
    answer.text.assign(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    return answer;
}

} // namespace pelio
