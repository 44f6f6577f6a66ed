// CSingleInstance: one resident copy per user and store, and the way to reach it.
//
// The copy that runs holds an flock() on a lock file and receives requests as datagrams on a
// local (AF_UNIX) socket beside it: in $XDG_RUNTIME_DIR, named after the store's folder
// ("pelio-<hash>.lock" and ".sock"), or, without a usable runtime folder, in the store's own
// folder. The lock ends with its process, so a dead copy's files block nothing: the next copy
// takes the lock and binds the socket afresh. A second start finds the lock held, asks the
// running copy to show its window and ends; `pelio config set` asks it to reload its settings.
// A request is one short datagram; the socket is 0600 in a 0700 folder, so only the user can
// send one. A copy that ends removes both files while it still holds the lock.
//
// Claim() before the QApplication (a second start then needs no Qt); Listen() on the GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/UniqueFd.h"

class QSocketNotifier;

namespace pelio {

enum class InstanceRequest
{
    Show,  // bring the window up
    Reload // read the settings again, as after the settings dialog's OK
};

// The request's datagram, and back; nothing for any other datagram.
std::string_view InstanceRequestText(InstanceRequest request);
std::optional<InstanceRequest> ParseInstanceRequest(std::string_view datagram);

// The lock and socket files for the store in `configHome`: in `runtimeDir` when it is given, else
// in the store's folder. Empty names when the socket's path would be too long.
struct InstancePaths
{
    std::string folder;
    std::string lock;
    std::string socket;
};
InstancePaths InstancePathsFor(const std::string& configHome, const std::string& runtimeDir);
// The same for this process's environment.
InstancePaths CurrentInstancePaths();

class CSingleInstance
{
public:
    CSingleInstance();
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    enum class Claim
    {
        Sole,    // this is the one copy: the socket receives requests
        Running, // another copy holds the lock
        Unknown  // no lock or socket could be made: run as if alone
    };
    Claim TakeLock();

    // Runs `onRequest` on the GUI thread for every request received, those sent since the claim
    // included. Needs the QCoreApplication and a Sole claim.
    void Listen(std::function<void(InstanceRequest)> onRequest);
    // No more requests are handed on (before what `onRequest` uses goes); the socket stays bound,
    // so a second start still finds this copy until it has ended.
    void StopListening();

    // Sends `request` to the copy that runs, trying again for `wait` while it is still starting
    // (the lock held, the socket not yet bound). True when it was delivered.
    static bool Send(InstanceRequest request, std::chrono::milliseconds wait = std::chrono::milliseconds(0));

private:
    void Receive();

    InstancePaths m_paths;
    UniqueFd m_lock;
    UniqueFd m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(InstanceRequest)> m_onRequest;
};

} // namespace pelio
