#include "app/StderrLog.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include "core/LogSafe.h"
#include "core/LogText.h"
#include "platform/net/Socket.h"

namespace pelio {

namespace {

// What the end gives the writer to write what is queued.
constexpr std::chrono::milliseconds kEndWait{200};
// How long one poll waits when a descriptor someone made non-blocking is full.
constexpr int kFullPollMs = 100;

// The log that takes Qt's messages, and the handler it replaced; Qt may warn on any thread.
std::mutex g_qtMutex;
StderrLog* g_qtLog = nullptr;
QtMessageHandler g_qtPrevious = nullptr;

template <typename T> bool ParseDecimal(std::string_view text, T& value)
{
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && at == end;
}

// The whole of `bytes` with as many write() calls as it takes; false once the descriptor fails.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd, POLLOUT, 0};
            ::poll(&wait, 1, kFullPollMs);
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

struct StderrLog::Queue
{
    explicit Queue(int descriptor, bool journalForm) : fd(descriptor), journal(journalForm) {}

    // The writer thread's loop, until told to end with nothing left.
    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return ending || !lines.empty(); });
            if (lines.empty())
                break;
            std::string out = std::move(lines.front());
            lines.pop_front();
            bytes -= out.size();
            if (dropped > 0)
                out.insert(0, DroppedLinesText(std::exchange(dropped, 0), journal));
            writing = true;
            lock.unlock();
            const bool ok = WriteAll(fd, out);
            lock.lock();
            writing = false;
            if (!ok) {
                broken = true;
                lines.clear();
                bytes = 0;
            }
            changed.notify_all();
        }
    }

    const int fd;
    const bool journal;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    std::uint64_t dropped = 0;
    bool writing = false;
    bool broken = false;
    bool ending = false;
};

bool IsJournalStream(const char* journalStream, dev_t device, ino_t inode)
{
    if (!journalStream)
        return false;
    const std::string_view value(journalStream);
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    return ParseDecimal(value.substr(0, colon), dev) && ParseDecimal(value.substr(colon + 1), ino) &&
           dev == static_cast<std::uint64_t>(device) && ino == static_cast<std::uint64_t>(inode);
}

std::string StderrLogText(std::string_view text, std::string_view line, bool journal)
{
    // As the row shows it: one line, no control character of a peer's reaching the terminal.
    std::string out = LogRowText(LogSafe(journal ? text : line));
    if (journal)
        out.insert(0, text.starts_with("Err:") ? "<3>" : "<6>");
    out += '\n';
    return out;
}

std::string DroppedLinesText(std::uint64_t count, bool journal)
{
    return std::string(journal ? "<4>" : "") + "pelio: " + std::to_string(count) +
           " log lines were not written to standard error\n";
}

std::string QtMessageText(QtMsgType type, std::string_view message, bool journal)
{
    std::string out = LogRowText(message); // Qt's text is UTF-8 already
    if (journal) {
        const char* priority = "<6>";
        switch (type) {
        case QtDebugMsg:
            priority = "<7>";
            break;
        case QtInfoMsg:
            break;
        case QtWarningMsg:
            priority = "<4>";
            break;
        case QtCriticalMsg:
            priority = "<3>";
            break;
        case QtFatalMsg:
            priority = "<2>";
            break;
        }
        out.insert(0, priority);
    }
    out += '\n';
    return out;
}

StderrLog::StderrLog(int fd)
{
    struct stat status = {};
    m_journal =
        ::fstat(fd, &status) == 0 && IsJournalStream(std::getenv("JOURNAL_STREAM"), status.st_dev, status.st_ino);
    socket_io::IgnoreBrokenPipes(); // a reader that has gone costs a failed write, not the program
    m_queue = std::make_shared<Queue>(fd, m_journal);
    std::thread([queue = m_queue] { queue->Run(); }).detach();
}

StderrLog::~StderrLog()
{
    {
        const std::lock_guard taken(g_qtMutex);
        if (g_qtLog == this) {
            qInstallMessageHandler(g_qtPrevious);
            g_qtLog = nullptr;
        }
    }
    std::unique_lock lock(m_queue->mutex);
    m_queue->ending = true;
    m_queue->changed.notify_all();
    // A writer blocked on a full pipe keeps the queue alive through its own reference.
    m_queue->changed.wait_for(lock, kEndWait, [this] { return m_queue->lines.empty() && !m_queue->writing; });
}

void StderrLog::Write(std::string_view text, std::string_view line)
{
    Push(StderrLogText(text, line, m_journal));
}

void StderrLog::TakeQtMessages()
{
    const std::lock_guard taken(g_qtMutex);
    g_qtLog = this;
    g_qtPrevious = qInstallMessageHandler(&StderrLog::OnQtMessage);
}

void StderrLog::OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    bool journal = false;
    {
        const std::lock_guard taken(g_qtMutex);
        if (!g_qtLog)
            return;
        journal = g_qtLog->m_journal;
    }
    // Made outside the lock: a conversion that warned again must not find it held.
    std::string out = QtMessageText(type, qFormatLogMessage(type, context, message).toStdString(), journal);
    const std::lock_guard taken(g_qtMutex);
    if (!g_qtLog)
        return;
    if (type != QtFatalMsg) {
        g_qtLog->Push(std::move(out));
        return;
    }
    // Qt ends the program when this returns: one try, never a wait.
    const int fd = g_qtLog->m_queue->fd;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    [[maybe_unused]] const ssize_t written = ::write(fd, out.data(), out.size());
}

void StderrLog::Push(std::string out)
{
    const std::lock_guard lock(m_queue->mutex);
    if (m_queue->broken || m_queue->ending)
        return;
    if (m_queue->lines.size() >= kQueueLines || m_queue->bytes + out.size() > kQueueBytes) {
        ++m_queue->dropped;
        return;
    }
    m_queue->bytes += out.size();
    m_queue->lines.push_back(std::move(out));
    m_queue->changed.notify_all();
}

} // namespace pelio
