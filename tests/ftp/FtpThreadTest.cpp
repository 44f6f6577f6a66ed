// CFtpThread against a real FTP server, in active and in passive mode: the command loop, the
// operations' exact lines, and the owner's side of the messages.
#include "ftp/FtpThread.h"
#include "tests/ftp/FtpOwner.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HostileFtpPeer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utime.h>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// The exact events of a successful connect, compared as a whole. In "RESULT 1 1" the first number
// tells which request ended and the last digit whether it succeeded. The requests below show the
// codes: 1 connect, 2 disconnect, 3 set directory, 5 download, 6 upload, 7 delete file, 8 rename,
// 9 remove directory, 10 make directory, 15 list.
const Events kConnected = {"LOG Msg: 接続中", "BEGIN 1", "LOG Msg: 接続しました", "RESULT 1 1"};
// The one line logged by a request that finds no connection. Such a request is refused before it
// starts, so its "RESULT n 0" follows directly, with no BEGIN between them.
const std::string kNotConnected = "LOG Err: まだ接続されていません";

// A file that cannot be opened reads as an empty string, so tests that need a file to be absent
// ask the file system instead. Binary mode keeps CR LF as it is.
std::string ReadLocal(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement, before a request that reads the file can be queued.
void WriteLocal(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Counts occurrences of a command in the server's log. The search resumes one character after each
// hit, so overlapping matches count too.
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// Counts the direct entries of the directory whatever their names, so a leftover temporary file
// shows up without the test having to know what it is called.
std::size_t FilesIn(const std::string& dir)
{
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

// Gives each test its own server, owner, temporary directory and worker; the parameter is the FTP
// mode text. The thread is not started here, so a test can still set a time-out or an event
// handler first. Requests are queued from the test's thread, and their events arrive in
// owner.events while that thread pumps messages.
class FtpThreadTest : public ::testing::TestWithParam<std::string>
{
protected:
    // The derived fixtures below pass options for a server that misbehaves in one particular way;
    // the plain fixture takes the defaults.
    explicit FtpThreadTest(FtpServer::Options options = {}) : server(std::move(options)) {}

    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        ASSERT_TRUE(local.isValid());
        worker = std::make_shared<CFtpThread>();
        worker->m_pMainWnd = owner.Ref();
        worker->m_strFtpMode = GetParam();
    }

    void TearDown() override
    {
        // Tests that have already stopped the worker come through here as well, so Stop() has to
        // bear a second call. The exit is polled with a zero wait while messages are pumped: the
        // worker waits for the owner's handlers, so a blocking wait on this thread could hold up
        // the very thread it waits for.
        worker->Stop();
        EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    }

    void Start() { ASSERT_TRUE(worker->CreateThread()); }

    // Connects and waits for the result; later checks look at the events after it.
    void StartConnected()
    {
        Start();
        worker->Connect(server.ServerText(), server.User(), server.Password());
        ASSERT_TRUE(owner.WaitResults(1));
        ASSERT_EQ(owner.events, kConnected);
        // Moves past the four connection events, so the first Next() of a test returns just what
        // its own requests caused.
        mark = owner.events.size();
    }

    // Waits for `n` more results than there were at `mark`, and gives the events since `mark`.
    Events Next(std::size_t results)
    {
        // WaitResults() takes a total counted from the start, not a difference. After
        // StartConnected() the mark is 4 and one result lies before it, so Next(1) waits for a
        // total of two.
        const std::size_t before = CountResultsUpTo(mark);
        // A non-fatal check: if the wait runs out, the events that did arrive are still returned,
        // and the caller's comparison shows how far the worker got.
        EXPECT_TRUE(owner.WaitResults(before + results));
        Events events = owner.From(mark);
        // The mark goes to the end of what has arrived, not to the n-th result, so no event is
        // handed out twice.
        mark = owner.events.size();
        return events;
    }

    std::size_t CountResultsUpTo(std::size_t end) const
    {
        // rfind(prefix, 0) can match at position 0 alone, which makes it a starts-with test. `end`
        // must not be greater than the number of events.
        return static_cast<std::size_t>(std::count_if(owner.events.begin(),
                                                      owner.events.begin() + static_cast<std::ptrdiff_t>(end),
                                                      [](const std::string& e) { return e.rfind("RESULT ", 0) == 0; }));
    }

    // Builds a path inside the temporary directory without creating anything there. The directory
    // goes away with the fixture, so tests need not clean up.
    std::string Local(const std::string& name) const
    {
        return local.filePath(QString::fromStdString(name)).toStdString();
    }

    FtpServer server;
    FtpOwner owner;
    QTemporaryDir local;
    std::shared_ptr<CFtpThread> worker;
    // Index in owner.events of the first event that Next() has not yet returned.
    std::size_t mark = 0;
};

const auto kModes = ::testing::Values(std::string("ACTIVE"), std::string("PASSIVE"));

// The four requests are queued at once, before the login is known to fail. The failure does not
// empty the queue: each later request is still taken, refused with its own line and answered with
// its own result. That makes five events for the connect and two for each of the other three. The
// disconnect is refused too, as no login was completed.
TEST_P(FtpThreadTest, PublishingWithWrongPasswordRefusesTheRestAndStillReportsTheDisconnect)
{
    Start();
    WriteLocal(Local("ip.html.tmp"), "IP=192.0.2.7\r\n");
    worker->Connect(server.ServerText(), server.User(), "wrong");
    worker->RemoveFile("ip.html");
    worker->Upload(Local("ip.html.tmp"), "ip.html");
    worker->Disconnect();
    EXPECT_EQ(Next(4), (Events{"LOG Msg: 接続中", "BEGIN 1", "LOG Err: 接続できませんでした",
                               "LOG Err: 530 Authentication failed.", "RESULT 1 0", kNotConnected, "RESULT 7 0",
                               kNotConnected, "RESULT 6 0", kNotConnected, "RESULT 2 0"}));
    EXPECT_EQ(worker->State(), FtpState::HalfOpen); // half open: the session of the failed attempt remains
    EXPECT_FALSE(server.Exists("ip.html"));
}

// All eight requests are queued before the first event is handled, so this checks that the queue
// keeps its order across two connections. The failed deletion of the first round must not keep the
// upload behind it from running. Both rounds use the same names, so it makes no difference which
// call last set the worker's fields.
TEST_P(FtpThreadTest, TwoPublishingsRunInOrderAndUploadAfterAFailedDeletion)
{
    Start();
    WriteLocal(Local("ip.html.tmp"), "IP=192.0.2.7\r\n\r\n");
    for (int i = 0; i < 2; ++i) {
        worker->Connect(server.ServerText(), server.User(), server.Password());
        worker->RemoveFile("ip.html");
        worker->Upload(Local("ip.html.tmp"), "ip.html");
        worker->Disconnect();
    }
    Events expected = kConnected;
    // The tail is the same in both rounds; the rounds differ in the outcome of the deletion alone.
    const Events uploadAndClose = {"LOG Msg: アップロードします。",
                                   "BEGIN 6",
                                   "LOG Msg: アップロードに成功しました。: \"ip.html\"",
                                   "RESULT 6 1",
                                   "LOG Msg: 切断しました。",
                                   "RESULT 2 1"};
    // the first deletion finds no file; the second deletes the first upload
    expected.insert(expected.end(), {"LOG Msg: ファイルを削除します。 : \"ip.html\"", "BEGIN 7",
                                     "LOG Err: ファイルを削除できませんでした。: \"ip.html\"", "RESULT 7 0"});
    expected.insert(expected.end(), uploadAndClose.begin(), uploadAndClose.end());
    expected.insert(expected.end(), kConnected.begin(), kConnected.end());
    expected.insert(expected.end(), {"LOG Msg: ファイルを削除します。 : \"ip.html\"", "BEGIN 7",
                                     "LOG Msg: ファイルを削除しました。: \"ip.html\"", "RESULT 7 1"});
    expected.insert(expected.end(), uploadAndClose.begin(), uploadAndClose.end());
    EXPECT_EQ(Next(8), expected);
    EXPECT_EQ(server.ReadFile("ip.html"), "IP=192.0.2.7\r\n\r\n");
    EXPECT_EQ(worker->State(), FtpState::Closed);
}

// Stop() ends the loop behind the requests already queued, not in front of them.
TEST_P(FtpThreadTest, StopLetsThreeQueuedRequestsRunAndReportFirst)
{
    Start();
    worker->Connect(server.ServerText(), server.User(), server.Password());
    worker->SetDir("/");
    worker->MakeDir("made");
    worker->Stop();
    // The results are delivered during this pumping; nothing has been handled before it.
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    Events results;
    std::copy_if(owner.events.begin(), owner.events.end(), std::back_inserter(results),
                 [](const std::string& e) { return e.rfind("RESULT", 0) == 0; });
    EXPECT_EQ(results, (Events{"RESULT 1 1", "RESULT 3 1", "RESULT 10 1"}));
    // The last result is also the last event: the end of the loop adds no line of its own,
    // although the connection was still open.
    EXPECT_EQ(owner.events.back(), "RESULT 10 1");
    EXPECT_TRUE(server.Exists("made"));
}

// The queue holds the order of requests, but the names live in fields of the worker that a later
// call overwrites. Both downloads therefore run with b.txt: the first one creates the local file,
// and the second is refused because that file now exists. A caller with different names has to
// wait for one result before making the next request.
TEST_P(FtpThreadTest, TwoDownloadsQueuedWhileBusyBothUseTheSecondRequestsFields)
{
    server.WriteFile("a.txt", "first");
    server.WriteFile("b.txt", "second");
    // Queued from inside the first message, while the worker is blocked in the middle of connecting.
    owner.onEvent = [&](const std::string& e) {
        if (e == "LOG Msg: 接続中") {
            worker->Download("a.txt", Local("a.txt"));
            worker->Download("b.txt", Local("b.txt"));
        }
    };
    Start();
    worker->Connect(server.ServerText(), server.User(), server.Password());
    const Events events = Next(3);
    // Skips the four events of the connection. The two downloads follow with four and five events.
    EXPECT_EQ(Events(events.begin() + 4, events.end()),
              (Events{"LOG Msg: ダウンロードします。", "BEGIN 5", "LOG Msg: ダウンロードに成功しました。", "RESULT 5 1",
                      "LOG Msg: ダウンロードします。", "BEGIN 5", "LOG Err: ダウンロードに失敗しました。",
                      "LOG Err: File exists", "RESULT 5 0"}));
    EXPECT_EQ(ReadLocal(Local("b.txt")), "second");
    EXPECT_FALSE(std::filesystem::exists(Local("a.txt")));
}

// SetDir() stores the path in the call itself, so GetDir() gives it before the result has been
// handled. If the server refuses the path, the worker takes over the server's current directory
// instead and still reports success, so "RESULT 3 1" does not mean that the requested path was
// accepted.
TEST_P(FtpThreadTest, GetDirGivesTheLastSetDirAtOnceAndTheServersDirectoryAfterAFailure)
{
    server.MakeDir("sub");
    server.WriteFile("sub/file.txt", "x");
    StartConnected();
    std::string dir;
    worker->SetDir("/sub");
    worker->GetDir(dir);
    EXPECT_EQ(dir, "/sub");
    EXPECT_EQ(Next(1), (Events{"RESULT 3 1"})); // an existing directory: no line at all

    // The path names a file, so it cannot become the directory, and the server stays in /sub from
    // the step before.
    worker->SetDir("/sub/file.txt");
    worker->GetDir(dir);
    EXPECT_EQ(dir, "/sub/file.txt");
    EXPECT_EQ(Next(1), (Events{"LOG Err: 指定されたパスはディレクトリではありません。: \"/sub/file.txt\"",
                               "LOG Msg: ディレクトリとして設定しました。: \"/sub\"", "RESULT 3 1"}));
    // With the result handled, the stored path is the server's own again and no longer the refused
    // one.
    worker->GetDir(dir);
    EXPECT_EQ(dir, "/sub");

    // An empty path, as the browser gives with its starting-directory field left empty, sends
    // nothing and learns the server's directory.
    worker->SetDir("");
    EXPECT_EQ(Next(1), (Events{"LOG Err: 指定されたパスはディレクトリではありません。: \"\"",
                               "LOG Msg: ディレクトリとして設定しました。: \"/sub\"", "RESULT 3 1"}));
    worker->GetDir(dir);
    EXPECT_EQ(dir, "/sub");
}

// The argument of List() has no effect: both calls list /d, the directory last set, and /other is
// there to show up if that ever changes.
TEST_P(FtpThreadTest, ListSendsEveryEntryOfTheSetDirectoryWhateverItsArgument)
{
    server.WriteFile("d/one.txt", "abc");
    server.WriteFile("d/two.txt", "");
    server.MakeDir("d/sub");
    server.WriteFile("other/x.txt", "x");
    const std::time_t written = 1115421299; // 2005-05-06 23:14:59 UTC
    utimbuf times{written, written};
    // Gives the file a fixed age, so that the time in the listing can be compared exactly instead
    // of with the moment of the test.
    ASSERT_EQ(::utime(server.LocalPath("d/one.txt").c_str(), &times), 0);
    StartConnected();
    worker->SetDir("/d");
    worker->List("/other");
    worker->List();
    const Events events = Next(3);
    // One result for SetDir(), then seven events for each listing: a line, BEGIN, three entries, a
    // line and the result. The listings therefore begin at index 1 and 1 + 7 = 8.
    ASSERT_EQ(events.size(), 1u + 2 * 7);
    for (std::size_t first : {1u, 8u}) {
        EXPECT_EQ(events[first], "LOG Msg: ディレクトリ検索中: \"/d\"");
        EXPECT_EQ(events[first + 1], "BEGIN 15");
        Events names(events.begin() + static_cast<std::ptrdiff_t>(first) + 2,
                     events.begin() + static_cast<std::ptrdiff_t>(first) + 5);
        // The order in which a server lists a directory is not fixed, so the three names are
        // sorted before they are compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Events{"ENTRY one.txt", "ENTRY sub", "ENTRY two.txt"}));
        EXPECT_EQ(events[first + 5], "LOG Msg: ディレクトリ検索終了");
        EXPECT_EQ(events[first + 6], "RESULT 15 1");
    }
    // owner.entries holds the entries of both listings; the search stops at the one from the
    // first.
    const auto one =
        std::find_if(owner.entries.begin(), owner.entries.end(), [](const FtpEntry& e) { return e.name == "one.txt"; });
    ASSERT_NE(one, owner.entries.end());
    EXPECT_EQ(one->size, 3u);
    EXPECT_EQ(one->modified, written); // MLSD gives the exact UTC time
    EXPECT_FALSE(one->isDirectory);
    const auto sub =
        std::find_if(owner.entries.begin(), owner.entries.end(), [](const FtpEntry& e) { return e.name == "sub"; });
    ASSERT_NE(sub, owner.entries.end());
    EXPECT_TRUE(sub->isDirectory);
    EXPECT_FALSE(sub->IsDots());
    // One MLSD for each call: the second listing asks the server again instead of repeating the
    // first answer.
    EXPECT_EQ(Count(server.CommandLog(), "MLSD"), 2u);
}

// A listing without entries reports 0, just as a failed one does, and leaves out the closing line.
// What tells the two apart is the "LOG Err" line, which a failed listing has and this one lacks.
TEST_P(FtpThreadTest, ListOfAnEmptyDirectoryEndsWithTheResultAloneAfterBegin)
{
    server.MakeDir("empty");
    StartConnected();
    worker->SetDir("/empty");
    worker->List();
    EXPECT_EQ(Next(2), (Events{"RESULT 3 1", "LOG Msg: ディレクトリ検索中: \"/empty\"", "BEGIN 15", "RESULT 15 0"}));
}

// The refusal comes before BEGIN and leaves the open session alone. The directory made afterwards
// shows that the session still works, and the single USER that no second login was tried.
TEST_P(FtpThreadTest, ConnectWhileConnectedIsRefusedAndKeepsTheConnection)
{
    StartConnected();
    worker->Connect(server.ServerText(), server.User(), server.Password());
    worker->MakeDir("still");
    const Events events = Next(2);
    EXPECT_EQ(Events(events.begin(), events.begin() + 2), (Events{"LOG Err: すでに接続されています。", "RESULT 1 0"}));
    EXPECT_EQ(events.back(), "RESULT 10 1");
    EXPECT_EQ(Count(server.CommandLog(), "USER "), 1u);
}

// After a failed attempt the worker is half open, and Connect() then queues a disconnect ahead of
// the connection. That disconnect is refused, so a single call gives two results: "RESULT 2 0" and
// then "RESULT 1 1". Code that counts results has to allow for this.
TEST_P(FtpThreadTest, ConnectAfterAFailedAttemptRunsTheRefusedDisconnectFirst)
{
    Start();
    worker->Connect(server.ServerText(), server.User(), "wrong");
    // Waits until the failure has been handled, since the extra disconnect depends on the state at
    // the time of the call, and drops its events.
    Next(1);
    worker->Connect(server.ServerText(), server.User(), server.Password());
    Events expected = {kNotConnected, "RESULT 2 0"};
    expected.insert(expected.end(), kConnected.begin(), kConnected.end());
    EXPECT_EQ(Next(2), expected);
}

// A publish that failed at its connection: its later steps fail with their own line, the owner
// reads the connection's cause while each result is handled, and the next publish logs only the
// lines of a publish, the half-open session of the failed one dropped without a word.
TEST_P(FtpThreadTest, AFailedPublishKeepsItsCauseAndTheNextBeginsWithItsOwnLines)
{
    std::vector<std::pair<std::string, FtpFailure>> failures; // the result, what LastFailure() said then
    owner.onEvent = [&](const std::string& e) {
        // The last character is the outcome digit, so "RESULT 10 1" is not taken for a failure.
        // LastFailure() is read inside the handler because the next request's failure replaces it.
        if (e.rfind("RESULT ", 0) == 0 && e.back() == '0')
            failures.emplace_back(e, worker->LastFailure());
    };
    Start();
    // A publish is three requests, connect, upload and disconnect, each with its own result. It
    // has no deletion step, unlike the sequences of single calls above.
    worker->Publish(server.ServerText(), server.User(), "wrong", "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=192.0.2.7\r\n", 0600));
    EXPECT_EQ(Next(3), (Events{"LOG Msg: 接続中", "BEGIN 1", "LOG Err: 接続できませんでした",
                               "LOG Err: 530 Authentication failed.", "RESULT 1 0", kNotConnected, "RESULT 6 0",
                               kNotConnected, "RESULT 2 0"}));
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].second.code, FTP_CONNECT);
    EXPECT_EQ(failures[0].second.kind, ConnectFailure::LoginRefused);
    EXPECT_EQ(failures[0].second.cause, "530 Authentication failed.");
    // The refused upload has replaced the failure of the login. Its kind is None because it is not
    // itself a connection attempt, and its cause is the text of its own log line without the
    // prefix.
    EXPECT_EQ(failures[1].second.code, FTP_PUT);
    EXPECT_EQ(failures[1].second.kind, ConnectFailure::None);
    EXPECT_EQ(failures[1].second.cause, "まだ接続されていません");

    worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=192.0.2.8\r\n", 0600));
    const Events events = Next(3);
    ASSERT_GE(events.size(), kConnected.size());
    // Unlike Connect() after a failure, Publish() puts no refused disconnect in front, so the
    // first events are already those of the new connection.
    EXPECT_EQ(Events(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(kConnected.size())), kConnected);
    EXPECT_EQ(events.back(), "RESULT 2 1");
    EXPECT_EQ(server.ReadFile("ip.html"), "IP=192.0.2.8\r\n");
    // Still the three failures of the first publish: the second one added none.
    EXPECT_EQ(failures.size(), 3u);
}

