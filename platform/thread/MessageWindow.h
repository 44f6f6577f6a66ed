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
//
// BeginSendMessages() makes the same hand-off without waiting for it: the sender goes on (reading
// the next batch, say) while the window handles this one, and waits only when it calls Wait() on
// the PendingSend it got, or destroys it. Until then the lParams stay in use. A sender that waits
// for each before it begins the next keeps its batches in order even where a handler runs a
// nested event loop.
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
struct PendingCall;
} // namespace detail

class PendingSend;

class WindowRef
{
public:
    WindowRef() = default;
    bool IsWindow() const;

private:
    friend class MessageWindow;
    friend PendingSend BeginSendMessages(const WindowRef& window, UINT msg, WPARAM wParam,
                                         std::span<const LPARAM> lParams);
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

// A hand-off begun by BeginSendMessages(). Wait() returns, once the window is done with it, how
// many lParams were handled, as SendMessages() does; the destructor waits too.
class PendingSend
{
public:
    PendingSend() = default;
    ~PendingSend();
    PendingSend(PendingSend&& other) noexcept = default;
    PendingSend& operator=(PendingSend&& other) noexcept;
    PendingSend(const PendingSend&) = delete;
    PendingSend& operator=(const PendingSend&) = delete;

    std::size_t Wait(LRESULT* lastResult = nullptr);

private:
    friend PendingSend BeginSendMessages(const WindowRef& window, UINT msg, WPARAM wParam,
                                         std::span<const LPARAM> lParams);

    std::shared_ptr<detail::MessageChannel> m_channel;
    std::shared_ptr<detail::PendingCall> m_call; // null once waited for, or when handled at once
    std::size_t m_handled = 0;
    LRESULT m_result = 0;
};

// Begins the hand-off of SendMessages() and returns at once. From the window's own thread the
// handler runs before it returns.
PendingSend BeginSendMessages(const WindowRef& window, UINT msg, WPARAM wParam, std::span<const LPARAM> lParams);

} // namespace pelio
