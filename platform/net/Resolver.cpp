/*
 * Looks up host names and service ports, turning blocking getaddrinfo calls into waits that end at
 * a time limit or on a cancel. Both address lookups go through ResolveWithin(), which starts a
 * detached thread and waits on a condition variable for its result. Caller and thread share
 * ownership of the state, so whichever finishes last frees it.
 */
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace pelio {
namespace {

// State shared by a resolver call and the thread that runs getaddrinfo for it: the caller may
// give up at its time limit, and the thread then finishes alone and frees the state.
struct Resolution
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false; // cancelled by another thread: the caller gives up at once
    int error = 0;          // getaddrinfo's result
    std::vector<ResolvedAddress> addresses;
};

std::mutex g_hookMutex;
std::function<void(std::string&)> g_resolveHook;

// The addresses of `host` of `family` (AF_INET, or AF_UNSPEC for both), or nothing when the
// resolver has not answered within `timeout`. getaddrinfo has no time limit of its own, so it runs
// on a thread of its own that may outlive the call.
std::optional<std::vector<ResolvedAddress>> ResolveWithin(const std::string& host, int family,
                                                          std::chrono::milliseconds timeout, const NetCancel* cancel,
                                                          std::string* failure)
{
    auto state = std::make_shared<Resolution>();
    std::function<void(std::string&)> hook;
    {
        // Copied under the lock and run without it, so a hook that blocks holds up neither other
        // lookups nor SetResolveHookForTesting().
        std::lock_guard lock(g_hookMutex);
        hook = g_resolveHook;
    }
    try {
        std::thread([state, name = host, family, hook]() mutable {
            if (hook)
                hook(name);
            addrinfo hints{};
            hints.ai_family = family;
            // Naming one socket type keeps getaddrinfo from listing the same address once per
            // type.
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            std::vector<ResolvedAddress> addresses;
            const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
            if (error == 0) {
                std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
                for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
                    // The length check keeps the memcpy below inside `storage`.
                    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || !entry->ai_addr ||
                        entry->ai_addrlen > sizeof(sockaddr_storage))
                        continue;
                    ResolvedAddress address;
                    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
                    address.length = entry->ai_addrlen;
                    addresses.push_back(address);
                }
            }
            // The list is built without the lock and published together with `finished`, so the
            // waiter never sees half a result. If the caller has given up, this only fills state
            // that is about to be freed.
            std::lock_guard lock(state->mutex);
            state->addresses = std::move(addresses);
            state->error = error;
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        if (failure)
            *failure = e.code().message();
        return std::nullopt;
    }
    // Armed before state->mutex is taken: when `cancel` is already cancelled, Arm() runs this
    // callback on the calling thread, which would deadlock on a mutex it held.
    const std::uint64_t token = cancel ? cancel->Arm([state] {
        std::lock_guard lock(state->mutex);
        state->abandoned = true;
        state->done.notify_all();
    })
                                       : 0;
    // Declared before `lock`, so it is destroyed after it and Disarm() runs with state->mutex
    // released. Cancel() takes the NetCancel mutex first and state->mutex second; disarming with
    // state->mutex held would reverse that order and could deadlock.
    struct Disarm
    {
        const NetCancel* cancel;
        std::uint64_t token;
        ~Disarm()
        {
            if (cancel)
                cancel->Disarm(token);
        }
    } disarm{cancel, token};
    std::unique_lock lock(state->mutex);
    // An answer that has arrived wins over a cancel: with both flags set, the addresses are still
    // returned.
    if (!state->done.wait_for(lock, timeout, [&] { return state->finished || state->abandoned; }) || !state->finished) {
        if (failure)
            *failure = socket_io::SystemReason(state->abandoned ? ECANCELED : ETIMEDOUT);
        return std::nullopt;
    }
    if (failure && state->addresses.empty())
        *failure = state->error == EAI_SYSTEM ? socket_io::SystemReason(errno) : ::gai_strerror(state->error);
    return state->addresses;
}

} // namespace

std::optional<std::string> OwnHostName()
{
    char name[512] = {};
    // The last byte is withheld from gethostname and stays zero, so even a truncated name is
    // terminated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    return std::string(name);
}

std::optional<in_addr> ResolveFirstIpv4(const std::string& host, std::chrono::milliseconds timeout,
                                        const NetCancel* cancel)
{
    const std::optional<std::vector<ResolvedAddress>> found = ResolveWithin(host, AF_INET, timeout, cancel, nullptr);
    if (found) {
        for (const ResolvedAddress& address : *found) {
            if (address.storage.ss_family == AF_INET)
                return reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr;
        }
    }
    return std::nullopt;
}

std::vector<ResolvedAddress> ResolveAddresses(const std::string& host, std::chrono::milliseconds timeout,
                                              std::string* failure, const NetCancel* cancel)
{
    return ResolveWithin(host, AF_UNSPEC, timeout, cancel, failure).value_or(std::vector<ResolvedAddress>{});
}

// A lookup already started keeps the hook it copied.
void SetResolveHookForTesting(std::function<void(std::string& host)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_resolveHook = std::move(hook);
}

std::optional<std::uint16_t> ServicePortNet(const char* name)
{
    std::vector<char> buffer(1024);
    for (;;) {
        servent entry{};
        servent* result = nullptr;
        const int error = ::getservbyname_r(name, nullptr, &entry, buffer.data(), buffer.size(), &result);
        // ERANGE means the buffer was too small for the entry. It doubles from 1024 up to 65536
        // bytes; if that is still too small, the result is nothing.
        if (error == ERANGE && buffer.size() < 65536) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !result)
            return std::nullopt;
        // s_port is an int that holds the 16-bit port already in network byte order, so it is
        // narrowed without a swap.
        return static_cast<std::uint16_t>(result->s_port);
    }
}

} // namespace pelio
