// SingleInstance: one resident copy per user and store, and the way to reach it.
//
// The copy that runs holds a lock (an open file description lock) on "pelio.lock" in the store's
// own folder, so that every start on the same store meets it, whatever its environment says. It
// receives requests as datagrams on a local (AF_UNIX) socket: in $XDG_RUNTIME_DIR where that is a
// folder of this user's, closed to others, and the socket can be bound there ("pelio-<hash>.sock",
// named after the store's folder), else in the store's folder ("pelio.sock"). The lock file names
// the socket that was bound, so that a start with another environment still finds it. The lock
// ends with its process, so a dead copy's files block nothing: the next copy takes the lock and
// binds the socket afresh. A copy that ends removes both files while it still holds the lock.
//
// A second start finds the lock held and asks the running copy to show its window; `pelio config
// set` asks it to reload its settings; `pelio publish`, `unpublish` and `status` ask it to do what
// the window's commands do, or how it stands. A request is one short datagram; one that wants an
// answer carries a socket of the asker's (SCM_RIGHTS), on which the copy writes one answer of at
// most kMaxInstanceAnswer bytes before it closes it. The socket is 0600 in a 0700 folder, so only
// the user can send a request.
//
// TakeLock() before the QApplication (a second start then needs no Qt); Listen() on the GUI
// thread, whose event loop then answers the requests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/UniqueFd.h"

class QSocketNotifier;

namespace pelio {

enum class InstanceRequest
{
    Show,      // bring the window up
    Reload,    // read the settings again, as after the settings dialog's OK
    Publish,   // the window's "WWWの公開"
    Unpublish, // the window's "WWWの非公開"
    Status     // the one-line state
};

// The request's datagram, and back; nothing for any other datagram.
std::string_view InstanceRequestText(InstanceRequest request);
std::optional<InstanceRequest> ParseInstanceRequest(std::string_view datagram);

// The longest answer written, and read.
inline constexpr std::size_t kMaxInstanceAnswer = 4096;

// The lock file of the store in `configHome` (always in the store's folder), and where its socket
// may go, best first: in `runtimeDir` when one is given, then in the store's folder; a place whose
// path is too long for a socket is left out. Empty names without a home.
struct InstancePaths
{
    std::string storeFolder;
    std::string lock;
    std::vector<std::string> sockets;
};
InstancePaths InstancePathsFor(const std::string& configHome, const std::string& runtimeDir);
// The same for this process's environment: $XDG_RUNTIME_DIR only where it is a folder of this
// user's that others cannot enter.
InstancePaths CurrentInstancePaths();

// What asking the copy that runs came to.
struct InstanceAnswer
{
    enum class Kind
    {
        NoCopy,      // no copy holds the lock
        Unreachable, // one does, but no request reached it (or it did not answer) in time
        Answered     // `text` is its answer (empty when it had none to give)
    };
    Kind kind = Kind::NoCopy;
    std::string text;
};

class SingleInstance
{
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Claim
    {
        Sole,    // this is the one copy (reachable where a socket could be bound)
        Running, // another copy holds the lock
        Unknown  // no lock could be made: run as if alone
    };
    Claim TakeLock();

    // From the next run of the event loop on, runs `onRequest` on the GUI thread for every
    // request received, those sent since the claim included; what it returns is the answer to a
    // request that wants one. Needs the QCoreApplication and a Sole claim.
    void Listen(std::function<std::string(InstanceRequest)> onRequest);
    // No more requests are handed on (before what `onRequest` uses goes); the socket stays bound,
    // so a second start still finds this copy until it has ended.
    void StopListening();

    // Sends `request` to the copy that runs, trying again for `wait` while it is still starting
    // (the lock held, the socket not yet bound). True when it was delivered.
    static bool Send(InstanceRequest request, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // The same, and waits up to `answerWait` for the copy's answer.
    static InstanceAnswer Ask(InstanceRequest request, std::chrono::milliseconds wait,
                              std::chrono::milliseconds answerWait);

private:
    void Receive();

    InstancePaths m_paths;
    UniqueFd m_lock;
    UniqueFd m_socket;
    std::string m_socketPath;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<std::string(InstanceRequest)> m_onRequest;
};

} // namespace pelio
