// StderrLog: every line of the message log also on standard error, for a service's journal.
//
// Each line is written as the window shows it (time stamp and text, one line), cleaned by
// LogSafe: no control character reaches the terminal, and a byte that is not UTF-8 shows as
// "\x83". When standard error is the journal (JOURNAL_STREAM names its device and inode), the
// line carries journald's priority prefix instead of a stamp: "<3>" for an "Err:" line, "<6>"
// for the others.
//
// Write() only queues the line, so the window's thread never waits: one writer thread writes
// each line with one write() (the rest of it after a short one), so lines never mix. A queue
// that is full drops the line and counts it; the count is written before the next line that
// goes out. A standard error that is closed (EPIPE: SIGPIPE is ignored) or fails takes no more
// lines. At its end the object gives the writer a short time to finish and otherwise leaves it
// blocked, never the program.
//
// TakeQtMessages() makes Qt's own messages (a plugin's warning, say) lines of the same queue, so
// that no thread of the program ever writes to standard error itself.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace pelio {

// Whether JOURNAL_STREAM's value ("device:inode" in decimal) names the file `device`, `inode`.
bool IsJournalStream(const char* journalStream, dev_t device, ino_t inode);

// The bytes written for one log line, its line break included. `text` is the message, `line`
// the same with its time stamp, as the window shows it.
std::string StderrLogText(std::string_view text, std::string_view line, bool journal);

// The line that stands for `count` lines dropped.
std::string DroppedLinesText(std::uint64_t count, bool journal);

// The bytes written for one of Qt's own messages of `type`, `message` as Qt formats it: one line,
// in the journal form with the priority of its type.
std::string QtMessageText(QtMsgType type, std::string_view message, bool journal);

class StderrLog
{
public:
    // Writes to `fd` (standard error unless told otherwise), which must stay open for the life of
    // the object; journal form where JOURNAL_STREAM names it.
    explicit StderrLog(int fd = 2);
    ~StderrLog();
    StderrLog(const StderrLog&) = delete;
    StderrLog& operator=(const StderrLog&) = delete;

    void Write(std::string_view text, std::string_view line);

    // From now on, for the life of the object, Qt's messages go into the queue, from any thread.
    void TakeQtMessages();

    // Lines the queue holds at most, and bytes.
    static constexpr std::size_t kQueueLines = 1000;
    static constexpr std::size_t kQueueBytes = 1 << 20;

private:
    struct Queue;
    static void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void Push(std::string out);

    std::shared_ptr<Queue> m_queue;
    bool m_journal = false;
};

} // namespace pelio
