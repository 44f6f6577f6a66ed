// CFtpThread over SFTP against a real OpenSSH sshd: the same requests, lines and results as over
// FTP, the host key's lines, and a stop while the server stalls.
#include "app/Withdrawal.h"
#include "ftp/FtpThread.h"
#include "tests/ftp/FtpOwner.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/SshClientHome.h"
#include "tests/support/SshdServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// Runs a CFtpThread worker against an sshd and compares the strings its owner records (log lines,
// BEGIN and RESULT) with an expected sequence. The usual path is to trust the host key, start the
// thread, make a request, wait for its result and compare the events past mark, which separates
// those already checked from the new ones. The server is shared by a whole suite, while the client
// home, owner, local folder and worker are new for each test. The stall tests pause the server and
// time how soon the request or the worker ends, so TearDown has to resume it.
const Events kConnected = {"LOG Msg: 接続中", "BEGIN 1", "LOG Msg: 接続しました", "RESULT 1 1"};

// Binary mode keeps line ends as written. A file that cannot be opened reads as an empty string,
// the same as an empty file, so compare the result only with text that is not empty.
std::string ReadLocal(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SftpThreadTest : public ::testing::Test
{
protected:
    // Runs once for this suite and once more for SftpThreadStopTest, which inherits it, so each
    // suite has its own server and its tests share that server's files.
    static void SetUpTestSuite() { s_server = new SshdServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        // A skip here leaves worker null, as it is created further down; TearDown relies on that.
        if (!s_server->IsRunning())
            GTEST_SKIP() << "no sshd: " << s_server->WhyNot();
        ASSERT_TRUE(local.isValid());
        worker = std::make_shared<CFtpThread>();
        worker->m_pMainWnd = owner.Ref();
        worker->m_strFtpMode = "PASSIVE";
    }

    void TearDown() override
    {
        // Null after a skipped SetUp, and in the withdrawal tests, which drop the worker
        // themselves.
        if (!worker)
            return;
        // Resuming comes before the stop: a worker still waiting on a paused server could
        // otherwise hold on until its time-out, and the next test would meet a server that does
        // not answer. WaitForExit(0ms) only polls, so the waiting is done by PumpUntil.
        s_server->Resume();
        worker->Stop();
        EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    }

    void Start() { ASSERT_TRUE(worker->CreateThread()); }

    // Trusts the key before connecting, since an unknown one fails the connect, then moves mark
    // past the four events of kConnected so that the first Next() begins with the test's own
    // request. It returns void because the ASSERT macros return without a value.
    void StartConnected()
    {
        home.Trust(s_server->KnownHostsLine());
        Start();
        worker->Connect(s_server->ServerText(), s_server->User(), s_server->Password());
        ASSERT_TRUE(owner.WaitResults(1));
        ASSERT_EQ(owner.events, kConnected);
        mark = owner.events.size();
    }

    // WaitResults takes a total counted from the first event, so the results before mark are
    // counted and added. After StartConnected mark is 4 and holds one RESULT, so Next(1) waits for
    // two in all. It returns everything past mark and moves mark to the end, so no event is
    // returned twice.
    Events Next(std::size_t results)
    {
        std::size_t before = 0;
        for (std::size_t i = 0; i < mark; ++i)
            before += owner.events[i].rfind("RESULT ", 0) == 0;
        EXPECT_TRUE(owner.WaitResults(before + results));
        Events events = owner.From(mark);
        mark = owner.events.size();
        return events;
    }

    std::string Local(const std::string& name) const
    {
        return local.filePath(QString::fromStdString(name)).toStdString();
    }

    static SshdServer* s_server;
    SshClientHome home;
    FtpOwner owner;
    QTemporaryDir local;
    // Declared after owner, and so destroyed before it: the fixture lets go of the worker while
    // the owner it reports to still exists.
    std::shared_ptr<CFtpThread> worker;
    std::size_t mark = 0;
};
SshdServer* SftpThreadTest::s_server = nullptr;

TEST_F(SftpThreadTest, PublishPutsThePageInPlace)
{
    home.Trust(s_server->KnownHostsLine());
    // Puts an older page in place, so that the publish has to replace a file and not just create
    // one.
    s_server->WriteFile("ip.html", "IP=192.0.2.1\r\n");
    Start();
    worker->Publish(s_server->ServerText(), s_server->User(), s_server->Password(), "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=192.0.2.7\r\n", 0600));
    // Publish makes its own connection, so the wait is for its own result line as the last event,
    // not for a count of results.
    ASSERT_TRUE(PumpUntil([&] { return !owner.events.empty() && owner.events.back() == "RESULT 2 1"; }))
        << ::testing::PrintToString(owner.events);
    const Events& events = owner.events;
    EXPECT_NE(std::find(events.begin(), events.end(), "LOG Msg: アップロードに成功しました。: \"ip.html\""),
              events.end())
        << ::testing::PrintToString(events);
    EXPECT_EQ(s_server->ReadFile("ip.html"), "IP=192.0.2.7\r\n");
    EXPECT_FALSE(s_server->Exists(".ip.html.pelio.tmp")); // uploaded beside, then renamed over
}

