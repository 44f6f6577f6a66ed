// The control connection of an FTP session and the protocol steps on it: one command and its
// reply under one deadline, the data connections of a transfer in either mode, TLS, FEAT. Shared
// by the session that logs in (CInternetSession), the connection's calls (CFtpConnection) and the
// listing (CFtpFileFind); the promises they keep are in FtpConnection.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/client/DataLink.h"
#include "ftp/client/FtpLimits.h"
#include "ftp/client/FtpText.h"
#include "ftp/protocol/FtpReply.h"
#include "platform/net/NetCancel.h"
#include "platform/net/Socket.h"
#include "platform/net/TlsChannel.h"

namespace pelio {

inline bool IsPreliminary(const std::optional<FtpReply>& reply)
{
    return reply && reply->code / 100 == 1;
}
inline bool IsCompletion(const std::optional<FtpReply>& reply)
{
    return reply && reply->code / 100 == 2;
}
// The data commands that send a file to the server.
inline bool IsUploadCommand(std::string_view command)
{
    return command == "STOR" || command == "APPE" || command == "STOU";
}

struct FtpControl
{
    FtpControl(socket_io::Fd control, std::chrono::milliseconds timeoutValue, std::shared_ptr<const NetCancel> cancelOf,
               bool passiveMode);

    socket_io::Fd fd;
    std::unique_ptr<TlsChannel> tls; // after AUTH TLS: the control connection's channel on `fd`
    socket_io::Address peer;         // the server: the only host a data connection may go to or come from
    socket_io::Address local;        // the address an active data connection listens on
    std::chrono::milliseconds timeout;
    std::shared_ptr<const NetCancel> cancel; // may be null
    NetCancel::Watch controlWatch;           // its Cancel() shuts the control connection down
    bool passive;
    bool dead = false;                   // no more commands: closed, timed out, out of step, or 421
    bool epsvRefused = false;            // the server answered EPSV with a refusal: PASV from then on
    bool eprtRefused = false;            // the same for EPRT and PORT
    std::optional<FtpFeatures> features; // what FEAT said, asked once (none offered when refused)
    int refusedCode = 0;                 // the reply code with which the server refused the last data command itself
    std::string pending;                 // bytes read past the last reply
    std::string currentDir;              // the server's current folder where known (an absolute path)
    FtpReplyReader reader;
    std::string cause;     // why the last call failed, one line
    std::string deadCause; // why the connection died; the cause of every later call
    // Log lines ("Msg: " and the text) on how the connection works around its server, such as a
    // fall-back to another transfer mode, oldest first: the connection's owner logs and clears them.
    std::vector<std::string> notices;

    // The deadline of a step that starts now: one time-out, never past the cancel's cutoff, and
    // now once cancelled.
    socket_io::Clock::time_point Deadline() const;

    // False, with the cause of the connection's end as this call's cause, once it is dead.
    bool Usable();

    // The control connection can no longer be trusted to be in step: every later call fails.
    void MarkDead(std::string reason);

    // One complete reply by `deadline`; nothing when the connection ended, the time ran out, or
    // what came is no reply or too long.
    std::optional<FtpReply> ReadOne(socket_io::Clock::time_point deadline, std::string& reason);

    // The one command path: sends `command` with `arg` (nothing to send when `command` is empty:
    // the greeting, or the reply that ends a transfer) and reads its reply under one deadline.
    // Preliminary 1xx replies are passed over, at most kFtpMaxPreliminary of them, unless
    // `preliminary` asks for the first one (a transfer's start). A 421 reply or no reply leaves
    // the connection dead. The reply's last line becomes the cause of a failure.
    std::optional<FtpReply> Exchange(std::string_view command, std::string_view arg = {}, bool preliminary = false);

    // Sends one command line by `deadline`, nothing read; the connection dies when it cannot go.
    bool SendLine(std::string_view command, std::string_view arg, socket_io::Clock::time_point deadline);

    // One command; true on a 2xx reply (or, with `intermediate`, a 3xx one).
    bool Command(std::string_view command, const std::string& arg, bool intermediate = false);

    // Bytes waiting before a command is sent answer nothing we asked: a stray reply, or the
    // server's farewell (421). Either leaves the connection dead (replies would be read one
    // command late from then on); true when nothing is waiting.
    bool InStep();

    // Reads, without waiting, what the server sent that no command waits for: false when it sent
    // nothing for us; true with the reply, or with none when what came is no reply or the
    // connection ended (`reason` says which).
    bool TakeUnasked(std::optional<FtpReply>& reply, std::string& reason);

    // The passive data connection: EPSV unless the server refused it for good (5xx), else PASV
    // (IPv4 only). Where EPSV gets any other answer than 229 or its port cannot be reached, PASV is
    // tried once for this command. An EPSV that timed out or whose port could not be connected is
    // not asked of that server (address and port) again in this process: PASV from then on, with
    // one notice. The address a PASV reply names is not used.
    socket_io::Fd PassiveConnect();
    socket_io::Fd ConnectToPort(std::uint16_t port);
    // Forgets the servers whose EPSV failed, for tests that reuse a port.
    static void ForgetEpsvFailuresForTesting();