// A successful disconnect leaves the worker closed, and from there another one is refused like any
// request without a connection.
TEST_P(FtpThreadTest, SecondDisconnectIsRefused)
{
    StartConnected();
    worker->Disconnect();
    worker->Disconnect();
    EXPECT_EQ(Next(2), (Events{"LOG Msg: 切断しました。", "RESULT 2 1", kNotConnected, "RESULT 2 0"}));
    EXPECT_EQ(worker->State(), FtpState::Closed);
}

// Goes through three cases in one directory: a local file already there, a remote file that is
// missing, and a download that works. The number of local files after the later two shows that
// neither leaves a temporary file.
TEST_P(FtpThreadTest, DownloadNeverOverwritesAndLeavesNoPartialFile)
{
    server.WriteFile("a.txt", "remote bytes");
    WriteLocal(Local("kept.txt"), "keep me");
    StartConnected();
    const Events failed = {"LOG Msg: ダウンロードします。", "BEGIN 5", "LOG Err: ダウンロードに失敗しました。"};
    // A failed download logs the general line first and the cause on a line of its own. The cause
    // is either a local error text or the server's reply, code included.
    const auto failedWith = [&](const std::string& cause) {
        Events lines = failed;
        lines.insert(lines.end(), {"LOG Err: " + cause, "RESULT 5 0"});
        return lines;
    };
    worker->Download("a.txt", Local("kept.txt"));
    EXPECT_EQ(Next(1), failedWith("File exists"));
    EXPECT_EQ(ReadLocal(Local("kept.txt")), "keep me");
    EXPECT_EQ(Count(server.CommandLog(), "RETR"), 0u); // refused before asking the server

    worker->Download("missing.txt", Local("new.txt"));
    EXPECT_EQ(Next(1), failedWith("550 No such file or directory."));
    EXPECT_FALSE(std::filesystem::exists(Local("new.txt")));
    EXPECT_EQ(FilesIn(local.path().toStdString()), 1u); // no temporary file left behind

    worker->Download("a.txt", Local("new.txt"));
    EXPECT_EQ(Next(1), (Events{"LOG Msg: ダウンロードします。", "BEGIN 5", "LOG Msg: ダウンロードに成功しました。",
                               "RESULT 5 1"}))
        << server.CommandLog();
    EXPECT_EQ(ReadLocal(Local("new.txt")), "remote bytes");
    // These are kept.txt and new.txt.
    EXPECT_EQ(FilesIn(local.path().toStdString()), 2u);
}

