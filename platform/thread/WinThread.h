// Worker thread base: a subclass puts its whole loop in InitInstance(), which CreateThread() runs
// on a new thread.
//
// Ownership is shared between the owner and the running thread: create workers with
// std::make_shared, and the thread keeps its object alive until InitInstance() has returned, so
// an owner that drops its reference never frees a worker whose loop still runs. At program end
// the owner tells the worker to stop and may wait a bounded time with WaitForExit().
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/thread/MessageWindow.h"

namespace pelio {

class CWinThread : public std::enable_shared_from_this<CWinThread>
{
public:
    CWinThread() = default;
    virtual ~CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Starts the thread. False when it is already started, the object is not owned by a
    // shared_ptr, or the system refuses a new thread.
    bool CreateThread();

    // True once InitInstance() has returned, or at once when the thread never started.
    // Waits at most `timeout`.
    bool WaitForExit(std::chrono::milliseconds timeout);

    // The owner window the worker reports to; set by the owner before CreateThread().
    WindowRef m_pMainWnd;

protected:
    virtual bool InitInstance() = 0;

    // Sends `msg` to m_pMainWnd and waits until it is handled, while that window exists; once it
    // is gone the message is dropped and the work goes on. From the worker's thread.
    void NotifyOwner(UINT msg, WPARAM wParam, LPARAM lParam) const;

private:
    std::mutex m_stateMutex;
    std::condition_variable m_exited;
    bool m_started = false;
    bool m_running = false;
};

} // namespace pelio
