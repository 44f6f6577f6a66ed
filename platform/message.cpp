/*
 * Runs a handler for each message on the thread that built its window and hands the result back to
 * the sender. A sender on that thread runs the handler directly; a sender on another thread queues
 * a call on the channel's QObject, which needs the window thread's Qt event loop, and blocks until
 * the call ends. The channel is shared by window, senders and queued calls, and its mutex guards
 * the alive flag and the state of each call. Destroying the window ends the wait of senders whose
 * call has not started.
 */
#include "message.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelio {
namespace detail {

struct PendingCall
{
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool started = false;
    bool finished = false;
};

struct MessageChannel
{
    std::mutex mutex;
    std::condition_variable changed;
    bool alive = true;
    std::thread::id windowThread;
    MessageWindow::Handler handler;
    std::unique_ptr<QObject> receiver; // context of the queued calls, lives on the window's thread
};

} // namespace detail

using detail::MessageChannel;
using detail::PendingCall;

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
    // Declared outside the locked block, so the QObject is destroyed only after the mutex has been
    // released.
    std::unique_ptr<QObject> receiver;
    {
        std::lock_guard lock(m_channel->mutex);
        if (!m_channel->alive)
            return;
        m_channel->alive = false;
        receiver = std::move(m_channel->receiver); // queued calls not yet run are discarded with it
        m_channel->changed.notify_all();
    }
}

LRESULT SendMessage(const WindowRef& window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<MessageChannel> channel = window.m_channel.lock();
    if (!channel)
        return 0;

    if (std::this_thread::get_id() == channel->windowThread) {
        {
            std::lock_guard lock(channel->mutex);
            if (!channel->alive)
                return 0;
        }
        return channel->handler(msg, wParam, lParam);
    }

    auto call = std::make_shared<PendingCall>(PendingCall{msg, wParam, lParam});
    // Held from the alive check until the call is queued, so Destroy() cannot take the receiver
    // away in between.
    std::unique_lock lock(channel->mutex);
    if (!channel->alive)
        return 0;
    QMetaObject::invokeMethod(
        channel->receiver.get(),
        [channel, call]() {
            {
                std::lock_guard lock(channel->mutex);
                if (!channel->alive)
                    return;
                call->started = true;
            }
            const LRESULT result = channel->handler(call->msg, call->wParam, call->lParam);
            std::lock_guard lock(channel->mutex);
            call->result = result;
            call->finished = true;
            channel->changed.notify_all();
        },
        Qt::QueuedConnection);
    // A call that has started is waited for even when the window is destroyed meanwhile, because
    // its handler still delivers a result. One that had not started gives the initial 0.
    channel->changed.wait(lock, [&] { return call->finished || (!channel->alive && !call->started); });
    return call->result;
}

} // namespace pelio
