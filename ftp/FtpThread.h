// CFtpThread: the worker through which the program does its FTP work. Its owner window queues
// requests from the owner's own thread; the worker runs them one at a time, in order, over one
// FTP connection that it keeps open between requests, and reports with two window messages.
//
// Who calls what, on which thread:
// - The owner creates the worker with std::make_shared, sets m_pMainWnd to its own window and
//   m_strFtpMode (before CreateThread(), or later through SetFtpMode()), then calls CreateThread().
// - Requests (Connect ... List), GetDir() and Stop() are called on the owner's thread. Each request
//   stores its arguments in the worker's fields, queues its code, signals m_evCommand and returns
//   at once; none waits for the worker or checks the connection. The fields are held once per
//   worker: a second request that writes the same fields before the first has run changes what
//   the first one does.
// - Publish() queues the three steps of a publish (connect, upload, disconnect) with arguments of
//   their own, the fields untouched; the upload reads the LocalFile it is given and replaces the
//   remote file through PageReplace (the page is there at every moment; nothing is deleted). A
//   publish that waits in the queue, not begun, is replaced by the next one: at most one waits
//   behind the one that runs, and the latest wins.
// - A publish to a server text of a DNS scheme ("dns://", "dyndns2://"; DnsSchemeOf) has no page:
//   its steps drive a DnsName with the same lines and results. The connect reaches the server,
//   the upload makes the name's record the address given (or, withdrawing, deletes the name's
//   record of that address's family), its lines name the DNS name, and its failure's cause is the
//   server's answer; LastFailure() tells the kind of a refused update (a refused login, a
//   provider's fatal answer with what to mend, its trouble) for the upload too.
// - Stop() ends the loop the next time the queue is found empty: queued requests still run, but
//   every step that starts from then on ends within one time-out of Stop() (StopWithin() names
//   another bound), unless DropQueued() has dropped every request not yet begun. Abort() ends the
//   work at once: the step in flight ends (its sockets are shut down from the aborting thread),
//   what is still queued fails at once, and the loop ends.
// - Every network step has a 30 s time-out (SetTimeoutForTesting() shortens it). A time-out, or a
//   server that closed the connection (such as its idle 421), fails that operation and the later
//   ones until FTP_DISCONNECT, which still succeeds and clears the state.
// - A remote name or path, or a server, user or password, holding CR, LF or NUL is never sent:
//   that operation ends with its own failure line and result 0.
// - Every operation ends with its failure line (where it has one) and its result, also when it is
//   interrupted by an exception such as std::bad_alloc.
// - A failed connection attempt, transfer (FTP_GET, FTP_PUT) or listing adds one line after its
//   failure line with the cause, "Err: " and the server's last reply or the system's reason.
// - LastFailure() tells the owner, while it handles a result 0, what that operation met: its
//   cause (the first cause line it logged, without "Err: ", else its first failure line) and, for
//   a connection attempt, the kind of failure with the host key seen. It is written before the
//   result is sent; the later steps of a failed publish fail with "not connected" as their own.
// - A publish's connection attempt begins afresh: a half-open session that an earlier failed
//   attempt left is dropped without a line, so that every try logs the lines of the first.
// - FTP_LIST sends each entry as it is read from the server; the listing is not held in memory.
//   A listing that fails part way (cut, over 64 KiB a line, 1,000,000 entries or 256 MiB) ends
//   with its cause line and result 0 after the entries already sent.
// - Connected test: the owner reads State() (atomic): HalfOpen from the moment a connection
//   attempt has created its session, Open once the login has succeeded; a failed attempt stays
//   HalfOpen. Both last until a successful FTP_DISCONNECT or the end of the loop (Closed).
//
// Messages, always sent synchronously (SendMessage) from the worker's thread, and only while the
// owner window exists (otherwise dropped, and the work goes on):
// - WM_FTP_BEGIN  wParam = code of the operation that starts; lParam = 0.
// - WM_FTP_NOTIFY wParam = a command code; lParam = 1 success, 0 failure: that operation has ended
//                 (exactly one per operation, always its last message).
// - WM_FTP_NOTIFY wParam = FTP_LOG; lParam = const std::string* (see FtpLogText): one complete log
//                 line, "Msg: " or "Err: " prefix, UTF-8, no time stamp.
// - WM_FTP_NOTIFY wParam = FTP_ENTRY; lParam = const CFtpFileFind* (see FtpEntryFind), positioned on
//                 one entry of an FTP_LIST listing: GetFileName(), GetLength() (bytes, 64-bit),
//                 GetLastWriteTime() (time_t, UTC), IsDirectory(), IsDots() ("." or "..").
// What lParam points to belongs to the worker and is valid only while the message is handled; the
// owner copies what it keeps. The owner's thread must never wait for the worker while the worker
// may still be sending to it.
//
// Lifetime: the running thread shares ownership of the object, so an owner may drop its reference
// at any time. A connection still open when the loop ends is closed silently by the worker's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/ConnectFailure.h"
#include "dns/DnsName.h"
#include "ftp/client/FtpFileFind.h"
#include "ftp/client/InternetSession.h"
#include "platform/net/NetCancel.h"
#include "platform/net/SshChannel.h"
#include "platform/store/LocalFile.h"
#include "platform/thread/Event.h"
#include "platform/thread/MessageWindow.h"
#include "platform/thread/WinThread.h"