TEST_F(SftpThreadTest, UnknownHostKeyFailsTheConnectWithTheKeysFingerprint)
{
    Start();
    worker->Connect(s_server->ServerText(), s_server->User(), s_server->Password());
    EXPECT_EQ(Next(1), (Events{"LOG Msg: 接続中", "BEGIN 1", "LOG Err: 接続できませんでした",
                               "LOG Err: host key not known: ssh-ed25519 " + s_server->Fingerprint(), "RESULT 1 0"}));
    EXPECT_EQ(worker->State(), FtpState::HalfOpen);
    // The entry is the same text that home.Trust() takes, so it can go into known_hosts as it
    // stands.
    EXPECT_EQ(worker->UnknownHostKey().entry, s_server->KnownHostsLine());
}

TEST_F(SftpThreadTest, ChangedHostKeyFailsTheConnectWithItsOwnLine)
{
    home.Trust(s_server->OtherKeyLine());
    Start();
    worker->Connect(s_server->ServerText(), s_server->User(), s_server->Password());
    const Events events = Next(1);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2], "LOG Err: 接続できませんでした");
    // rfind with position 0 tests for a prefix, which leaves whatever follows the fingerprint
    // open.
    EXPECT_EQ(events[3].rfind("LOG Err: host key changed: ssh-ed25519 " + s_server->Fingerprint(), 0), 0u);
    EXPECT_TRUE(worker->UnknownHostKey().entry.empty()); // never offered for trust
}

TEST_F(SftpThreadTest, WrongPasswordGivesTheServersRefusalAsTheCause)
{
    home.Trust(s_server->KnownHostsLine());
    Start();
    worker->Connect(s_server->ServerText(), s_server->User(), "wrong");
    const Events events = Next(1);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2], "LOG Err: 接続できませんでした");
    EXPECT_EQ(events[3].rfind("LOG Err: login refused: ", 0), 0u) << events[3];
}

// What stopped the connection, as the owner reads it while the result is handled: a host key
// that known_hosts does not hold, or holds otherwise, and a refused login, each told apart from
// the rest with the key the server showed.
TEST_F(SftpThreadTest, TheOwnerLearnsWhetherTheKeyOrTheLoginStoppedTheConnection)
{
    struct Row
    {
        const char* name;
        std::string knownHosts; // the whole of ~/.ssh/known_hosts
        std::string password;
        ConnectFailure kind;
        std::string causeStart;
    } rows[] = {
        {"a key known_hosts does not hold", "", s_server->Password(), ConnectFailure::HostKeyUnknown,
         "host key not known: ssh-ed25519 " + s_server->Fingerprint()},
        {"another key for the host", s_server->OtherKeyLine() + "\n", s_server->Password(),
         ConnectFailure::HostKeyChanged, "host key changed: ssh-ed25519 " + s_server->Fingerprint()},
        {"a wrong password", s_server->KnownHostsLine() + "\n", "wrong", ConnectFailure::LoginRefused,
         "login refused: "},
        {"the right password", s_server->KnownHostsLine() + "\n", s_server->Password(), ConnectFailure::None, ""},
    };
    std::vector<FtpFailure> seen;
    owner.onEvent = [&](const std::string& e) {
        // The first number is the request's code, 1 for a connect, and the second tells success
        // from failure. LastFailure() is read inside the callback, while the result is being
        // handled; a success is recorded as an empty FtpFailure to keep one entry per attempt.
        if (e.rfind("RESULT 1 ", 0) == 0)
            seen.push_back(e == "RESULT 1 0" ? worker->LastFailure() : FtpFailure{});
    };
    Start();
    std::size_t results = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Connect is called. Truncating drops the previous row's key, and the same worker
        // has to go by the new contents.
        std::ofstream(home.KnownHosts(), std::ios::trunc) << row.knownHosts;
        worker->Connect(s_server->ServerText(), s_server->User(), row.password);
        // The totals are 1, 3, 5 and 7, as each row after the first follows a failed attempt.
        results += results == 0 ? 1u : 2u; // after a failed attempt, its refused disconnect first
        ASSERT_TRUE(owner.WaitResults(results));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().kind, row.kind);
        // An empty causeStart matches any text, so the last row is decided by its kind and its
        // missing fingerprint.
        EXPECT_EQ(seen.back().cause.rfind(row.causeStart, 0), 0u) << seen.back().cause;
        // the key the server showed, whatever the verdict (none after a success)
        EXPECT_EQ(seen.back().hostKey.fingerprint, row.kind == ConnectFailure::None ? "" : s_server->Fingerprint());
    }
}

