#include "ftp/FtpThread.h"
#include "ftp/client/DnsServerAddress.h"
#include "ftp/client/FtpText.h"
#include "ftp/client/PageReplace.h"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace pelio {

namespace detail {

struct FtpParams
{
    std::string server, user, password, target, from, to, dir, mode;
    std::shared_ptr<LocalFile> file; // a publish's upload reads this, not the path `from`
    bool publish = false;            // a step of a publish
    PublishAddress address;          // a publish's
};

// The transfers and file operations share one shape; each row gives its call and its lines. A
// line that ends in ": " (or " : ") is followed by the row's name in double quotes.
struct FtpFileOp
{
    std::int32_t code;
    const char* start;
    const char* success;
    const char* failure;
    std::string FtpParams::*name; // null: no line names a file
    bool (*call)(CFtpConnection& connection, const FtpParams& p);
};

} // namespace detail

namespace {

using detail::FtpFileOp;
using detail::FtpParams;

// A listing's entries go to the owner in batches of at most this many.
constexpr std::size_t kListBatch = 4096;

const char* const kNotConnected = "Err: まだ接続されていません";
const char* const kConnectFailed = "Err: 接続できませんでした";
const char* const kConnecting = "Msg: 接続中";
const char* const kConnected = "Msg: 接続しました";
const char* const kDisconnected = "Msg: 切断しました。";
// the FTP client's words for a server text it cannot read, for a DNS one too
const char* const kInvalidServer = "invalid server name";

const FtpFileOp kFileOps[] = {
    {FTP_GET, "Msg: ダウンロードします。", "Msg: ダウンロードに成功しました。", "Err: ダウンロードに失敗しました。",
     nullptr, [](CFtpConnection& c, const FtpParams& p) { return c.GetFile(p.from, p.to); }},
    {FTP_PUT, "Msg: アップロードします。",
     "Msg: アップロードに成功しました。: ", "Err: アップロードに失敗しました。: ", &FtpParams::to,
     [](CFtpConnection& c, const FtpParams& p) {
         // a publish's page replaces the one there; the browser's upload is a plain STOR
         return p.file ? PageReplace(c).Replace(p.file->Descriptor(), p.to) : c.PutFile(p.from, p.to);
     }},
    {FTP_DELETE, "Msg: ファイルを削除します。 : ", "Msg: ファイルを削除しました。: ",
     "Err: ファイルを削除できませんでした。: ", &FtpParams::target,
     [](CFtpConnection& c, const FtpParams& p) { return c.Remove(p.target); }},
    {FTP_RENAME, "Msg: ファイル名を変更します。: ", "Msg: ファイル名を変更しました。: ",
     "Err: ファイル名を変更できませんでした。: ", &FtpParams::to,
     [](CFtpConnection& c, const FtpParams& p) { return c.Rename(p.from, p.to); }},
    {FTP_RMDIR, "Msg: ディレクトリを削除します。 : ", "Msg: ディレクトリを削除しました。 : ",
     "Err: ディレクトリを削除することができませんでした。 : ", &FtpParams::target,
     [](CFtpConnection& c, const FtpParams& p) { return c.RemoveDirectory(p.target); }},
    {FTP_MKDIR, "Msg: ディレクトリを作成します。 : ", "Msg: ディレクトリを作成しました。 : ",
     "Err: ディレクトリを作成することができませんでした。 : ", &FtpParams::target,
     [](CFtpConnection& c, const FtpParams& p) { return c.CreateDirectory(p.target); }},
};

const FtpFileOp& PutRow()
{
    return *std::find_if(std::begin(kFileOps), std::end(kFileOps),
                         [](const FtpFileOp& op) { return op.code == FTP_PUT; });
}

// A step of a publish that goes to DNS rather than to a file server.
bool ToDns(const FtpParams& p)
{
    return p.publish && DnsSchemeOf(p.server) != DnsScheme::None;
}

bool EndsWithColon(std::string_view text)
{
    return text.size() >= 2 && text.substr(text.size() - 2) == ": ";
}

// A failure line as a cause: "Err: 接続できませんでした" gives "接続できませんでした".
std::string WithoutErrorMark(std::string_view line)
{
    if (line.starts_with("Err:"))
        line.remove_prefix(4);
    if (line.starts_with(' '))
        line.remove_prefix(1);
    return std::string(line);
}

} // namespace

