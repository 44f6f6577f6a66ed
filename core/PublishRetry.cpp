/*
 * Spaces out failed tries and judges each try from its steps' results. The caller keeps the
 * PublishTry between calls and must pass the results in the order they arise.
 */
#include "core/PublishRetry.h"

namespace pelio {

std::chrono::milliseconds RetryDelay(int failedTries, std::chrono::milliseconds base, std::chrono::milliseconds cap)
{
    std::chrono::milliseconds delay = base;
    // Doubling stops at the cap, so no count of tries can overflow it.
    for (int i = 1; i < failedTries && delay < cap; ++i)
        delay *= 2;
    // The last doubling can overshoot: seven failed tries reach 960 s, which the default cap
    // brings to 600 s.
    return delay < cap ? delay : cap;
}

TryEnd FollowPublishStep(PublishTry& current, PublishStep step, bool ok)
{
    switch (step) {
    case PublishStep::Connect:
        current = PublishTry{.begun = true, .failed = !ok};
        return TryEnd::None;
    case PublishStep::Delete:
        return TryEnd::None;
    case PublishStep::Upload:
        if (current.begun && !ok)
            current.failed = true;
        return TryEnd::None;
    case PublishStep::Disconnect:
        break;
    }
    if (!current.begun)
        return TryEnd::None;
    const TryEnd end = current.failed ? TryEnd::Failed : TryEnd::Succeeded;
    current = PublishTry{};
    return end;
}

} // namespace pelio