// The rows depend on each other and must stay in this order. The first rename takes a.txt away, so
// the second one fails; the directory is made, refused as already there, removed, and then
// missing; b.txt exists for the deletion because of the first row.
TEST_P(FtpThreadTest, FileOperationsWriteTheirExactLines)
{
    server.WriteFile("a.txt", "x");
    StartConnected();
    struct Row
    {
        std::function<void()> request;
        Events lines;
    };
    const Row rows[] = {
        {[&] { worker->Rename("a.txt", "b.txt"); },
         {"LOG Msg: ファイル名を変更します。: \"b.txt\"", "BEGIN 8", "LOG Msg: ファイル名を変更しました。: \"b.txt\"",
          "RESULT 8 1"}},
        {[&] { worker->Rename("a.txt", "c.txt"); },
         {"LOG Msg: ファイル名を変更します。: \"c.txt\"", "BEGIN 8",
          "LOG Err: ファイル名を変更できませんでした。: \"c.txt\"", "RESULT 8 0"}},
        {[&] { worker->MakeDir("新しい"); },
         {"LOG Msg: ディレクトリを作成します。 : \"新しい\"", "BEGIN 10",
          "LOG Msg: ディレクトリを作成しました。 : \"新しい\"", "RESULT 10 1"}},
        {[&] { worker->MakeDir("新しい"); },
         {"LOG Msg: ディレクトリを作成します。 : \"新しい\"", "BEGIN 10",
          "LOG Err: ディレクトリを作成することができませんでした。 : \"新しい\"", "RESULT 10 0"}},
        {[&] { worker->RemoveDir("新しい"); },
         {"LOG Msg: ディレクトリを削除します。 : \"新しい\"", "BEGIN 9",
          "LOG Msg: ディレクトリを削除しました。 : \"新しい\"", "RESULT 9 1"}},
        {[&] { worker->RemoveDir("新しい"); },
         {"LOG Msg: ディレクトリを削除します。 : \"新しい\"", "BEGIN 9",
          "LOG Err: ディレクトリを削除することができませんでした。 : \"新しい\"", "RESULT 9 0"}},
        {[&] { worker->RemoveFile("b.txt"); },
         {"LOG Msg: ファイルを削除します。 : \"b.txt\"", "BEGIN 7", "LOG Msg: ファイルを削除しました。: \"b.txt\"",
          "RESULT 7 1"}},
        {[&] { worker->Upload(Local("no such file"), "up.txt"); },
         {"LOG Msg: アップロードします。", "BEGIN 6", "LOG Err: アップロードに失敗しました。: \"up.txt\"",
          "LOG Err: No such file or directory", "RESULT 6 0"}},
    };
    // Each request waits for its result before the next is made. Queued together they would
    // overwrite each other's names in the worker's fields.
    for (const Row& row : rows) {
        row.request();
        EXPECT_EQ(Next(1), row.lines);
    }
    EXPECT_FALSE(server.Exists("a.txt"));
    EXPECT_FALSE(server.Exists("b.txt"));
    // The local file is opened before the server is asked, so a missing one costs no STOR.
    EXPECT_EQ(Count(server.CommandLog(), "STOR"), 0u);
}