CFtpThread::CFtpThread() = default;

CFtpThread::~CFtpThread()
{
    m_pConnection.reset();
    m_pSession.reset();
}

// --- requests, on the owner's thread ---------------------------------------------------------

void CFtpThread::Connect(const std::string& server, const std::string& user, const std::string& password)
{
    Queue(FTP_CONNECT, [&] {
        m_strFtpServer = server;
        m_strFtpUser = user;
        m_strFtpPassword = password;
    });
}

void CFtpThread::Disconnect()
{
    Queue(FTP_DISCONNECT, [] {});
}

void CFtpThread::SetDir(const std::string& path)
{
    Queue(FTP_SETDIR, [&] { m_strDir = path; });
}

void CFtpThread::Download(const std::string& remote, const std::string& local)
{
    Queue(FTP_GET, [&] {
        m_strFrom = remote;
        m_strTo = local;
    });
}

void CFtpThread::Upload(const std::string& local, const std::string& remote)
{
    Queue(FTP_PUT, [&] {
        m_strFrom = local;
        m_strTo = remote;
    });
}

void CFtpThread::RemoveFile(const std::string& name)
{
    Queue(FTP_DELETE, [&] { m_strTarget = name; });
}

void CFtpThread::Rename(const std::string& oldName, const std::string& newName)
{
    Queue(FTP_RENAME, [&] {
        m_strFrom = oldName;
        m_strTo = newName;
    });
}

void CFtpThread::RemoveDir(const std::string& name)
{
    Queue(FTP_RMDIR, [&] { m_strTarget = name; });
}

void CFtpThread::MakeDir(const std::string& name)
{
    Queue(FTP_MKDIR, [&] { m_strTarget = name; });
}

void CFtpThread::List(const std::string& path)
{
    Queue(FTP_LIST, [&] { m_strTarget = path; });
}

void CFtpThread::Publish(const std::string& server, const std::string& user, const std::string& password,
                         const std::string& remote, std::shared_ptr<LocalFile> file, PublishAddress address)
{
    auto publish = std::make_shared<const detail::FtpPublish>(
        detail::FtpPublish{server, user, password, remote, std::move(file), std::move(address)});
    {
        std::lock_guard lock(m_mutex);
        // A publish that has not begun is replaced; the steps of the one under way stay.
        std::erase_if(m_listCommand, [&](const detail::FtpQueued& queued) {
            return queued.publish && queued.publish.get() != m_begun;
        });
        for (std::int32_t code : {FTP_CONNECT, FTP_PUT, FTP_DISCONNECT})
            m_listCommand.push_back({code, publish});
    }
    m_evCommand.Set();
}

void CFtpThread::DropQueued()
{
    std::lock_guard lock(m_mutex);
    m_listCommand.erase(m_listCommand.begin() + (m_frontRunning && !m_listCommand.empty() ? 1 : 0),
                        m_listCommand.end());
}

bool CFtpThread::HasWaiting()
{
    std::lock_guard lock(m_mutex);
    return m_listCommand.size() > (m_frontRunning ? 1u : 0u);
}

void CFtpThread::GetDir(std::string& dir)
{
    std::lock_guard lock(m_mutex);
    dir = m_strDir;
}

void CFtpThread::Stop()
{
    StopWithin(m_timeout.load());
}

void CFtpThread::StopWithin(std::chrono::milliseconds grace)
{
    m_cancel->SetCutoff(std::chrono::steady_clock::now() + grace);
    m_evStop.Set();
}

void CFtpThread::Abort()
{
    m_cancel->Cancel(); // the step in flight ends at once: its sockets are shut down
    m_evStop.Set();
}

SshHostKey CFtpThread::UnknownHostKey()
{
    std::lock_guard lock(m_mutex);
    return m_unknownKey;
}