TEST_F(SftpThreadTest, FileOperationsWriteTheLinesTheyWriteOverFtp)
{
    s_server->WriteFile("a.txt", "x");
    StartConnected();
    std::ofstream(Local("up.txt"), std::ios::binary) << "uploaded";
    struct Row
    {
        std::function<void()> request;
        Events lines;
    };
    // The rows depend on their order, each working on what the earlier ones left. The first rename
    // takes a.txt away, so the second fails; the folder is made, refused as a duplicate, removed,
    // then refused as missing; down.txt needs the upload before it. The two missing files differ
    // in their cause: "No such file or directory" for the local one, "No such file" for the one on
    // the server.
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
        {[&] { worker->Upload(Local("up.txt"), "up.txt"); },
         {"LOG Msg: アップロードします。", "BEGIN 6", "LOG Msg: アップロードに成功しました。: \"up.txt\"",
          "RESULT 6 1"}},
        {[&] { worker->Upload(Local("no such file"), "up2.txt"); },
         {"LOG Msg: アップロードします。", "BEGIN 6", "LOG Err: アップロードに失敗しました。: \"up2.txt\"",
          "LOG Err: No such file or directory", "RESULT 6 0"}},
        {[&] { worker->Download("up.txt", Local("down.txt")); },
         {"LOG Msg: ダウンロードします。", "BEGIN 5", "LOG Msg: ダウンロードに成功しました。", "RESULT 5 1"}},
        {[&] { worker->Download("missing.txt", Local("missing.txt")); },
         {"LOG Msg: ダウンロードします。", "BEGIN 5", "LOG Err: ダウンロードに失敗しました。", "LOG Err: No such file",
          "RESULT 5 0"}},
    };
    for (const Row& row : rows) {
        row.request();
        EXPECT_EQ(Next(1), row.lines);
    }
    EXPECT_FALSE(s_server->Exists("a.txt"));
    EXPECT_FALSE(s_server->Exists("b.txt"));
    EXPECT_EQ(s_server->ReadFile("up.txt"), "uploaded");
    EXPECT_EQ(ReadLocal(Local("down.txt")), "uploaded");
    // A failed download must not leave an empty local file behind.
    EXPECT_FALSE(std::filesystem::exists(Local("missing.txt")));
}