// An FTP command ends at its line break, so a name containing one would put a second command on
// the control connection. Such names must fail in the worker, before anything is written; the
// server's log at the end proves it.
TEST_P(FtpThreadTest, NamesWithLineBreaksOrNulSendNothingAndFail)
{
    server.WriteFile("a.txt", "x");
    StartConnected();
    // Sent as it stands, this would delete a.txt through the second line whatever became of the
    // first.
    const std::string injected = std::string("a.txt\r\nDELE a.txt");
    worker->RemoveFile(injected);
    EXPECT_EQ(Next(1), (Events{"LOG Msg: ファイルを削除します。 : \"" + injected + "\"", "BEGIN 7",
                               "LOG Err: ファイルを削除できませんでした。: \"" + injected + "\"", "RESULT 7 0"}));
    worker->Rename("a.txt", "b\n.txt");
    EXPECT_EQ(Next(1).back(), "RESULT 8 0");
    // The length is given because the string would otherwise end at the NUL and be the valid name
    // "d".
    worker->MakeDir(std::string("d\0x", 3));
    EXPECT_EQ(Next(1).back(), "RESULT 10 0");
    worker->SetDir("/\r\nRMD x");
    // Here the result is 0, unlike the refused path of a file, and the worker does not go over to
    // the server's directory. The path stays stored, which is why the listing that follows fails
    // on it too.
    EXPECT_EQ(Next(1), (Events{"LOG Err: 指定されたパスはディレクトリではありません。: \"/\r\nRMD x\"", "RESULT 3 0"}));
    worker->List();
    EXPECT_EQ(Next(1), (Events{"LOG Msg: ディレクトリ検索中: \"/\r\nRMD x\"", "BEGIN 15",
                               "LOG Err: name with CR, LF or NUL", "RESULT 15 0"}));
    // a transfer's refusal says why
    worker->Download("a.txt\nx", Local("a.txt"));
    EXPECT_EQ(Next(1), (Events{"LOG Msg: ダウンロードします。", "BEGIN 5", "LOG Err: ダウンロードに失敗しました。",
                               "LOG Err: name with CR, LF or NUL", "RESULT 5 0"}));
    // Closes the session first, as a connect during an open one would be refused before the user
    // name is looked at.
    worker->Disconnect();
    Next(1);
    worker->Connect(server.ServerText(), "pelio\r\nSITE x", server.Password());
    EXPECT_EQ(Next(1), (Events{"LOG Msg: 接続中", "BEGIN 1", "LOG Err: 接続できませんでした",
                               "LOG Err: CR, LF or NUL in the user name or password", "RESULT 1 0"}));

    const std::string log = server.CommandLog();
    EXPECT_EQ(Count(log, "DELE"), 0u);
    EXPECT_EQ(Count(log, "RNFR"), 0u);
    EXPECT_EQ(Count(log, "MKD"), 0u);
    EXPECT_EQ(Count(log, "CWD"), 0u);
    EXPECT_EQ(Count(log, "RETR"), 0u);
    // The one USER belongs to StartConnected(); the login with the broken name sent none.
    EXPECT_EQ(Count(log, "USER "), 1u);
    EXPECT_TRUE(server.Exists("a.txt"));
}

