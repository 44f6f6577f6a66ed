// NetCancel: the one way another thread ends a worker's network work, the FTP sessions', the mail
// lookup's and the HTTPS lookup's alike. Every wait of theirs watches it:
// - Cancel() ends the work at once: each socket that is being watched (Watch) is shut down from
//   the cancelling thread, so a connect, handshake, send or receive in progress ends, and a name
//   lookup in flight is abandoned; from then on every call given it fails at once, until Reset().
// - SetCutoff() bounds the work instead: every step that starts afterwards ends by that moment,
//   as Bound() gives it (the earliest cutoff holds).
// All of it may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace pelio {

class NetCancel
{
public:
    using Clock = std::chrono::steady_clock;

    void Cancel();
    void Reset();
    bool IsCancelled() const;

    void SetCutoff(Clock::time_point when);
    // `deadline`, never past the cutoff, and now once cancelled.
    Clock::time_point Bound(Clock::time_point deadline) const;

    // `abort` runs on Cancel(), or at once when already cancelled, until Disarm(token).
    std::uint64_t Arm(std::function<void()> abort) const;
    void Disarm(std::uint64_t token) const;

    // While it lives, a Cancel() shuts `fd` down (at once when it has come already). It must end
    // before the socket closes, so that no cancel meets a reused descriptor.
    class Watch
    {
    public:
        Watch() = default;
        Watch(const NetCancel* cancel, int fd);
        ~Watch() { Release(); }
        Watch(Watch&& other) noexcept { *this = std::move(other); }
        Watch& operator=(Watch&& other) noexcept;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        void Release();

    private:
        const NetCancel* m_cancel = nullptr;
        std::uint64_t m_token = 0;
    };

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    Clock::time_point m_cutoff = Clock::time_point::max();
    mutable std::uint64_t m_next = 1;
    mutable std::vector<std::pair<std::uint64_t, std::function<void()>>> m_aborts;
};

} // namespace pelio
