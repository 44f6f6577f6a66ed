// Trying a failed publish or unpublish again: how long to wait before each new try, and whether
// a try has failed, judged from the results of the publishing worker's steps. Pure functions,
// used by Publisher.
//
// The wait starts at the base (15 s) and doubles after every failed try, up to the cap
// (10 minutes): 15 s, 30 s, 1 min, 2 min, 4 min, 8 min, 10 min, 10 min, ...
//
// A try is the worker's connect, upload (the page's replacement) and disconnect of one publish.
// It fails when the connection or the upload fails; the result of the disconnection does not
// count. A disconnection before any connection (the worker closing a session left over from a
// failed try before it connects anew) belongs to no try.
#pragma once

#include <chrono>

namespace pelio {

inline constexpr std::chrono::milliseconds kRetryBaseDelay{15000};
inline constexpr std::chrono::milliseconds kRetryMaxDelay{600000};

// The wait after `failedTries` failed tries in a row (1 for the first), never above `cap`.
std::chrono::milliseconds RetryDelay(int failedTries, std::chrono::milliseconds base = kRetryBaseDelay,
                                     std::chrono::milliseconds cap = kRetryMaxDelay);

// The steps of a publish, as their results come back from the worker.
enum class PublishStep
{
    Connect,
    Delete,
    Upload,
    Disconnect
};

// What the results so far say about the try under way.
struct PublishTry
{
    bool begun = false;  // its connection's result has come
    bool failed = false; // the connection or the upload failed
};

enum class TryEnd
{
    None,      // the try goes on, or the result belongs to no try
    Succeeded, // the try is over and its page is on the server
    Failed     // the try is over and its page is not
};

// Takes the result of one step into `current`; on the disconnection that ends a try, says how it
// ended and starts `current` afresh.
TryEnd FollowPublishStep(PublishTry& current, PublishStep step, bool ok);

} // namespace pelio