TEST_F(SftpThreadTest, SetDirAndListGiveTheFoldersEntries)
{
    std::filesystem::create_directory(s_server->Home() + "/site");
    s_server->WriteFile("site/index.html", "12345");
    std::filesystem::create_directory(s_server->Home() + "/site/img");
    StartConnected();
    // the browser's folders are absolute, as the server names them
    const std::string site = std::filesystem::canonical(s_server->Home()).string() + "/site";
    worker->SetDir(site);
    // A folder that is accepted writes no log line; that it was taken shows in the List below,
    // whose first line names it.
    EXPECT_EQ(Next(1), (Events{"RESULT 3 1"}));
    worker->List();
    const Events events = Next(1);
    EXPECT_EQ(events.front(), "LOG Msg: ディレクトリ検索中: \"" + site + "\"");
    EXPECT_EQ(events.back(), "RESULT 15 1");
    EXPECT_NE(std::find(events.begin(), events.end(), "LOG Msg: ディレクトリ検索終了"), events.end());
    bool sawPage = false, sawFolder = false;
    // Only the two known names are checked, so other entries in the listing do no harm. The size
    // of 5 is the length of "12345".
    for (const FtpEntry& entry : owner.entries) {
        if (entry.name == "index.html")
            sawPage = entry.size == 5 && !entry.isDirectory;
        if (entry.name == "img")
            sawFolder = entry.isDirectory;
    }
    EXPECT_TRUE(sawPage);
    EXPECT_TRUE(sawFolder);

    worker->SetDir("no such folder");
    const Events refused = Next(1);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[0], "LOG Err: 指定されたパスはディレクトリではありません。: \"no such folder\"");
    // The result still reads 1 for a refused folder, so the refusal is visible only in the error
    // line. The middle event is left unchecked.
    EXPECT_EQ(refused[2], "RESULT 3 1");
}

// The time-out of the tests that stall the server after connecting. The connection is made under
// it too: a real sshd's login, a quarter of a second when the machine is idle, took over 3 s on a
// busy two-core machine running the sanitizer builds.
constexpr std::chrono::milliseconds kStallTimeOut = kSanitized ? 8000ms : 3000ms;

// A server that stops answering: the operation fails by its time-out, and a stop ends the worker
// within one time-out however much is queued.
TEST_F(SftpThreadTest, StalledServerCostsTheOperationItsTimeOutAndStopEndsTheWorker)
{
    worker->SetTimeoutForTesting(kStallTimeOut);
    StartConnected();
    s_server->Pause();
    const auto start = std::chrono::steady_clock::now();
    worker->MakeDir("late");
    EXPECT_EQ(Next(1), (Events{"LOG Msg: ディレクトリを作成します。 : \"late\"", "BEGIN 10",
                               "LOG Err: ディレクトリを作成することができませんでした。 : \"late\"", "RESULT 10 0"}));
    // The margin covers the slack around the time-out: 3000 + 3500 gives 6.5 s in a plain build,
    // and 8000 + 3500 gives 11.5 s under the sanitizers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStallTimeOut + 3500ms);
    worker->List();
    worker->Download("x", Local("x"));
    worker->Stop();
    // Adding seconds to milliseconds gives milliseconds, so count() is 8000 for the 3000ms
    // time-out.
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }, static_cast<int>((kStallTimeOut + 5s).count())));
}

// A stop while each kind of request waits on a stalled server ends the worker within one time-out.
class SftpThreadStopTest : public SftpThreadTest, public ::testing::WithParamInterface<int>
{};

TEST_P(SftpThreadStopTest, StopDuringAStalledRequestEndsTheWorkerWithinItsTimeOut)
{
    worker->SetTimeoutForTesting(kStallTimeOut);
    // Both files, 4 << 20 = 4194304 bytes each, are written before the pause, so a transfer ends
    // because of the stall and not because its source is missing.
    s_server->WriteFile("big.bin", std::string(4 << 20, 'b'));
    std::ofstream(Local("up.bin"), std::ios::binary) << std::string(4 << 20, 'u');
    const std::int32_t code = GetParam();
    if (code == FTP_CONNECT) { // a publish makes its own connection: stalled from its start
        home.Trust(s_server->KnownHostsLine());
        Start();
    } else {
        StartConnected();
    }
    s_server->Pause();
    switch (code) {
    case FTP_LIST:
        worker->List();
        break;
    case FTP_GET:
        worker->Download("big.bin", Local("big.bin"));
        break;
    case FTP_PUT:
        worker->Upload(Local("up.bin"), "up.bin");
        break;
    default:
        worker->Publish(s_server->ServerText(), s_server->User(), s_server->Password(), "ip.html",
                        LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=192.0.2.7\r\n", 0600));
        break;
    }
    // Waits for the first event of the request itself: mark is 4 after StartConnected and still 0
    // in the publish case, which has no earlier events.
    ASSERT_TRUE(PumpUntil([&] { return owner.events.size() > mark; }));
    const auto start = std::chrono::steady_clock::now();
    worker->Stop();
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }, static_cast<int>((kStallTimeOut + 5s).count())));
    // Tighter than the wait above: with a 3000ms time-out the pump allows 8 s, but the worker must
    // be gone within 5.5 s of the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStallTimeOut + 2500ms);
    EXPECT_FALSE(std::filesystem::exists(Local("big.bin"))); // no partial download left
}