    // Announces the active data connection's address: EPRT unless the server refused it once,
    // else PORT (IPv4 only).
    bool ActivePort(const socket_io::Address& listening);

    // Opens the data connection of `command`, takes the reply that starts the transfer and, on a
    // TLS control connection, makes the data connection's TLS handshake. A closed link when there
    // is none; the control connection stays in step unless dead.
    DataLink OpenData(std::string_view command, const std::string& arg);

    // Sends the data command and takes its preliminary reply; a refusal's code into refusedCode.
    bool StartData(std::string_view command, const std::string& arg);

    // The socket of OpenData(), connected in passive mode or accepted in active mode. An active
    // data connection that cannot be made (EPRT and PORT refused, a 425, no connection from the
    // server in time) is made in passive mode instead, once for this command, with a notice.
    socket_io::Fd OpenDataSocket(std::string_view command, const std::string& arg);
    socket_io::Fd PassiveDataSocket(std::string_view command, const std::string& arg);
    // The active try; `fallBack` tells that it failed in a way passive mode may mend, the control
    // connection in step.
    socket_io::Fd ActiveDataSocket(std::string_view command, const std::string& arg, bool& fallBack);

    // The server's connection to `listener`, by `deadline`; a refusal on the control connection
    // (425) ends the wait at once with the reply as the cause (`fallBack` set for a 425), and a
    // failing accept with its reason. When the time runs out, the transfer is aborted (ABOR) to
    // bring the control connection back in step, and `fallBack` is set where it is.
    socket_io::Fd AcceptData(const socket_io::Fd& listener, socket_io::Clock::time_point deadline, bool& fallBack);

    // ABOR, then NOOP, taking every reply up to the NOOP's: the transfer's own end (426, 451,
    // 226) and the ABOR's (225, 226), however many of them the server sends. True with the control
    // connection in step again; false, and the connection dead, when they do not come in time.
    bool AbortTransfer();

    // Ends an upload that failed on this side: the data connection is reset (DataLink::Abort)
    // and the transfer aborted on the control connection, so that the server keeps no part of the
    // file as if it were whole. Always false; the cause stays the one this side failed with.
    bool AbortUpload(DataLink& data);

    // Until the upload on `data` ends (FinishUpload), a cancel resets its connection before the
    // link's watch shuts it down, which would end it with a FIN as if the file were whole. The
    // token to give FinishUpload; 0 without a cancel.
    std::uint64_t ResetOnCancel(DataLink& data);
    // Ends the upload on `data`: FinishData() when this side went well, else AbortUpload().
    bool FinishUpload(DataLink& data, bool sideOk, std::uint64_t resetToken);

    // Ends a transfer: closes the data connection (which ends an upload) and reads the reply that
    // ends the transfer, under a deadline of its own; `sideOk` tells whether this side went well.
    bool FinishData(DataLink& data, bool sideOk);

    // Runs one data transfer: `transfer` moves the bytes and tells whether its own side went well
    // (setting `cause` when not); the server's closing reply must be positive too. An upload that
    // failed on this side is aborted (AbortUpload), never ended.
    template <class Transfer> bool DataCommand(std::string_view command, const std::string& arg, Transfer&& transfer)
    {
        if (!IsSafeFtpText(arg)) {
            cause = "name with a line break";
            return false;
        }
        refusedCode = 0;
        DataLink data = OpenData(command, arg);
        if (!data.IsOpen())
            return false;
        const bool upload = IsUploadCommand(command);
        std::uint64_t resetToken = 0;
        bool ok = false;
        try {
            resetToken = upload ? ResetOnCancel(data) : 0;
            ok = transfer(data);
        } catch (...) {
            cause = "out of memory";
            ok = false;
        }
        return upload ? FinishUpload(data, ok, resetToken) : FinishData(data, ok);
    }

    // AUTH TLS, the handshake for `host` and data protection (PBSZ 0, PROT P); false, with the
    // cause, when the server refuses any of it or the handshake or the certificate fails.
    bool StartTls(const std::string& host);

    // What FEAT offers, asked once a connection; nothing when the connection died asking.
    std::optional<FtpFeatures> Features();
    bool QueryMlsd();

    // Uploads the file open at `file` from its start to `remote` (STOR), binary; pread leaves the
    // descriptor's offset alone, so the same copy can be uploaded again. `sent` counts the bytes.
    // The upload counts only when the data connection ended cleanly (DataLink::EndUpload) and
    // the server's closing reply is positive; one that fails on this side (a time-out, a read
    // error, the cancel) is aborted (AbortUpload). Where the server refuses the STOR itself,
    // refusedCode holds its reply code (0 otherwise).
    bool PutDescriptor(int file, const std::string& remote, std::uint64_t* sent = nullptr);
};

} // namespace pelio
