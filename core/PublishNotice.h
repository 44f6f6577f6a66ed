// The desktop notifications of publishing: which one (if any) the end of a try gives, and the one
// of a failed withdrawal at exit. Pure functions, used by the main window; app/Notifier.h shows
// them.
//
// Rules (a run of failures is the failed tries in a row against the server):
// - the first failed try of a run tells its cause, with the server and the address it was for,
//   and what the user must mend when only the user can (a refused login: the user name or the
//   password, or what the server said to mend; a host key not trusted: the key with its
//   fingerprint; a provider's fatal answer: what it means to mend, and that nothing is tried
//   until the settings change), or that a provider in trouble is tried again after the longest
//   step; the tries after it tell nothing, unless that changes (a refused login after a
//   time-out, say);
// - the try that lands after a run tells that it landed (naming the address for a publish), in
//   place of the failure's notification;
// - otherwise a publish that lands with an address other than the one last landed in this run
//   names the new address;
// - a withdrawal at exit that failed says so.
// Each kind replaces the previous notification of its kind instead of piling up.
#pragma once

#include <optional>
#include <string>

#include "core/ConnectFailure.h"

namespace pelio {

enum class NoticeKind
{
    Address,   // a changed address was published
    Failure,   // publishing failed, or landed again after failing
    Withdrawal // the withdrawal at exit failed
};

struct Notice
{
    NoticeKind kind;
    std::string summary;
    std::string body;

    bool operator==(const Notice&) const = default;
};

struct TryFacts
{
    bool online = true;                            // the try put up the online page (false: the offline one)
    bool succeeded = false;                        // its page landed
    bool failingBefore = false;                    // the tries before it, against the same server, failed
    std::string address;                           // the address it published (online)
    std::string lastLanded;                        // the address of the last online page that landed in this run
    std::string cause;                             // its cause when it failed: the server's reply or the local reason
    std::string server;                            // the server as the user wrote it
    ConnectFailure failure = ConnectFailure::None; // what stopped its connection
    ConnectFailure failureBefore = ConnectFailure::None; // the same of the try before it, in a run
    std::string hostKey;                                 // "type SHA256:..." of a host key not trusted
    std::string mend; // what the server's answer says to mend, in Japanese (a dyndns2 fatal answer)
};

std::optional<Notice> NoticeAfterTry(const TryFacts& facts);

// The log line of a failed try: "Err: ", what failed (the server and the address), its cause and,
// where only the user can mend it, what to mend. One line, for the window and standard error.
std::string FailureLine(const TryFacts& facts);

Notice WithdrawalFailedNotice();

} // namespace pelio