FtpFailure CFtpThread::LastFailure()
{
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

void CFtpThread::SetFtpMode(const std::string& mode)
{
    std::lock_guard lock(m_mutex);
    m_strFtpMode = mode;
}

// --- the command loop, on the worker's thread --------------------------------------------------

bool CFtpThread::InitInstance()
{
    for (;;) {
        bool empty = false;
        {
            std::lock_guard lock(m_mutex);
            empty = m_listCommand.empty();
        }
        // The stop event is looked at only when the queue is empty, so queued requests always run.
        if (empty && WaitAny({&m_evCommand, &m_evStop}, INFINITE) != WAIT_OBJECT_0)
            break; // stopped (or the wait failed)
        std::int32_t code = 0;
        Params p;
        {
            std::lock_guard lock(m_mutex);
            if (m_listCommand.empty())
                continue; // a signal without a request: wait again
            const detail::FtpQueued& front = m_listCommand.front();
            code = front.code;
            if (const detail::FtpPublish* publish = front.publish.get()) {
                p = Params{publish->server, publish->user, publish->password, publish->remote, std::string(),
                           publish->remote, m_strDir,      m_strFtpMode,      publish->file,   true,
                           publish->address};
            } else {
                p = Params{m_strFtpServer, m_strFtpUser, m_strFtpPassword, m_strTarget, m_strFrom,       m_strTo,
                           m_strDir,       m_strFtpMode, nullptr,          false,       PublishAddress()};
            }
            m_frontRunning = true;
            m_begun = front.publish.get();
        }
        m_unanswered = code;
        try {
            Run(code, p);
        } catch (...) {
            // out of memory or the like: the operation still ends with its failure line and result
            EndInterrupted(code, p);
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_listCommand.front().code == FTP_DISCONNECT)
                m_begun = nullptr; // the last step of a publish: it is over
            m_listCommand.pop_front();
            m_frontRunning = false;
        }
        m_evCommand.Reset();
    }
    CloseConnection();
    return true;
}

void CFtpThread::Run(std::int32_t code, const Params& p)
{
    if (ToDns(p)) {
        switch (code) {
        case FTP_CONNECT:
            return OnNameConnect(p);
        case FTP_PUT:
            return OnNameUpdate(p);
        case FTP_DISCONNECT:
            return OnNameDisconnect();
        default:
            return;
        }
    }
    switch (code) {
    case FTP_CONNECT:
        return OnConnect(p);
    case FTP_DISCONNECT:
        return OnDisconnect();
    case FTP_SETDIR:
        return OnSetDir(p);
    case FTP_LIST:
        return OnList(p);
    default:
        for (const FileOp& op : kFileOps)
            if (op.code == code)
                return OnFileOp(op, p);
    }
}

void CFtpThread::EndInterrupted(std::int32_t code, const Params& p)
{
    if (m_unanswered != code)
        return; // its result has gone out
    try {
        if (code == FTP_CONNECT)
            SendLog(kConnectFailed);
        for (const FileOp& op : kFileOps)
            if (op.code == code) {
                if (ToDns(p) && op.code == FTP_PUT)
                    SendLog(op.failure, m_pName ? m_pName->Name() : std::string());
                else if (op.name)
                    SendLog(op.failure, p.*op.name);
                else
                    SendLog(op.failure);
            }
    } catch (...) {
        // no memory even for the line: the result still goes out
    }
    Notify(static_cast<WPARAM>(code), 0);
}

void CFtpThread::CloseConnection()
{
    if (m_pConnection)
        m_pConnection->Close();
    m_pConnection.reset();
    m_pSession.reset();
    m_pName.reset();
    m_state = FtpState::Closed;
}

// --- the operations -------------------------------------------------------------------------

bool CFtpThread::Guard(std::int32_t code)
{
    if (m_pSession && m_pConnection) {
        if (m_pConnection->IsAlive() || !m_reconnect || !m_lastConnect || code == FTP_DISCONNECT || Reconnect())
            return true;
        Notify(static_cast<WPARAM>(code), 0); // the new login's lines said why
        return false;
    }
    SendLog(kNotConnected);
    Notify(static_cast<WPARAM>(code), 0);
    return false;
}

