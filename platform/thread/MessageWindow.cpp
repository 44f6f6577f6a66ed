#include "platform/thread/MessageWindow.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

namespace pelio {
namespace detail {

struct PendingCall
{
    UINT msg;
    WPARAM wParam;
    std::span<const LPARAM> lParams;    // the sender's; it waits until the drain is done with them
    std::size_t handled = 0;            // guarded by the channel's mutex
    LRESULT result = 0;                 // the last handled one's; guarded by the channel's mutex
    bool running = false;               // a handler runs for it; guarded by the channel's mutex
    std::atomic<bool> finished = false; // set after the rest, so a spinning sender may read them
};

// Senders queue their calls here; one drain at a time runs them on the window's thread, in the
// order sent. A worker that streams single messages sends its next one a few microseconds after
// the last returned, so for those both sides wait briefly by spinning before they sleep: a round
// trip then costs no thread wake-up. A batch keeps the window busy long enough that spinning
// would only burn time; its sender sleeps at once.
struct MessageChannel
{
    std::mutex mutex;
    std::condition_variable changed;
    bool alive = true;
    bool draining = false; // a drain is posted or running
    std::thread::id windowThread;
    MessageWindow::Handler handler;
    std::unique_ptr<QObject> receiver; // context of the posted drains, lives on the window's thread
    std::deque<std::shared_ptr<PendingCall>> queue;
    std::atomic<std::size_t> queued = 0;
};

} // namespace detail

using detail::MessageChannel;
using detail::PendingCall;

namespace {

constexpr std::chrono::microseconds kSpin{50};
// The longest a drain keeps the window's thread before the event loop gets its turn again
// (timers, painting, input): a worker that streams messages must not starve the window.
constexpr std::chrono::milliseconds kDrainSlice{4};

template <typename Predicate> bool SpinUntil(Predicate done)
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The drain looks at the clock after every message; the coarse clock costs a few nanoseconds
// where the precise one costs some twenty, and is off by at most a tick (1 to 4 ms).
std::chrono::nanoseconds CoarseNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void Drain(const std::shared_ptr<MessageChannel>& channel);

// Queues a drain behind the events already waiting. The channel's mutex is held.
void PostDrain(const std::shared_ptr<MessageChannel>& channel)
{
    QMetaObject::invokeMethod(
        channel->receiver.get(), [channel] { Drain(channel); }, Qt::QueuedConnection);
}

void Drain(const std::shared_ptr<MessageChannel>& channel)
{
    const auto sliceEnd = CoarseNow() + kDrainSlice;
    bool spin = false; // the last call handled was a single message: another may follow at once
    for (;;) {
        std::shared_ptr<PendingCall> call;
        {
            std::lock_guard lock(channel->mutex);
            if (!channel->alive)
                return;
            if (!channel->queue.empty()) {
                call = std::move(channel->queue.front());
                channel->queue.pop_front();
                --channel->queued;
                call->running = true;
                // While the handler runs, a nested event loop (a message box) may take further
                // sends through a drain of its own.
                channel->draining = false;
            }
        }
        if (call) {
            for (;;) {
                const LRESULT result = channel->handler(call->msg, call->wParam, call->lParams[call->handled]);
                std::lock_guard lock(channel->mutex);
                call->result = result;
                ++call->handled;
                call->running = false;
                channel->draining = true;
                const bool more = call->handled < call->lParams.size();
                if (!more)
                    call->finished.store(true, std::memory_order_release);
                if (!more || !channel->alive)
                    channel->changed.notify_all(); // a sender whose window is gone resumes too
                if (!channel->alive)
                    return;
                const bool sliceOver = CoarseNow() >= sliceEnd;
                if (more && !sliceOver) {
                    call->running = true;
                    channel->draining = false;
                    continue;
                }
                if (more) {
                    // The rest of the batch first, after the event loop's turn.
                    channel->queue.push_front(std::move(call));
                    ++channel->queued;
                    PostDrain(channel);
                    return;
                }
                if (sliceOver) {
                    if (channel->queue.empty())
                        channel->draining = false; // the next send posts a drain of its own
                    else
                        PostDrain(channel);
                    return;
                }
                spin = call->lParams.size() == 1;
                break;
            }
            continue;
        }
        if (spin && SpinUntil([&] { return channel->queued.load() > 0; }))
            continue;
        std::lock_guard lock(channel->mutex);
        if (channel->queue.empty()) {
            channel->draining = false;
            return;
        }
    }
}

} // namespace

bool WindowRef::IsWindow() const
{
    std::shared_ptr<MessageChannel> channel = m_channel.lock();
    if (!channel)
        return false;
    std::lock_guard lock(channel->mutex);
    return channel->alive;
}

MessageWindow::MessageWindow(Handler handler) : m_channel(std::make_shared<MessageChannel>())
{
    m_channel->windowThread = std::this_thread::get_id();
    m_channel->handler = std::move(handler);
    m_channel->receiver = std::make_unique<QObject>();
}

MessageWindow::~MessageWindow()
{
    Destroy();
}

WindowRef MessageWindow::Ref() const
{
    WindowRef ref;
    ref.m_channel = m_channel;
    return ref;
}

void MessageWindow::Destroy()
{
    std::unique_ptr<QObject> receiver;
    std::deque<std::shared_ptr<PendingCall>> unhandled;
    {
        std::lock_guard lock(m_channel->mutex);
        if (!m_channel->alive)
            return;
        m_channel->alive = false;
        receiver = std::move(m_channel->receiver); // posted drains not yet run are discarded with it
        unhandled.swap(m_channel->queue);
        m_channel->queued = 0;
        m_channel->changed.notify_all();
    }
}

LRESULT SendMessage(const WindowRef& window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    SendMessages(window, msg, wParam, std::span<const LPARAM>(&lParam, 1), &result);
    return result;
}

std::size_t SendMessages(const WindowRef& window, UINT msg, WPARAM wParam, std::span<const LPARAM> lParams,
                         LRESULT* lastResult)
{
    return BeginSendMessages(window, msg, wParam, lParams).Wait(lastResult);
}

PendingSend BeginSendMessages(const WindowRef& window, UINT msg, WPARAM wParam, std::span<const LPARAM> lParams)
{
    PendingSend pending;
    std::shared_ptr<MessageChannel> channel = window.m_channel.lock();
    if (!channel || lParams.empty())
        return pending;

    if (std::this_thread::get_id() == channel->windowThread) {
        for (const LPARAM lParam : lParams) {
            {
                std::lock_guard lock(channel->mutex);
                if (!channel->alive)
                    break;
            }
            pending.m_result = channel->handler(msg, wParam, lParam);
            ++pending.m_handled;
        }
        return pending;
    }

    auto call = std::make_shared<PendingCall>();
    call->msg = msg;
    call->wParam = wParam;
    call->lParams = lParams;
    {
        std::lock_guard lock(channel->mutex);
        if (!channel->alive)
            return pending;
        channel->queue.push_back(call);
        ++channel->queued;
        if (!channel->draining) {
            channel->draining = true;
            PostDrain(channel);
        }
    }
    pending.m_channel = std::move(channel);
    pending.m_call = std::move(call);
    return pending;
}

PendingSend::~PendingSend()
{
    Wait();
}

PendingSend& PendingSend::operator=(PendingSend&& other) noexcept
{
    if (this != &other) {
        Wait();
        m_channel = std::move(other.m_channel);
        m_call = std::move(other.m_call);
        m_handled = other.m_handled;
        m_result = other.m_result;
    }
    return *this;
}

std::size_t PendingSend::Wait(LRESULT* lastResult)
{
    if (m_call) {
        const std::shared_ptr<PendingCall> call = std::move(m_call);
        // Once `finished` is seen the drain is done with the call: a sender that spun reads it
        // without the lock.
        if (call->lParams.size() == 1 && SpinUntil([&] { return call->finished.load(std::memory_order_acquire); })) {
            m_handled = call->handled;
            m_result = call->result;
        } else {
            std::unique_lock lock(m_channel->mutex);
            m_channel->changed.wait(lock,
                                    [&] { return call->finished.load() || (!m_channel->alive && !call->running); });
            m_handled = call->handled;
            m_result = call->result;
        }
        m_channel.reset();
    }
    if (lastResult && m_handled > 0)
        *lastResult = m_result;
    return m_handled;
}

} // namespace pelio
