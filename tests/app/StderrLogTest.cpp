// The log's lines on standard error: their form with and without the journal, and a writer that
// never holds the caller up, whatever the reader does.
#include <gtest/gtest.h>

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
        CStderrLog log(writer);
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

TEST(StderrLogTest, AReaderThatHasGoneCostsNothing)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int writer = ends[1]; // never closed, as above
    ::close(ends[0]);
    const auto start = std::chrono::steady_clock::now();
    {
        CStderrLog log(writer);
        for (int i = 0; i < 100; ++i)
            log.Write("Msg: x", "Msg: x");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)); // and no SIGPIPE ended us
}

} // namespace
