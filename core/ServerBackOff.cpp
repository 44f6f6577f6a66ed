/*
 * Counts the failed tries of a run and turns that count, or the failure's kind, into the next
 * wait.
 */
#include "core/ServerBackOff.h"

#include <climits>

namespace pelio {

std::chrono::milliseconds ServerBackOff::Failed(ConnectFailure failure, std::chrono::milliseconds base,
                                                std::chrono::milliseconds cap)
{
    // The count stops at INT_MAX, because overflowing a signed int is undefined.
    if (m_failedTries < INT_MAX)
        ++m_failedTries;
    m_lastFailure = failure;
    return WaitsTheLongestStep(failure) ? cap : RetryDelay(m_failedTries, base, cap);
}

bool ServerBackOff::TakeBringForward()
{
    if (!m_mayBringForward || WaitsTheLongestStep(m_lastFailure))
        return false;
    m_mayBringForward = false;
    return true;
}

} // namespace pelio
