/*
 * Runs InitInstance() on a detached thread and records its end in m_running, which m_stateMutex
 * guards and m_exited announces to WaitForExit().
 */
#include "platform/thread/WinThread.h"

#include <system_error>
#include <thread>

namespace pelio {

bool CWinThread::CreateThread()
{
    // The thread's lambda holds this reference, so the object outlives its loop.
    std::shared_ptr<CWinThread> self = weak_from_this().lock();
    if (!self)
        return false;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_started)
            return false;
        // Never cleared again, even after a failed start: one object gets one attempt.
        m_started = true;
        // Set before the thread exists, so an early WaitForExit() really waits.
        m_running = true;
    }
    try {
        std::thread([self]() {
            self->InitInstance();
            std::lock_guard lock(self->m_stateMutex);
            self->m_running = false;
            self->m_exited.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(m_stateMutex);
        m_running = false;
        return false;
    }
    return true;
}

void CWinThread::NotifyOwner(UINT msg, WPARAM wParam, LPARAM lParam) const
{
    if (IsWindow(m_pMainWnd))
        SendMessage(m_pMainWnd, msg, wParam, lParam);
}

bool CWinThread::WaitForExit(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_stateMutex);
    return m_exited.wait_for(lock, timeout, [this] { return !m_running; });
}

} // namespace pelio