void CFtpThread::SendConnectFailed(const CInternetSession& session)
{
    m_running.kind = session.GetFailure();
    m_running.hostKey = session.GetHostKey();
    SendLog(kConnectFailed);
    SendCause(session.GetLastError());
}

bool CFtpThread::Reconnect()
{
    const Params& p = *m_lastConnect;
    SendLog(kConnecting);
    auto session = std::make_unique<CInternetSession>("Pelio", m_timeout.load());
    session->SetCancel(m_cancel);
    std::unique_ptr<CFtpConnection> connection =
        session->GetFtpConnection(p.server, p.user, p.password, p.mode != "ACTIVE");
    if (!connection) {
        SendConnectFailed(*session);
        return false;
    }
    m_pConnection = std::move(connection);
    m_pSession = std::move(session);
    SendLog(kConnected);
    return true;
}

void CFtpThread::OnConnect(const Params& p)
{
    if (m_pSession && m_pConnection) {
        SendLog("Err: すでに接続されています。");
        Notify(FTP_CONNECT, 0);
        return;
    }
    if (p.publish && m_pName) {
        m_pName.reset(); // the failed attempt of an earlier try to DNS
        m_state = FtpState::Closed;
    }
    if (m_pSession && p.publish) {
        m_pSession.reset(); // the failed attempt of an earlier try: this try logs only its own lines
        m_state = FtpState::Closed;
    } else if (m_pSession) {
        OnDisconnect(); // half open: refused by its guard, and said so, before the new attempt
    }
    SendLog(kConnecting);
    Begin(FTP_CONNECT);
    auto session = std::make_unique<CInternetSession>("Pelio", m_timeout.load());
    session->SetCancel(m_cancel);
    m_pSession = std::move(session);
    m_state = FtpState::HalfOpen; // the session exists from here on, even if the login fails
    CInternetSession* fresh = m_pSession.get();
    const bool passive = p.mode != "ACTIVE";
    Hook(FTP_CONNECT);
    m_pConnection = fresh->GetFtpConnection(p.server, p.user, p.password, passive);
    {
        std::lock_guard lock(m_mutex);
        m_unknownKey = fresh->GetHostKey().verdict == SshHostKey::Verdict::Unknown ? fresh->GetHostKey() : SshHostKey{};
    }
    if (!m_pConnection) {
        SendConnectFailed(*fresh);
        Notify(FTP_CONNECT, 0);
        return;
    }
    m_state = FtpState::Open;
    m_lastConnect = std::make_shared<const Params>(p);
    SendLog(kConnected);
    Notify(FTP_CONNECT, 1);
}

void CFtpThread::OnDisconnect()
{
    if (!Guard(FTP_DISCONNECT))
        return;
    m_pConnection->Close();
    SendLog(kDisconnected);
    m_pConnection.reset();
    m_pSession.reset();
    m_state = FtpState::Closed;
    Notify(FTP_DISCONNECT, 1);
}

void CFtpThread::StoreDir(const std::string& dir)
{
    std::lock_guard lock(m_mutex);
    m_strDir = dir;
}

void CFtpThread::OnSetDir(const Params& p)
{
    if (!Guard(FTP_SETDIR))
        return;
    const char* const notDirectory = "Err: 指定されたパスはディレクトリではありません。: ";
    if (!IsSafeFtpText(p.dir)) {
        // CR, LF or NUL would end the command early and smuggle in another: nothing is sent.
        SendLog(notDirectory, p.dir);
        Notify(FTP_SETDIR, 0);
        return;
    }
    if (!m_pConnection->SetCurrentDirectory(p.dir)) {
        if (m_reconnect && !m_pConnection->IsAlive()) {
            // in the browser, a connection that ended (the server's idle 421) is no fault of the
            // folder: its cause is shown, and the path asked for stays the one a later listing
            // (which logs in again) goes to
            SendCause(m_pConnection->GetLastReply());
            Notify(FTP_SETDIR, 0);
            return;
        }
        SendLog(notDirectory, p.dir);
        std::string current; // empty when even the read-back fails
        m_pConnection->GetCurrentDirectory(current);
        StoreDir(current);
        SendLog("Msg: ディレクトリとして設定しました。: ", current);
    }
    Notify(FTP_SETDIR, 1);
}