namespace pelio {

// What a publish is for beside its page: the address filled in, and whether the page is the
// offline one (a withdrawal). Publishing to DNS has no page and uses these alone.
struct PublishAddress
{
    std::string address;
    bool withdraw = false;
};

namespace detail {
struct FtpParams; // a copy of the parameter fields, taken when an operation starts
struct FtpFileOp; // one row of the transfers' and file operations' table

// The arguments of one publish, shared by its three queued steps.
struct FtpPublish
{
    std::string server, user, password, remote;
    std::shared_ptr<LocalFile> file;
    PublishAddress address;
};

// A queued request: its code and, for a step of a publish, that publish.
struct FtpQueued
{
    std::int32_t code;
    std::shared_ptr<const FtpPublish> publish;
};
} // namespace detail

// What an operation that failed met (CFtpThread::LastFailure).
struct FtpFailure
{
    std::int32_t code = 0;                      // the operation; 0 while none has failed
    ConnectFailure kind = ConnectFailure::None; // for a connection attempt: what stopped it
    std::string cause;                          // "530 Login incorrect.", "Connection refused", ...
    SshHostKey hostKey;                         // for a host key failure: the key the server showed
    std::string mend; // what the server's answer says the user should mend (Japanese), where it says
};

constexpr UINT WM_FTP_BEGIN = WM_APP + 1;
constexpr UINT WM_FTP_NOTIFY = WM_APP + 2;

// Command codes (queued, and in wParam of both messages) and the two notification kinds that
// occur only in wParam of WM_FTP_NOTIFY.
enum FtpCode : std::int32_t
{
    FTP_CONNECT = 1,
    FTP_DISCONNECT = 2,
    FTP_SETDIR = 3,
    FTP_GET = 5,
    FTP_PUT = 6,
    FTP_DELETE = 7,
    FTP_RENAME = 8,
    FTP_RMDIR = 9,
    FTP_MKDIR = 10,
    FTP_LOG = 13,
    FTP_LIST = 15,
    FTP_ENTRY = 16,
};

// What lParam points to, for the owner's handler of WM_FTP_NOTIFY.
inline const std::string& FtpLogText(LPARAM lParam)
{
    return *reinterpret_cast<const std::string*>(lParam);
}
inline const CFtpFileFind& FtpEntryFind(LPARAM lParam)
{
    return *reinterpret_cast<const CFtpFileFind*>(lParam);
}

// The worker's connection as its owner may read it.
enum class FtpState
{
    Closed,   // no session
    HalfOpen, // a session without a logged-in connection: being attempted, or failed
    Open      // logged in
};

class CFtpThread : public CWinThread
{
public:
    CFtpThread();
    ~CFtpThread() override;

    // Requests (owner's thread). Fields written: Connect -> server, user, password; SetDir -> dir;
    // Download(remote, local) and Upload(local, remote) and Rename(old, new) -> from, to;
    // RemoveFile, RemoveDir, MakeDir -> target; List -> target (FTP_LIST lists m_strDir, the
    // directory of the last SetDir, never its own argument).
    void Connect(const std::string& server, const std::string& user, const std::string& password);
    void Disconnect();
    void SetDir(const std::string& path);
    void Download(const std::string& remote, const std::string& local);
    void Upload(const std::string& local, const std::string& remote);
    void RemoveFile(const std::string& name);
    void Rename(const std::string& oldName, const std::string& newName);
    void RemoveDir(const std::string& name);
    void MakeDir(const std::string& name);
    void List(const std::string& path = std::string());
    void Publish(const std::string& server, const std::string& user, const std::string& password,
                 const std::string& remote, std::shared_ptr<LocalFile> file, PublishAddress address = PublishAddress());

    // Drops every queued request that has not begun; a request that runs ends as usual.
    void DropQueued();

    // True while a queued request has not begun (the one that runs does not count).
    bool HasWaiting();

    // Copies m_strDir at once; queues nothing. Right after SetDir(p) it gives p; after a failed
    // FTP_SETDIR, the server's current directory.
    void GetDir(std::string& dir);

    // Signal m_evStop; none waits. Stop() and StopWithin() let the work go on, every step
    // started from then on bounded by one time-out or by `grace`; Abort() ends the operation in
    // progress and fails what is queued, at once (for an owner whose grace has run out).
    void Stop();
    void StopWithin(std::chrono::milliseconds grace);
    void Abort();

