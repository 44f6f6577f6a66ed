// Window messages sent synchronously from worker threads to a window.
//
// A window owns a MessageWindow, created and destroyed on the window's thread, which runs a Qt
// event loop. Workers keep only a WindowRef, a weak reference. SendMessage() runs the window's
// handler on the window's thread and returns its result only after the handler has run; from the
// window's own thread it calls the handler directly. Once the window is destroyed IsWindow() is
// false and SendMessage() returns 0 at once, doing nothing; a send that is waiting for its turn
// when the window is destroyed is released unhandled. A handler that has begun always finishes
// before its sender resumes, so data that lParam points to stays the sender's until then. Sends
// are handled in batches that return to the window's event loop after a few milliseconds, so a
// worker that sends without pause never holds up the window's timers, painting or input.
//
// SendMessages() sends one message for each of several lParams as one hand-off: the handler runs
// once per lParam, in order, each run as SendMessage() would make it, and the sender resumes after
// the last. A worker that streams many small messages pays one cross-thread round trip for all of
// them rather than one each. Should the window go away part way, the rest is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace pelio {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_APP = 0x8000;

namespace detail {
struct MessageChannel;
}

class WindowRef
{
public:
    WindowRef() = default;
    bool IsWindow() const;

private:
    friend class MessageWindow;
    friend std::size_t SendMessages(const WindowRef& window, UINT msg, WPARAM wParam, std::span<const LPARAM> lParams,
                                    LRESULT* lastResult);
    std::weak_ptr<detail::MessageChannel> m_channel;
};

class MessageWindow
{
public:
    using Handler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

    explicit MessageWindow(Handler handler);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    WindowRef Ref() const;

    // Ends the window's life for its senders; the destructor does the same. Window thread only.
    void Destroy();

private:
    std::shared_ptr<detail::MessageChannel> m_channel;
};

inline bool IsWindow(const WindowRef& window)
{
    return window.IsWindow();
}

LRESULT SendMessage(const WindowRef& window, UINT msg, WPARAM wParam, LPARAM lParam);

// Sends msg with wParam once for each of lParams, in order; returns how many were handled (all of
// them, or fewer when the window is gone or goes away between two) and, when lastResult is given,
// stores the last handled one's result there.
std::size_t SendMessages(const WindowRef& window, UINT msg, WPARAM wParam, std::span<const LPARAM> lParams,
                         LRESULT* lastResult = nullptr);

} // namespace pelio