// The owner goes before this thread has pumped a single message, so no event reaches it. The
// requests must run to their end all the same, without waiting for a handler that will not come.
TEST_P(FtpThreadTest, QueuedUploadRunsWithTheOwnerWindowAlreadyGone)
{
    WriteLocal(Local("up.bin"), std::string(100000, 'u'));
    Start();
    worker->Connect(server.ServerText(), server.User(), server.Password());
    worker->Upload(Local("up.bin"), "up.bin");
    worker->Disconnect();
    owner.Destroy();
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_TRUE(owner.events.empty());
    EXPECT_EQ(server.ReadFile("up.bin"), std::string(100000, 'u'));
    EXPECT_EQ(worker->State(), FtpState::Closed);
}

TEST_P(FtpThreadTest, UploadFinishesWhenTheOwnerWindowGoesWhileItRuns)
{
    WriteLocal(Local("up.bin"), std::string(100000, 'v'));
    // The server is frozen as the upload begins, so the upload is surely still running when the
    // window goes; then the server goes on.
    bool begun = false;
    // Freezing the server inside the handler leaves no gap: the worker waits for the handler, so
    // it cannot have sent any of the file yet.
    owner.onEvent = [&](const std::string& e) {
        if (e == "BEGIN 6") {
            server.Pause();
            begun = true;
        }
    };
    StartConnected();
    worker->Upload(Local("up.bin"), "up.bin");
    worker->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return begun; }));
    owner.Destroy();
    // Resumed before the wait for the exit; a server still frozen would make the upload run into
    // its time-out.
    server.Resume();
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    // The events end where the window went. The success of the upload shows in the server's file
    // alone.
    EXPECT_EQ(owner.From(mark), (Events{"LOG Msg: アップロードします。", "BEGIN 6"}));
    EXPECT_EQ(server.ReadFile("up.bin"), std::string(100000, 'v'));
    EXPECT_EQ(worker->State(), FtpState::Closed);
}

