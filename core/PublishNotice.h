// The desktop notifications of publishing: which one (if any) the end of a try gives, and the one
// of a failed withdrawal at exit. Pure functions, used by the main window; app/Notifier.h shows
// them.
//
// Rules (a run of failures is the failed tries of one request in a row):
// - the first failed try of a run tells its cause; the tries after it tell nothing;
// - the try that lands after a run tells that it landed (naming the address for a publish), in
//   place of the failure's notification;
// - otherwise a publish that lands with an address other than the one last landed in this run
//   names the new address;
// - a withdrawal at exit that failed says so.
// Each kind replaces the previous notification of its kind instead of piling up.
#pragma once

#include <optional>
#include <string>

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
    bool online = true;         // the try put up the online page (false: the offline one)
    bool succeeded = false;     // its page landed
    bool failingBefore = false; // the tries before it, of the same request, failed
    std::string address;        // the address it published (online)
    std::string lastLanded;     // the address of the last online page that landed in this run
    std::string cause;          // its cause line, when it failed
};

std::optional<Notice> NoticeAfterTry(const TryFacts& facts);

Notice WithdrawalFailedNotice();

} // namespace pelio