void CFtpThread::OnList(const Params& p)
{
    if (!Guard(FTP_LIST))
        return;
    CFtpFileFind find(*m_pConnection);
    SendLog("Msg: ディレクトリ検索中: ", p.dir);
    Begin(FTP_LIST);
    Hook(FTP_LIST);
    // Entries go to the owner as they are read, in batches: the entries parsed from what has been
    // received, at most kListBatch, in one hand-off to the owner's thread, each still its own
    // FTP_ENTRY message; none is kept back while the worker waits for the server. Two banks of
    // entries take turns: the owner takes in one while the worker reads into the other, and a
    // bank is filled again only once the owner is done with it. A listing that fails part way
    // (cut, or beyond its limits) ends with its cause and result 0 after the entries already read.
    // A bank's finders are made as its batches first need them and stay where they are; each
    // batch overwrites the last one's entries in place.
    struct Bank
    {
        std::deque<CFtpFileFind> finds;
        std::vector<LPARAM> lParams;
    };
    std::array<Bank, 2> banks;
    std::size_t filling = 0;
    PendingSend handedOver; // the other bank's, while the owner takes it in
    const bool any = find.FindFile(p.dir);
    bool more = any;
    while (more) {
        more = find.FindNextFile();
        Bank& bank = banks[filling];
        const std::size_t at = bank.lParams.size();
        CFtpFileFind& slot = at < bank.finds.size() ? bank.finds[at] : bank.finds.emplace_back(*m_pConnection);
        slot.PositionOn(find.GetEntry());
        bank.lParams.push_back(reinterpret_cast<LPARAM>(static_cast<const CFtpFileFind*>(&slot)));
        if (bank.lParams.size() == kListBatch || !more || find.NextNeedsRead()) {
            handedOver.Wait(); // the other bank is free again
            handedOver = BeginSendMessages(m_pMainWnd, WM_FTP_NOTIFY, FTP_ENTRY, bank.lParams);
            filling ^= 1;
            banks[filling].lParams.clear();
        }
    }
    handedOver.Wait();
    if (!find.Succeeded())
        SendCause(m_pConnection->GetLastReply());
    SendNotices();
    if (!any || !find.Succeeded()) {
        Notify(FTP_LIST, 0);
        return;
    }
    find.Close();
    SendLog("Msg: ディレクトリ検索終了");
    Notify(FTP_LIST, 1);
}

void CFtpThread::OnFileOp(const FileOp& op, const Params& p)
{
    if (!Guard(op.code))
        return;
    const std::string name = op.name ? p.*op.name : std::string();
    const auto log = [&](const char* text) {
        if (EndsWithColon(text))
            SendLog(text, name);
        else
            SendLog(text);
    };
    log(op.start);
    Begin(op.code);
    Hook(op.code);
    const bool ok = op.call(*m_pConnection, p);
    log(ok ? op.success : op.failure);
    if (!ok && (op.code == FTP_GET || op.code == FTP_PUT || (m_reconnect && !m_pConnection->IsAlive())))
        SendCause(m_pConnection->GetLastReply());
    SendNotices();
    Notify(static_cast<WPARAM>(op.code), ok ? 1 : 0);
}

// --- a publish to DNS --------------------------------------------------------------------------

bool CFtpThread::NameGuard(std::int32_t code)
{
    if (m_pName && m_state == FtpState::Open)
        return true;
    SendLog(kNotConnected);
    Notify(static_cast<WPARAM>(code), 0);
    return false;
}

