// The log's lines on standard error: their form with and without the journal, and a writer that
// never holds the caller up, whatever the reader does; Qt's own messages go the same way.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <chrono>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/StderrLog.h"
#include "platform/net/UniqueFd.h"

using namespace pelio;

namespace {

TEST(StderrLogTest, JournalStreamMustNameThisVeryFile)
{
    EXPECT_TRUE(IsJournalStream("8:1234", 8, 1234));
    EXPECT_FALSE(IsJournalStream("8:1234", 8, 1235));
    EXPECT_FALSE(IsJournalStream("9:1234", 8, 1234));
    for (const char* bad : {"", "8", "8:", ":1234", "8:1234x", "x8:1234", "8:-1234", "8 :1234"})
        EXPECT_FALSE(IsJournalStream(bad, 8, 1234)) << bad;
    EXPECT_FALSE(IsJournalStream(nullptr, 8, 1234));
}

TEST(StderrLogTest, LinesAreShownAsTheWindowShowsThem)
{
    const std::string stamp = "2026-12-21 01:02:03 ";
    struct Row
    {
        std::string text;
        std::string plain;
        std::string journal;
    } rows[] = {
        {"Msg: 更新作業が終了しました。", stamp + "Msg: 更新作業が終了しました。\n",
         "<6>Msg: 更新作業が終了しました。\n"},
        {"Err: 接続できませんでした", stamp + "Err: 接続できませんでした\n", "<3>Err: 接続できませんでした\n"},
        {"Err:ファイルを開くのに失敗しました。:/x", stamp + "Err:ファイルを開くのに失敗しました。:/x\n",
         "<3>Err:ファイルを開くのに失敗しました。:/x\n"},
        {"550 No such file\r\n", stamp + "550 No such file\n", "<6>550 No such file\n"},
        {"226 one\r\ntwo\r\n", stamp + "226 one two\n", "<6>226 one two\n"},
        {"\x83\x65\x83\x58\x83\x67", stamp + "\\x83e\\x83X\\x83g\n",
         "<6>\\x83e\\x83X\\x83g\n"}, // Shift-JIS bytes: not UTF-8, shown as escapes
        // a peer's escape sequences never reach the terminal: no title set, no screen cleared
        {"Msg: 220 \x1b]2;owned\x07 \x1b[2J\xc2\x9b"
         "0m",
         stamp + "Msg: 220 \\x1b]2;owned\\x07 \\x1b[2J\\u009b0m\n",
         "<6>Msg: 220 \\x1b]2;owned\\x07 \\x1b[2J\\u009b0m\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(StderrLogText(row.text, stamp + row.text, false), row.plain);
        EXPECT_EQ(StderrLogText(row.text, stamp + row.text, true), row.journal);
    }
}

TEST(StderrLogTest, AFullPipeNeitherBlocksNorMixesLinesAndTheDropIsCounted)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    // Never closed, as standard error is not: the log's writer may still be writing after the
    // log has gone (blocked on the full pipe), and must not meet a closed or reused descriptor.
    const int writer = ends[1];
    ::fcntl(writer, F_SETPIPE_SZ, 4096);
    const std::string line(100, 'x');
    const auto start = std::chrono::steady_clock::now();
    {
        StderrLog log(writer);
        for (int i = 0; i < 5000; ++i)
            log.Write(line, line);
        // Drained only now: what the queue kept goes out, then the count of what it dropped.
        ::fcntl(reader.Get(), F_SETFL, O_NONBLOCK);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        std::string got;
        char buffer[65536];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.find("were not written") == std::string::npos && std::chrono::steady_clock::now() < until) {
            log.Write("after", "after");
            const ssize_t n = ::read(reader.Get(), buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_NE(got.find("pelio: "), std::string::npos);
        for (std::size_t at = 0, next = 0; (next = got.find('\n', at)) != std::string::npos; at = next + 1) {
            const std::string one = got.substr(at, next - at);
            EXPECT_TRUE(one == line || one == "after" || one.find("were not written") != std::string::npos) << one;
        }
    }
}

TEST(StderrLogTest, QtMessagesAreOneLineWithTheirTypesPriority)
{
    struct Row
    {
        QtMsgType type;
        const char* message;
        const char* plain;
        const char* journal;
    } rows[] = {
        {QtDebugMsg, "qt.qpa.xcb: QXcbConnection", "qt.qpa.xcb: QXcbConnection\n", "<7>qt.qpa.xcb: QXcbConnection\n"},
        {QtInfoMsg, "info", "info\n", "<6>info\n"},
        {QtWarningMsg, "This plugin does not support propagateSizeHints()",
         "This plugin does not support propagateSizeHints()\n",
         "<4>This plugin does not support propagateSizeHints()\n"},
        {QtCriticalMsg, "two\nlines", "two lines\n", "<3>two lines\n"},
        {QtFatalMsg, "end", "end\n", "<2>end\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(QtMessageText(row.type, row.message, false), row.plain);
        EXPECT_EQ(QtMessageText(row.type, row.message, true), row.journal);
    }
}

// A pipe that is full before the first message: a Qt warning returns at once and waits in the
// queue with the log's lines, and comes out once the pipe is read. Once the log has gone, Qt's
// messages no longer reach its descriptor.
TEST(StderrLogTest, QtMessagesWaitInTheQueueNotInAWrite)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    const int writer = ends[1]; // never closed, as above
    const int size = ::fcntl(writer, F_SETPIPE_SZ, 4096);
    ASSERT_GT(size, 0);
    ::fcntl(writer, F_SETFL, O_NONBLOCK);
    const std::string filler(static_cast<std::size_t>(size), 'f');
    ASSERT_EQ(::write(writer, filler.data(), filler.size()), size);
    ::fcntl(writer, F_SETFL, 0); // blocking again, as standard error is
    ::fcntl(reader.Get(), F_SETFL, O_NONBLOCK);
    std::string got;
    const auto readUntil = [&](const std::string& wanted) {
        char buffer[65536];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < until) {
            const ssize_t n = ::read(reader.Get(), buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
        }
        return got.find(wanted) != std::string::npos;
    };
    {
        StderrLog log(writer);
        log.TakeQtMessages();
        log.Write("before", "before");
        for (int i = 0; i < 3; ++i)
            qWarning("This plugin does not support propagateSizeHints()");
        log.Write("after", "after");
        EXPECT_TRUE(readUntil("after\n")) << got;
        EXPECT_EQ(got, filler + "before\n" +
                           "This plugin does not support propagateSizeHints()\n"
                           "This plugin does not support propagateSizeHints()\n"
                           "This plugin does not support propagateSizeHints()\n"
                           "after\n");
    }
    qWarning("not for the log that has gone");
    ::usleep(200 * 1000);
    char buffer[256];
    EXPECT_LE(::read(reader.Get(), buffer, sizeof buffer), 0);
}

TEST(StderrLogTest, AReaderThatHasGoneCostsNothing)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int writer = ends[1]; // never closed, as above
    ::close(ends[0]);
    const auto start = std::chrono::steady_clock::now();
    {
        StderrLog log(writer);
        for (int i = 0; i < 100; ++i)
            log.Write("Msg: x", "Msg: x");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)); // and no SIGPIPE ended us
}

} // namespace