TEST_P(FtpThreadTest, SilentServerCostsTheOperationItsTimeOutAndDisconnectStillClears)
{
    // Set before the thread starts, and short, so that the two time-outs of this test do not take
    // long.
    worker->SetTimeoutForTesting(2000ms);
    StartConnected();
    server.Pause();
    worker->MakeDir("late");
    EXPECT_EQ(Next(1), (Events{"LOG Msg: ディレクトリを作成します。 : \"late\"", "BEGIN 10",
                               "LOG Err: ディレクトリを作成することができませんでした。 : \"late\"", "RESULT 10 0"}));
    server.Resume();
    worker->Disconnect();
    // The disconnect succeeds although the operation before it timed out. It leaves the worker
    // closed, so the connect below gives one result and not two.
    EXPECT_EQ(Next(1), (Events{"LOG Msg: 切断しました。", "RESULT 2 1"}));
    server.Pause();
    worker->Connect(server.ServerText(), server.User(), server.Password());
    EXPECT_EQ(Next(1), (Events{"LOG Msg: 接続中", "BEGIN 1", "LOG Err: 接続できませんでした",
                               "LOG Err: Connection timed out", "RESULT 1 0"}));
    server.Resume();
}

// Publishes that come while one runs replace one another: one waits, and the latest wins.
TEST_P(FtpThreadTest, PublishWaitingBehindTheRunningOneIsReplacedByTheLatest)
{
    // Ten copies written under the same name, one after the other. Each object keeps its own
    // content, from "IP=0" to "IP=9", though the name leads to the last one alone.
    std::vector<std::shared_ptr<LocalFile>> copies;
    copies.reserve(10);
    for (int i = 0; i < 10; ++i)
        copies.push_back(LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=" + std::to_string(i), 0600));
    bool queued = false;
    owner.onEvent = [&](const std::string& e) {
        // The publish that wins sends BEGIN 1 as well; without the flag it would queue nine more
        // from here, and the test would not come to an end.
        if (e == "BEGIN 1" && !queued) { // the first publish runs: the worker waits in this handler
            queued = true;
            for (std::size_t i = 1; i < 10; ++i)
                worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html", copies[i]);
        }
    };
    Start();
    worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html", copies[0]);
    // Two publishes of three requests each make six results: copy 0, which was running, and copy
    // 9, which replaced the eight queued before it. The count is checked again after the worker
    // has ended, so a late seventh result would be noticed.
    ASSERT_TRUE(owner.WaitResults(6));
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_EQ(owner.CountResults(), 6u);
    EXPECT_EQ(Count(server.CommandLog(), "STOR "), 2u);
    EXPECT_EQ(server.ReadFile("ip.html"), "IP=9");
}

// An upload reads the copy it was given, even when a later publish has put a new copy in its place.
TEST_P(FtpThreadTest, UploadReadsItsOwnCopyWhateverTheNameHoldsLater)
{
    // By the time the upload reads its file, the name has been given a fresh copy and then a
    // different file altogether. The uploaded text can be "IP=first" only if the worker reads
    // through the object it was handed and does not open the path again.
    owner.onEvent = [&](const std::string& e) {
        if (e == "BEGIN 6") {
            LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=later", 0600);
            WriteLocal(Local("other"), "private");
            std::filesystem::rename(Local("other"), Local("ip.html.tmp"));
        }
    };
    Start();
    worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=first", 0600));
    ASSERT_TRUE(owner.WaitResults(3));
    EXPECT_EQ(server.ReadFile("ip.html"), "IP=first");
}

// What waits is dropped; the request that runs ends as usual, and then the loop ends.
TEST_P(FtpThreadTest, DropQueuedLeavesOnlyTheRunningRequest)
{
    // The handler runs when this thread pumps, which is after MakeDir() has been called below. So
    // the directory is surely in the queue when it is emptied, along with the publish's own upload
    // and disconnect.
    owner.onEvent = [&](const std::string& e) {
        if (e == "BEGIN 1") {
            worker->DropQueued();
            worker->Stop();
        }
    };
    Start();
    worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=first", 0600));
    worker->MakeDir("made");
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_EQ(owner.events, kConnected);
    EXPECT_EQ(Count(server.CommandLog(), "DELE "), 0u);
    EXPECT_EQ(Count(server.CommandLog(), "STOR "), 0u);
    EXPECT_FALSE(server.Exists("made"));
    // The publish's disconnect was dropped with the rest, yet the connection is closed: the end of
    // the loop clears it.
    EXPECT_EQ(worker->State(), FtpState::Closed);
}

// The running request is not waiting; one queued behind it is, until it begins.
TEST_P(FtpThreadTest, HasWaitingCountsOnlyRequestsNotBegun)
{
    std::vector<std::string> seen;
    owner.onEvent = [&](const std::string& e) {
        // BEGIN 1 comes while the publish's upload and disconnect are still in the queue, so the
        // answer is "waiting" even before the directory is added.
        if (e == "BEGIN 1" && seen.empty()) {
            seen.emplace_back(worker->HasWaiting() ? "waiting" : "alone"); // the publish's later steps
            worker->MakeDir("made");
        }
        if (e == "RESULT 2 1")
            seen.emplace_back(worker->HasWaiting() ? "waiting" : "alone"); // the directory waits
        if (e.rfind("RESULT 10 ", 0) == 0)                                 // refused: the connection is closed by then
            seen.emplace_back(worker->HasWaiting() ? "waiting" : "alone");
    };
    Start();
    EXPECT_FALSE(worker->HasWaiting());
    worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=first", 0600));
    // Three results from the publish and one from the directory.
    ASSERT_TRUE(owner.WaitResults(4));
    EXPECT_EQ(seen, (std::vector<std::string>{"waiting", "waiting", "alone"}));
    EXPECT_FALSE(worker->HasWaiting());
}

// Runs each test of this fixture once per mode. The derived fixtures are suites of their own and
// need their own line; the tests above are not repeated with their servers.
INSTANTIATE_TEST_SUITE_P(Modes, FtpThreadTest, kModes);

// The server closes idle control connections after two seconds with 421.
class FtpThreadIdleTest : public FtpThreadTest
{
protected:
    FtpThreadIdleTest() : FtpThreadTest(FtpServer::Options{.idleTimeout = 2000ms}) {}
};

TEST_P(FtpThreadIdleTest, ServerIdleCloseFailsLaterOperationsAndDisconnectStillClears)
{
    server.WriteFile("a.txt", "x");
    StartConnected();
    // Waits until the server has logged the close, so that the requests below are surely made on a
    // dead connection.
    ASSERT_TRUE(PumpUntil([&] { return server.CommandLog().find("# 421") != std::string::npos; }));
    WriteLocal(Local("up.txt"), "u");
    worker->RemoveFile("a.txt");
    worker->Upload(Local("up.txt"), "up.txt");
    worker->SetDir("/"); // not List(): that would rewrite the target of the queued deletion
    worker->Disconnect();
    const Events events = Next(4);
    // The deletion logs no cause, while the upload gives the server's last words, the 421. The
    // server can no longer be asked for its directory, so the stored path becomes empty, and the
    // request still reports 1. The disconnect then succeeds and clears the dead session.
    EXPECT_EQ(events,
              (Events{"LOG Msg: ファイルを削除します。 : \"a.txt\"", "BEGIN 7",
                      "LOG Err: ファイルを削除できませんでした。: \"a.txt\"", "RESULT 7 0",
                      "LOG Msg: アップロードします。", "BEGIN 6", "LOG Err: アップロードに失敗しました。: \"up.txt\"",
                      "LOG Err: 421 Control connection timed out.", "RESULT 6 0",
                      "LOG Err: 指定されたパスはディレクトリではありません。: \"/\"",
                      "LOG Msg: ディレクトリとして設定しました。: \"\"", "RESULT 3 1", "LOG Msg: 切断しました。",
                      "RESULT 2 1"}));
    EXPECT_EQ(worker->State(), FtpState::Closed);
    EXPECT_TRUE(server.Exists("a.txt"));
    worker->Connect(server.ServerText(), server.User(), server.Password());
    // Four events and no refused disconnect before them: the worker was closed, not half open.
    EXPECT_EQ(Next(1), kConnected);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpThreadIdleTest, kModes);

// The server checks before every command that the page is there.
class FtpThreadWatchedTest : public FtpThreadTest
{
protected:
    FtpThreadWatchedTest() : FtpThreadTest(FtpServer::Options{.watchFile = "ip.html"}) {}
};

// Publishes replace the page: a visitor finds it at every moment, and no deletion line is logged.
TEST_P(FtpThreadWatchedTest, PublishesLeaveThePageThereAtEveryCommand)
{
    // The page has to exist before the first publish, or the server would find it missing at the
    // very first command.
    server.WriteFile("ip.html", "IP=old\r\n");
    Start();
    Events events;
    for (const char* address : {"IP=192.0.2.7", "IP=192.0.2.8"}) { // one after the other: none replaces the other
        worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html",
                        LocalFile::WriteFresh(Local(std::string(address) + ".tmp"), address, 0600));
        // Waits for all three results, so the second publish finds an empty queue.
        const Events more = Next(3);
        events.insert(events.end(), more.begin(), more.end());
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), "RESULT 6 1"), 2) << ::testing::PrintToString(events);
    // This piece of text is common to the three deletion lines: the announcement, the success and
    // the failure.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.find("ファイルを削除") != std::string::npos; }),
              0);
    EXPECT_EQ(server.ReadFile("ip.html"), "IP=192.0.2.8");
    EXPECT_EQ(server.CommandLog().find("# missing"), std::string::npos) << server.CommandLog();
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpThreadWatchedTest, kModes);

