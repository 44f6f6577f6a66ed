/*
 * Keeps a cancelled flag, a cutoff time and a list of abort callbacks behind one mutex. Callbacks
 * run with that mutex held, so one that calls back into the same object would deadlock. Disarm()
 * takes the mutex too, so once it returns its callback is neither running nor able to start.
 */
#include "platform/net/NetCancel.h"

#include <sys/socket.h>

#include <algorithm>

namespace pelio {

void NetCancel::Cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (const auto& [token, abort] : m_aborts)
        abort();
}

// Registered callbacks stay armed for the next Cancel(). Only this lifts a cutoff, since
// SetCutoff() can just lower it.
void NetCancel::Reset()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
    m_cutoff = Clock::time_point::max();
}

bool NetCancel::IsCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void NetCancel::SetCutoff(Clock::time_point when)
{
    std::lock_guard lock(m_mutex);
    m_cutoff = std::min(m_cutoff, when);
}

NetCancel::Clock::time_point NetCancel::Bound(Clock::time_point deadline) const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled ? std::min(deadline, Clock::now()) : std::min(deadline, m_cutoff);
}

std::uint64_t NetCancel::Arm(std::function<void()> abort) const
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
        abort();
    // Tokens start at 1, which leaves 0 free to mean no registration in Watch.
    const std::uint64_t token = m_next++;
    m_aborts.emplace_back(token, std::move(abort));
    return token;
}

void NetCancel::Disarm(std::uint64_t token) const
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_aborts, [token](const auto& entry) { return entry.first == token; });
}

NetCancel::Watch::Watch(const NetCancel* cancel, int fd)
    : m_cancel(cancel), m_token(cancel && fd >= 0 ? cancel->Arm([fd] { ::shutdown(fd, SHUT_RDWR); }) : 0)
{
    if (m_token == 0)
        m_cancel = nullptr;
}

NetCancel::Watch& NetCancel::Watch::operator=(Watch&& other) noexcept
{
    if (this != &other) {
        // The old registration goes first, or a later Cancel() would still shut down the former
        // descriptor.
        Release();
        m_cancel = std::exchange(other.m_cancel, nullptr);
        m_token = std::exchange(other.m_token, 0);
    }
    return *this;
}

void NetCancel::Watch::Release()
{
    if (m_cancel)
        m_cancel->Disarm(m_token);
    m_cancel = nullptr;
    m_token = 0;
}

} // namespace pelio