    // Sets m_strFtpMode under the worker's lock ("ACTIVE" exactly: active; anything else: passive).
    void SetFtpMode(const std::string& mode);

    // For the remote browser, where a user is there, set before CreateThread(): the first request
    // after the connection has died (the server's idle 421, a time-out) logs in again, once, with
    // the last successful connect's fields, before it runs; inside one connection a death still
    // fails every later step. The dead step itself logs the server's reply as its cause.
    void SetReconnectOnce(bool on) { m_reconnect = on; }

    // Test hook: the time-out of every later connection's network steps (30 s otherwise).
    void SetTimeoutForTesting(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Test hook, set before CreateThread(): runs on the worker's thread just before an operation's
    // call to the FTP client, with the operation's code; it may throw, as a failing allocation would.
    void SetOperationHookForTesting(std::function<void(std::int32_t code)> hook) { m_hook = std::move(hook); }

    // The connection's state (any thread).
    FtpState State() const { return m_state.load(); }

    // Over SFTP, the server's host key when the last connect failed because known_hosts does not
    // know it (any thread; empty otherwise): the browser may ask the user to trust it.
    SshHostKey UnknownHostKey();

    // The last operation that failed (any thread); see the contract above.
    FtpFailure LastFailure();

    // Connection mode; write it before CreateThread() or through SetFtpMode().
    std::string m_strFtpMode;

protected:
    bool InitInstance() override;

private:
    using Params = detail::FtpParams;
    using FileOp = detail::FtpFileOp;

    // A request: writes its fields and queues its code under the lock, then signals.
    template <class Write> void Queue(std::int32_t code, Write&& write)
    {
        {
            std::lock_guard lock(m_mutex);
            write();
            m_listCommand.push_back({code, nullptr});
        }
        m_evCommand.Set();
    }

    void Run(std::int32_t code, const Params& p);
    void OnConnect(const Params& p);
    void OnDisconnect();
    void OnSetDir(const Params& p);
    void OnList(const Params& p);
    void OnFileOp(const FileOp& op, const Params& p);
    // The steps of a publish to DNS.
    void OnNameConnect(const Params& p);
    void OnNameUpdate(const Params& p);
    void OnNameDisconnect();
    bool NameGuard(std::int32_t code);
    bool Guard(std::int32_t code);
    bool Reconnect();
    // A connection attempt that failed: its failure kept for the try, its lines and cause sent.
    void SendConnectFailed(const CInternetSession& session);
    void StoreDir(const std::string& dir);
    void CloseConnection();

    void EndInterrupted(std::int32_t code, const Params& p);
    void Hook(std::int32_t code);

    void SendLog(const std::string& text);
    void SendLog(const std::string& text, const std::string& name); // text, then "name" in quotes
    // The connection's notices of fallbacks it took, as log lines.
    void SendNotices();
    void SendCause(const std::string& cause); // "Err: " + cause, when there is one
    void Notify(WPARAM code, LPARAM result);
    void Begin(std::int32_t code);

    std::unique_ptr<CInternetSession> m_pSession;  // worker's thread only
    std::unique_ptr<CFtpConnection> m_pConnection; // worker's thread only
    std::unique_ptr<DnsName> m_pName;              // a publish to DNS; worker's thread only
    std::atomic<FtpState> m_state{FtpState::Closed};
    std::deque<detail::FtpQueued> m_listCommand; // the front one runs while m_frontRunning is set
    bool m_frontRunning = false;
    // The publish whose steps have begun, until its last step has run; its steps are never replaced.
    const detail::FtpPublish* m_begun = nullptr;
    AutoResetEvent m_evCommand;
    AutoResetEvent m_evStop;
    std::string m_strFtpServer;
    std::string m_strFtpUser;
    std::string m_strFtpPassword;
    std::string m_strTarget;
    std::string m_strFrom;
    std::string m_strTo;
    std::string m_strDir;
    std::string m_strLog; // the line being delivered; worker's thread only
    // The code of the operation that runs until it has sent its result, then 0; worker's thread only.
    std::int32_t m_unanswered = 0;
    std::function<void(std::int32_t)> m_hook;

    // What the operation that runs has met so far (worker's thread only), and what the last one
    // that failed met (under m_mutex).
    FtpFailure m_running;
    std::string m_runningFailureLine;
    FtpFailure m_lastFailure;

    SshHostKey m_unknownKey; // under m_mutex
    std::mutex m_mutex;      // guards the queue, the parameter fields and m_strFtpMode; held only to copy
    std::atomic<std::chrono::milliseconds> m_timeout{kFtpDefaultTimeout};
    std::shared_ptr<NetCancel> m_cancel = std::make_shared<NetCancel>(); // Stop(), StopWithin()
    bool m_reconnect = false;
    std::shared_ptr<const Params> m_lastConnect; // worker's thread only: the fields of the last login that worked
};

} // namespace pelio