// A server that refuses every upload (as on a full quota).
class FtpThreadRefusingTest : public FtpThreadTest
{
protected:
    // The text after the equals sign is the reply the upload gets; it comes back unchanged as the
    // cause line in the test below.
    FtpThreadRefusingTest() : FtpThreadTest(FtpServer::Options{.refuseStor = ".=552 Quota exceeded."}) {}
};

// A refused publish keeps the page that was there and says so with the upload's lines; nothing
// is deleted, so no deletion line either.
TEST_P(FtpThreadRefusingTest, RefusedPublishKeepsThePreviousPage)
{
    server.WriteFile("ip.html", "IP=old\r\n");
    Start();
    worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=192.0.2.7\r\n", 0600));
    // A failed upload does not cut the publish short: the disconnect still runs and succeeds, so
    // the session is not left open.
    Events expected = kConnected;
    expected.insert(expected.end(),
                    {"LOG Msg: アップロードします。", "BEGIN 6", "LOG Err: アップロードに失敗しました。: \"ip.html\"",
                     "LOG Err: 552 Quota exceeded.", "RESULT 6 0", "LOG Msg: 切断しました。", "RESULT 2 1"});
    EXPECT_EQ(Next(3), expected);
    EXPECT_EQ(server.ReadFile("ip.html"), "IP=old\r\n");
    EXPECT_EQ(Count(server.CommandLog(), "DELE"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpThreadRefusingTest, kModes);

// Data connections that open and then stay silent, in both modes.
class FtpThreadStalledDataTest : public FtpThreadTest
{
protected:
    FtpThreadStalledDataTest() : FtpThreadTest(FtpServer::Options{.stallData = true}) {}
};

// The control connection answers here, but the transfer brings nothing. The time-out has to cover
// the data connection as well, and the listing must still get its turn after the failed download.
TEST_P(FtpThreadStalledDataTest, SilentDataConnectionTimesOutAndLeavesNoFile)
{
    server.WriteFile("a.txt", "never sent");
    worker->SetTimeoutForTesting(2000ms);
    StartConnected();
    worker->Download("a.txt", Local("a.txt"));
    worker->List();
    const Events events = Next(2);
    // Index 3 and 4 are the cause and the result of the download, after its two opening events and
    // the general failure line.
    EXPECT_EQ(Events(events.begin() + 3, events.begin() + 5), (Events{"LOG Err: Connection timed out", "RESULT 5 0"}));
    EXPECT_EQ(Events(events.end() - 2, events.end()), (Events{"LOG Err: Connection timed out", "RESULT 15 0"}));
    // Neither the target nor a temporary file may remain, although the transfer had already begun.
    EXPECT_EQ(FilesIn(local.path().toStdString()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpThreadStalledDataTest, kModes);

// A server behind a NAT announces an address no client can reach: the data connection goes to the
// control connection's peer with the announced port, so the listing works and so does the rest.
// What stopped a connection attempt, as its owner reads it while the result is handled: a login
// the server refused apart from every other failure, each with its own cause.
TEST(FtpThreadConnectFailure, TheOwnerLearnsWhatStoppedTheConnection)
{
    FtpServer server;
    ASSERT_TRUE(server.IsRunning());
    HostileFtpPeer silent(HostileFtpPeer::Mode::Silent);
    HostileFtpPeer cut(HostileFtpPeer::Mode::CutGreeting);
    // A port on which nothing listens, so the attempt is refused at once instead of timing out.
    const std::string nothing = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct Row
    {
        const char* name;
        std::string server, password;
        ConnectFailure kind;
        std::string cause;
    } rows[] = {
        {"a wrong password", server.ServerText(), "wrong", ConnectFailure::LoginRefused, "530 Authentication failed."},
        {"nothing listens", nothing, "x", ConnectFailure::Network, "Connection refused"},
        {"a silent server", silent.ServerText(), "x", ConnectFailure::Network, "Connection timed out"},
        {"a cut greeting", cut.ServerText(), "x", ConnectFailure::Network, "connection closed by the server"},
        {"a server text that names no server", "ftp://", "x", ConnectFailure::Network, "invalid server name"},
        {"the right password", server.ServerText(), server.Password(), ConnectFailure::None, ""},
    };
    FtpOwner owner;
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    // Keeps the row with the silent server short.
    worker->SetTimeoutForTesting(1000ms);
    std::vector<FtpFailure> seen;
    owner.onEvent = [&](const std::string& e) {
        // The space after the 1 keeps out codes 10 and 15. A success is stored as an empty
        // failure, which is what the last row expects, so each attempt adds one element.
        if (e.rfind("RESULT 1 ", 0) == 0)
            seen.push_back(e == "RESULT 1 0" ? worker->LastFailure() : FtpFailure{});
    };
    ASSERT_TRUE(worker->CreateThread());
    std::size_t results = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        worker->Connect(row.server, server.User(), row.password);
        // Counts the results to wait for. The first row adds one; each later row follows a failed
        // attempt and adds two, which makes 1 + 5 * 2 = 11 at the end. The events can be read
        // after the Connect() call because nothing is pumped in between, so the last one still
        // belongs to the row before.
        results += owner.events.empty() || owner.events.back() == "RESULT 1 1" ? 1u : 2u; // a refused disconnect first
        ASSERT_TRUE(owner.WaitResults(results));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().kind, row.kind);
        EXPECT_EQ(seen.back().cause, row.cause);
    }
    worker->Stop();
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
}

// The server's passive reply names an address other than the one the client connected to. The
// listing works only if the worker takes the port from the reply and the host from the control
// connection.
TEST(FtpThreadPassive, PassiveAddressOfTheReplyIsIgnored)
{
    FtpServer server(FtpServer::Options{.passiveAddress = "127.0.0.2"});
    ASSERT_TRUE(server.IsRunning());
    // Needed for the result of the listing: an empty directory would report 0 even with a working
    // data connection.
    server.WriteFile("a.txt", "x");
    FtpOwner owner;
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    worker->SetFtpMode("PASSIVE");
    ASSERT_TRUE(worker->CreateThread());
    worker->Connect(server.ServerText(), server.User(), server.Password());
    worker->SetDir("/");
    worker->List();
    worker->MakeDir("made");
    worker->Disconnect();
    ASSERT_TRUE(owner.WaitResults(5));
    Events results;
    std::copy_if(owner.events.begin(), owner.events.end(), std::back_inserter(results),
                 [](const std::string& e) { return e.rfind("RESULT", 0) == 0; });
    EXPECT_EQ(results, (Events{"RESULT 1 1", "RESULT 3 1", "RESULT 15 1", "RESULT 10 1", "RESULT 2 1"}));
    EXPECT_TRUE(server.Exists("made"));
    // The reply to EPSV carries a port and no address, so the test proves something only if PASV
    // was really used.
    EXPECT_NE(server.CommandLog().find("PASV"), std::string::npos); // EPSV is refused there
    worker->Stop();
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
}

// Only the exact text "ACTIVE" gives active data connections.
TEST(FtpThreadMode, OnlyExactlyActiveSelectsActiveMode)
{
    // The comparison is exact in case and has passive as its fallback: the empty text and the
    // lower-case "active" both end there.
    const std::pair<std::string, bool> rows[] = {{"ACTIVE", true}, {"PASSIVE", false}, {"", false}, {"active", false}};
    for (const auto& [mode, active] : rows) {
        // A new server for each row, so its log holds the commands of that row alone.
        FtpServer server;
        ASSERT_TRUE(server.IsRunning());
        FtpOwner owner;
        auto worker = std::make_shared<CFtpThread>();
        worker->m_pMainWnd = owner.Ref();
        worker->SetFtpMode(mode);
        ASSERT_TRUE(worker->CreateThread());
        worker->Connect(server.ServerText(), server.User(), server.Password());
        // The mode becomes visible when a data connection is set up, which a connect alone does
        // not do.
        worker->List();
        worker->Stop();
        ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
        const std::string log = server.CommandLog();
        // Either form of the command counts, the extended or the older one, since which of them
        // gets used is not the point here.
        EXPECT_EQ(log.find("EPRT") != std::string::npos || log.find("PORT") != std::string::npos, active) << mode;
        EXPECT_EQ(log.find("EPSV") != std::string::npos || log.find("PASV") != std::string::npos, !active) << mode;
    }
}

// With nothing queued and no connection open there is nothing to report, so the owner gets neither
// a log line nor a result.
TEST(FtpThreadStop, StopOnAnIdleWorkerEndsTheLoopAtOnceWithoutAMessage)
{
    FtpOwner owner;
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    ASSERT_TRUE(worker->CreateThread());
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_TRUE(owner.events.empty());
}

} // namespace