INSTANTIATE_TEST_SUITE_P(Requests, SftpThreadStopTest, ::testing::Values(FTP_LIST, FTP_GET, FTP_PUT, FTP_CONNECT),
                         [](const auto& row) {
                             // The returned word ends the test's name, where GoogleTest accepts
                             // only letters, digits and underscores and needs each one to be
                             // unique.
                             switch (row.param) {
                             case FTP_LIST:
                                 return "List";
                             case FTP_GET:
                                 return "Download";
                             case FTP_PUT:
                                 return "Upload";
                             default:
                                 return "Publish";
                             }
                         });

// Abort() is the cancel that shuts the sockets down: a request waiting on a stalled server ends at
// once, not at its time-out.
TEST_F(SftpThreadTest, AbortEndsARequestOnAStalledServerAtOnce)
{
    // The time-out is left at its default here, so that ending within 2 s can only come from the
    // abort.
    StartConnected();
    s_server->Pause();
    worker->MakeDir("late");
    ASSERT_TRUE(PumpUntil([&] { return owner.events.size() >= mark + 2; })); // begun
    const auto start = std::chrono::steady_clock::now();
    worker->Abort();
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s); // the time-out is 30 s
    EXPECT_EQ(owner.events.back(), "RESULT 10 0");
}

TEST_F(SftpThreadTest, StopDuringAStalledConnectEndsTheWorkerWithinItsTimeOut)
{
    home.Trust(s_server->KnownHostsLine());
    // Can be shorter than kStallTimeOut because no login has to succeed under it: the server is
    // paused before the connect begins.
    worker->SetTimeoutForTesting(1500ms);
    s_server->Pause();
    Start();
    worker->Connect(s_server->ServerText(), s_server->User(), s_server->Password());
    ASSERT_TRUE(PumpUntil([&] { return owner.events.size() >= 2; })); // begun
    worker->Stop();
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }, 5000));
    // A connect that is stopped still reports its failure, so the owner is not left with a BEGIN
    // without a RESULT.
    EXPECT_EQ(owner.events.back(), "RESULT 1 0");
}

// The withdrawal at exit takes the same server text, and so SFTP, and never asks about a key.
TEST_F(SftpThreadTest, WithdrawalAtExitPutsTheOfflinePageOverSftp)
{
    // The withdrawal works from the settings alone, without this worker, and TearDown then has
    // nothing to stop.
    worker.reset();
    home.Trust(s_server->KnownHostsLine());
    s_server->WriteFile("ip.html", "IP=192.0.2.7");
    Settings settings;
    settings.Server = s_server->ServerText();
    settings.User = s_server->User();
    settings.Password = s_server->Password();
    settings.FtpFile = "ip.html";
    // The outcome is the return value, so the page can be checked at once, with no events to wait
    // for.
    EXPECT_TRUE(WithdrawPublishedFile(settings, LocalFile::WriteFresh(Local("offline.html"), "offline", 0600)));
    EXPECT_EQ(s_server->ReadFile("ip.html"), "offline");
}

TEST_F(SftpThreadTest, WithdrawalToAnUnknownKeyFailsAndLeavesThePage)
{
    worker.reset();
    s_server->WriteFile("ip.html", "IP=192.0.2.7");
    Settings settings;
    settings.Server = s_server->ServerText();
    settings.User = s_server->User();
    settings.Password = s_server->Password();
    settings.FtpFile = "ip.html";
    EXPECT_FALSE(WithdrawPublishedFile(settings, LocalFile::WriteFresh(Local("offline.html"), "offline", 0600)));
    EXPECT_EQ(s_server->ReadFile("ip.html"), "IP=192.0.2.7");
    // The unknown key was not recorded either: the file was not even created.
    EXPECT_FALSE(std::filesystem::exists(home.KnownHosts()));
}

} // namespace