void CFtpThread::OnNameConnect(const Params& p)
{
    if ((m_pName && m_state == FtpState::Open) || (m_pSession && m_pConnection)) {
        SendLog("Err: すでに接続されています。");
        Notify(FTP_CONNECT, 0);
        return;
    }
    // What an earlier try's failed attempt left, of either kind: this try logs only its own lines.
    m_pName.reset();
    m_pSession.reset();
    SendLog(kConnecting);
    Begin(FTP_CONNECT);
    m_state = FtpState::HalfOpen;
    Hook(FTP_CONNECT);
    m_pName = DnsName::Open(p.server, p.user, p.password, m_cancel.get());
    if (!m_pName || !m_pName->Connect(m_timeout.load())) {
        m_running.kind = m_pName ? m_pName->Failure().kind : ConnectFailure::Network;
        m_running.mend = m_pName ? m_pName->Failure().mend : std::string();
        SendLog(kConnectFailed);
        SendCause(m_pName ? m_pName->Failure().cause : kInvalidServer);
        Notify(FTP_CONNECT, 0);
        return;
    }
    m_state = FtpState::Open;
    SendLog(kConnected);
    Notify(FTP_CONNECT, 1);
}

void CFtpThread::OnNameUpdate(const Params& p)
{
    if (!NameGuard(FTP_PUT))
        return;
    const FileOp& row = PutRow();
    SendLog(row.start);
    Begin(FTP_PUT);
    Hook(FTP_PUT);
    const bool ok = p.address.withdraw ? m_pName->Withdraw(p.address.address, m_timeout.load())
                                       : m_pName->Publish(p.address.address, m_timeout.load());
    SendLog(ok ? row.success : row.failure, m_pName->Name());
    if (!ok) {
        m_running.kind = m_pName->Failure().kind;
        m_running.mend = m_pName->Failure().mend;
        SendCause(m_pName->Failure().cause);
    }
    Notify(FTP_PUT, ok ? 1 : 0);
}

void CFtpThread::OnNameDisconnect()
{
    if (!NameGuard(FTP_DISCONNECT))
        return;
    m_pName.reset();
    SendLog(kDisconnected);
    m_state = FtpState::Closed;
    Notify(FTP_DISCONNECT, 1);
}

// --- messages to the owner --------------------------------------------------------------------

void CFtpThread::SendLog(const std::string& text)
{
    if (m_runningFailureLine.empty() && text.starts_with("Err"))
        m_runningFailureLine = text;
    m_strLog = text;
    NotifyOwner(WM_FTP_NOTIFY, FTP_LOG, reinterpret_cast<LPARAM>(&m_strLog)); // a line ends no operation
}

void CFtpThread::SendLog(const std::string& text, const std::string& name)
{
    SendLog(text + "\"" + name + "\"");
}

void CFtpThread::SendNotices()
{
    for (const std::string& line : m_pConnection->TakeNotices())
        SendLog(line);
}

void CFtpThread::SendCause(const std::string& cause)
{
    if (cause.empty())
        return;
    if (m_running.cause.empty())
        m_running.cause = cause;
    SendLog("Err: " + cause);
}

void CFtpThread::Hook(std::int32_t code)
{
    if (m_hook)
        m_hook(code);
}

void CFtpThread::Notify(WPARAM code, LPARAM result)
{
    if (code == static_cast<WPARAM>(m_unanswered))
        m_unanswered = 0; // not the refused FTP_DISCONNECT that a connection attempt may send first
    // A result ends what its operation met: a failure is kept for the owner to read meanwhile.
    FtpFailure met = std::exchange(m_running, FtpFailure{});
    const std::string failureLine = std::exchange(m_runningFailureLine, std::string());
    if (result == 0) {
        met.code = static_cast<std::int32_t>(code);
        if (met.cause.empty())
            met.cause = WithoutErrorMark(failureLine);
        std::lock_guard lock(m_mutex);
        m_lastFailure = std::move(met);
    }
    NotifyOwner(WM_FTP_NOTIFY, code, result);
}

void CFtpThread::Begin(std::int32_t code)
{
    NotifyOwner(WM_FTP_BEGIN, static_cast<WPARAM>(code), 0);
}

} // namespace pelio
