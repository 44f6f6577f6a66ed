// The SFTP session against a real OpenSSH sshd: host keys as OpenSSH checks them, the logins,
// the operations, and a server that stalls after its version line.
#include "ftp/client/SftpSession.h"
#include "ftp/client/PageReplace.h"
#include "tests/support/ProcessMaps.h"
#include "tests/support/SshAgent.h"
#include "tests/support/SshClientHome.h"
#include "tests/support/SshdServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

// One sshd for the whole suite: starting one costs a user and three keys.
class SftpSessionTest : public ::testing::Test
{
protected:
    // Runs before the first test of the suite, and the raw pointer lets TearDownTestSuite decide
    // when the server goes. All tests of the fixture share one server home, so a file or folder
    // made by one is still there for the next: each test that asserts a successful CreateDirectory
    // needs a name that no other test leaves behind.
    static void SetUpTestSuite() { s_server = new SshdServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies may use s_server without
        // asking whether it runs.
        if (!s_server->IsRunning())
            GTEST_SKIP() << "no sshd: " << s_server->WhyNot();
    }

    static FtpServerAddress Address() { return *ParseFtpServer(s_server->ServerText()); }

    // Null means the connect failed. Either way m_key and m_reason carry what was learned on the
    // way, and the tests read them after the call. In EXPECT_TRUE(Connect(...)) the session is a
    // temporary, so it is closed again before the next statement.
    std::unique_ptr<SftpSession> Connect(const std::string& password, std::chrono::milliseconds timeout = 20s)
    {
        return SftpSession::Connect(Address(), s_server->User(), password, timeout, nullptr, m_key, m_reason);
    }

    static SshdServer* s_server;
    // gtest builds a new fixture object for each test, so trust given to a host key in one test
    // does not reach the next. A test that wants to get past the key check has to call Trust
    // itself.
    SshClientHome m_home;
    SshHostKey m_key;
    std::string m_reason;
};
SshdServer* SftpSessionTest::s_server = nullptr;

// A local file of `bytes`, open for reading.
UniqueFd LocalFile(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // open below sees all the bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Needs a process that has made no SFTP connection yet, which is why it stands ahead of the other
// tests here: an earlier connect would already have mapped both libraries and the first two checks
// would fail. The last two run after the session is gone, so they also show that the mapping
// outlives it.
TEST_F(SftpSessionTest, LibsshIsMappedOnlyFromTheFirstSftpConnection)
{
    EXPECT_FALSE(IsMapped("libssh.so"));
    EXPECT_FALSE(IsMapped("libpelio_ssh.so"));
    m_home.Trust(s_server->KnownHostsLine());
    ASSERT_TRUE(Connect(s_server->Password())) << m_reason;
    EXPECT_TRUE(IsMapped("libpelio_ssh.so"));
    EXPECT_TRUE(IsMapped("libssh.so"));
}

TEST_F(SftpSessionTest, UnknownHostKeyFailsBeforeLoginWithItsFingerprint)
{
    // The password is right and nothing was trusted before, so the host key alone can be the cause
    // of the failure.
    EXPECT_FALSE(Connect(s_server->Password()));
    EXPECT_EQ(m_key.verdict, SshHostKey::Verdict::Unknown);
    EXPECT_EQ(m_key.fingerprint, s_server->Fingerprint());
    EXPECT_NE(m_reason.find("ssh-ed25519"), std::string::npos) << m_reason;
    EXPECT_NE(m_reason.find(s_server->Fingerprint()), std::string::npos) << m_reason;
    // the line that would make it known names the host and port as OpenSSH writes them
    EXPECT_EQ(m_key.entry, s_server->KnownHostsLine());
    EXPECT_FALSE(std::filesystem::exists(m_home.KnownHosts())); // nothing written
}

std::size_t OpenDescriptors()
{
    // The iterator holds a descriptor of its own on /proc/self/fd while it counts. That adds the
    // same amount to each count, so comparing two counts is still exact.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST_F(SftpSessionTest, ConnectsThatFailOrCloseLeaveNoDescriptorOpen)
{
    ASSERT_FALSE(Connect(s_server->Password())); // loads the module before counting
    const std::size_t before = OpenDescriptors();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Connect(s_server->Password())); // unknown key
    m_home.Trust(s_server->KnownHostsLine());
    // With the key now trusted, this attempt gets as far as the login, a later point of failure
    // than the unknown key in the loop.
    EXPECT_FALSE(Connect("wrong"));
    EXPECT_EQ(OpenDescriptors(), before);
    // The successful session is closed at the end of this statement, so the count that follows
    // must be back at the starting value.
    EXPECT_TRUE(Connect(s_server->Password()));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SftpSessionTest, ChangedHostKeyFailsAndKnownHostsStaysAsItWas)
{
    // The entry names this server but holds a different key. That is what separates Changed from
    // Unknown, where no entry matches the server at all.
    m_home.Trust(s_server->OtherKeyLine());
    const std::string before = m_home.KnownHostsText();
    EXPECT_FALSE(Connect(s_server->Password()));
    EXPECT_EQ(m_key.verdict, SshHostKey::Verdict::Changed);
    EXPECT_NE(m_reason.find("changed"), std::string::npos) << m_reason;
    EXPECT_NE(m_reason.find(s_server->Fingerprint()), std::string::npos) << m_reason;
    EXPECT_EQ(m_home.KnownHostsText(), before);
}

TEST_F(SftpSessionTest, HashedKnownHostsEntryIsKnown)
{
    m_home.Trust(s_server->KnownHostsLine());
    // ssh-keygen -H rewrites the file in place with hashed host names.
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f '" + m_home.KnownHosts() + "' >/dev/null 2>&1").c_str()), 0);
    // Hashed names start with "|1|". Without this check a file left in plain text would match too,
    // and the test would pass without ever looking up a hashed entry.
    ASSERT_EQ(m_home.KnownHostsText().rfind("|1|", 0), 0u) << m_home.KnownHostsText();
    EXPECT_TRUE(Connect(s_server->Password())) << m_reason;
    EXPECT_EQ(m_key.verdict, SshHostKey::Verdict::Known);
}

TEST_F(SftpSessionTest, AnEntryForAnotherPortIsNotThisServersKey)
{
    // "[127.0.0.1]:port" entries are per port: the same key under plain 127.0.0.1 (port 22) is no match
    m_home.Trust("127.0.0.1 " + s_server->KnownHostsLine().substr(s_server->KnownHostsLine().find(' ') + 1));
    EXPECT_FALSE(Connect(s_server->Password()));
    EXPECT_EQ(m_key.verdict, SshHostKey::Verdict::Unknown);
}

TEST_F(SftpSessionTest, WrongPasswordGivesTheServersRefusal)
{
    m_home.Trust(s_server->KnownHostsLine());
    EXPECT_FALSE(Connect("not-the-password"));
    // The Known verdict places the failure after the host key check, in the login itself.
    EXPECT_EQ(m_key.verdict, SshHostKey::Verdict::Known);
    // the methods the server still offers, as its refusal says
    EXPECT_NE(m_reason.find("publickey"), std::string::npos) << m_reason;
}

TEST_F(SftpSessionTest, EmptyPasswordLogsInWithTheDefaultKeyFile)
{
    m_home.Trust(s_server->KnownHostsLine());
    m_home.UseKey(s_server->ClientKey());
    auto session = Connect("");
    ASSERT_TRUE(session) << m_reason;
    std::string dir;
    EXPECT_TRUE(session->GetCurrentDirectory(dir));
    // The server answers with a resolved path, so the expected one is resolved as well, in case
    // the home is reached through a symbolic link.
    EXPECT_EQ(dir, std::filesystem::canonical(s_server->Home()).string());
}

TEST_F(SftpSessionTest, EmptyPasswordLogsInThroughTheAgent)
{
    m_home.Trust(s_server->KnownHostsLine());
    SshAgent agent;
    ASSERT_TRUE(agent.IsRunning());
    ASSERT_TRUE(agent.Add(s_server->ClientKey()));
    ::setenv("SSH_AUTH_SOCK", agent.Socket().c_str(), 1);
    EXPECT_TRUE(Connect("")) << m_reason; // no key file in ~/.ssh: only the agent holds it
}

// An agent that takes the request and never answers costs the connect its deadline, no more.
TEST_F(SftpSessionTest, ASilentAgentEndsTheConnectByItsDeadline)
{
    m_home.Trust(s_server->KnownHostsLine());
    const std::string path = m_home.Root() + "/silent-agent";
    // Nothing ever accepts on this socket. The kernel completes the client's connect from the
    // listen backlog and buffers its request, so the client ends up waiting for an answer that
    // does not come, and not with a refused connection.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy is cut to the size of sun_path and always terminated. The path has to fit whole,
    // because SSH_AUTH_SOCK is given the uncut one.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.Get(), 4), 0);
    ::setenv("SSH_AUTH_SOCK", path.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Connect("", 1500ms));
    // The deadline is 1.5 s; the rest is room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(m_reason, "Connection timed out");
}

TEST_F(SftpSessionTest, EmptyPasswordWithoutKeysIsRefused)
{
    m_home.Trust(s_server->KnownHostsLine());
    EXPECT_FALSE(Connect(""));
    EXPECT_FALSE(m_reason.empty());
}

TEST_F(SftpSessionTest, UploadBesideThenRenameOverReplacesTheTarget)
{
    m_home.Trust(s_server->KnownHostsLine());
    auto session = Connect(s_server->Password());
    ASSERT_TRUE(session) << m_reason;
    // A plain SFTP rename refuses an existing target, so the rename over index.html further down
    // depends on this extension.
    EXPECT_TRUE(session->UsesPosixRename());
    s_server->WriteFile("index.html", "old page");
    const std::string page(300000, 'p'); // more than one write
    UniqueFd local = LocalFile(m_home.Root() + "/page", page);
    std::uint64_t sent = 0;
    ASSERT_EQ(session->Store(local.Get(), ".index.html.pelio", sent, std::nullopt, nullptr), RemoteFiles::Stored::Whole)
        << session->GetLastReply();
    EXPECT_EQ(sent, page.size());
    const std::optional<RemoteFacts> facts = session->Facts(".index.html.pelio", true);
    ASSERT_TRUE(facts && facts->exists);
    EXPECT_EQ(facts->size, page.size());
    // 0640 is neither 0644 nor 0600, the modes that the usual umasks 022 and 077 give a new file,
    // so reading it back shows that the call took effect.
    ASSERT_TRUE(session->SetMode(".index.html.pelio", 0640)) << session->GetLastReply();
    EXPECT_EQ(session->Facts(".index.html.pelio", true)->mode, 0640u);
    // A missing file is an answer and not an error: the optional holds facts whose exists is
    // false.
    EXPECT_FALSE(session->Facts("missing.html", true)->exists);
    ASSERT_EQ(session->Rename(".index.html.pelio", "index.html"), RemoteFiles::Renamed::Done)
        << session->GetLastReply();
    EXPECT_EQ(s_server->ReadFile("index.html"), page);
    EXPECT_FALSE(s_server->Exists(".index.html.pelio"));
}

// The page is replaced, never removed: with posix-rename in one step, without it (a plain rename
// refuses an existing target) by an upload straight over it; the temporary file never stays.
TEST_F(SftpSessionTest, ReplaceFilePutsThePageOverTheTargetWithAndWithoutPosixRename)
{
    m_home.Trust(s_server->KnownHostsLine());
    for (const bool posix : {true, false}) {
        auto session = Connect(s_server->Password());
        ASSERT_TRUE(session) << m_reason;
        // Makes the session behave as if the server had not offered the extension, so both ways
        // are tried against the same sshd.
        session->SetPosixRenameForTesting(posix);
        s_server->WriteFile("ip.html", "old");
        const std::string page = "IP=192.0.2." + std::to_string(posix ? 1 : 2);
        UniqueFd local = LocalFile(m_home.Root() + "/page", page);
        ASSERT_TRUE(PageReplace(*session, "sftp").Replace(local.Get(), "ip.html")) << session->GetLastReply();
        EXPECT_EQ(s_server->ReadFile("ip.html"), page);
        EXPECT_FALSE(s_server->Exists(".ip.html.pelio.tmp"));
        // a target that does not exist yet is made
        ASSERT_TRUE(PageReplace(*session, "sftp").Replace(local.Get(), "new.html"));
        // The same descriptor already served the upload to ip.html. Getting the whole page here as
        // well means that Replace reads from the start of the file, wherever the previous upload
        // left the position.
        EXPECT_EQ(s_server->ReadFile("new.html"), page);
        // Removed so that the second pass again starts without a target.
        std::filesystem::remove(s_server->Home() + "/new.html");
    }
}

TEST_F(SftpSessionTest, ReplaceFileIntoAFolderThatRefusesNewFilesFailsAndLeavesThePage)
{
    m_home.Trust(s_server->KnownHostsLine());
    auto session = Connect(s_server->Password());
    ASSERT_TRUE(session) << m_reason;
    ASSERT_TRUE(session->CreateDirectory("locked"));
    // Both modes set below are needed. The folder's 0555 refuses a temporary file beside the page,
    // but writing into an existing file asks for the file's own permission, so without 0444 on the
    // page a direct upload over it could still succeed. The folder gets 0755 back at the end
    // because its entries cannot be removed while it is read-only.
    s_server->WriteFile("locked/ip.html", "old");
    ::chmod((s_server->Home() + "/locked/ip.html").c_str(), 0444);
    ::chmod((s_server->Home() + "/locked").c_str(), 0555);
    UniqueFd local = LocalFile(m_home.Root() + "/page", "new");
    EXPECT_FALSE(PageReplace(*session, "sftp").Replace(local.Get(), "locked/ip.html"));
    EXPECT_EQ(session->GetLastReply(), "Permission denied");
    EXPECT_EQ(s_server->ReadFile("locked/ip.html"), "old");
    ::chmod((s_server->Home() + "/locked").c_str(), 0755);
}

TEST_F(SftpSessionTest, FolderOperationsAndTheirRefusals)
{
    m_home.Trust(s_server->KnownHostsLine());
    auto session = Connect(s_server->Password());
    ASSERT_TRUE(session) << m_reason;
    ASSERT_TRUE(session->CreateDirectory("sub")) << session->GetLastReply();
    EXPECT_FALSE(session->CreateDirectory("sub")); // exists
    EXPECT_FALSE(session->GetLastReply().empty());
    // SFTP requests carry paths and the protocol has no current folder, so the session keeps this
    // one itself and resolves relative names against it.
    ASSERT_TRUE(session->SetCurrentDirectory("sub")) << session->GetLastReply();
    std::string dir;
    ASSERT_TRUE(session->GetCurrentDirectory(dir));
    EXPECT_EQ(std::filesystem::path(dir).filename(), "sub");
    UniqueFd local = LocalFile(m_home.Root() + "/f", "file");
    std::uint64_t sent = 0;
    ASSERT_EQ(session->Store(local.Get(), "f.txt", sent, std::nullopt, nullptr),
              RemoteFiles::Stored::Whole); // relative to the folder
    EXPECT_EQ(s_server->ReadFile("sub/f.txt"), "file");
    EXPECT_FALSE(session->SetCurrentDirectory("f.txt")); // a file is no folder
    EXPECT_FALSE(session->SetCurrentDirectory("missing"));
    EXPECT_EQ(session->GetLastReply(), "No such file");
    // The two failed changes above must have left the session in "sub". From there ".." leads back
    // to the home, which the removal of "sub/f.txt" below confirms by finding the file.
    ASSERT_TRUE(session->SetCurrentDirectory(".."));
    EXPECT_FALSE(session->RemoveDirectory("sub")); // not empty
    EXPECT_TRUE(session->Remove("sub/f.txt"));
    EXPECT_FALSE(session->Remove("sub/f.txt"));
    EXPECT_TRUE(session->RemoveDirectory("sub"));
    EXPECT_FALSE(s_server->Exists("sub"));
}

TEST_F(SftpSessionTest, DownloadWritesTheWholeFile)
{
    m_home.Trust(s_server->KnownHostsLine());
    auto session = Connect(s_server->Password());
    ASSERT_TRUE(session) << m_reason;
    // 3 MiB plus 17 bytes makes 3145745, which is no multiple of a power-of-two read length, so
    // the last read comes back short. The pattern repeats every 251 bytes, and no power of two is
    // a multiple of 251, so blocks put in the wrong order would show in the comparison.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    s_server->WriteFile("big.bin", bytes);
    const std::string local = m_home.Root() + "/big.bin";
    UniqueFd fd(::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // Tells the download whether all the bytes were taken; a short write counts as a failure, just
    // like an error.
    const auto write = [&](const char* data, std::size_t size) {
        return ::write(fd.Get(), data, size) == static_cast<ssize_t>(size);
    };
    ASSERT_TRUE(session->Get("big.bin", write)) << session->GetLastReply();
    // The descriptor is still open, but write() has no buffer in the process, so the file can be
    // read back at once.
    std::ifstream in(local, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bytes);
    EXPECT_FALSE(session->Get("missing.bin", write));
    EXPECT_EQ(session->GetLastReply(), "No such file");
}

TEST_F(SftpSessionTest, ListingGivesNamesSizesTimesFoldersAndLinks)
{
    m_home.Trust(s_server->KnownHostsLine());
    auto session = Connect(s_server->Password());
    ASSERT_TRUE(session) << m_reason;
    ASSERT_TRUE(session->CreateDirectory("list"));
    ASSERT_TRUE(session->CreateDirectory("list/folder"));
    for (int i = 0; i < 700; ++i) // several SSH_FXP_NAME replies
        s_server->WriteFile("list/file" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(i), 'x'));
    // The target is relative to the folder that holds the link, so it resolves to list/file1.txt.
    // The entry must still be reported as a link and not as the file it points to.
    std::filesystem::create_symlink("file1.txt", s_server->Home() + "/list/link");
    ASSERT_TRUE(session->OpenListing("list")) << session->GetLastReply();
    std::set<std::string> names;
    bool failed = false;
    std::set<std::string> links;
    // NextEntry returns nothing both at the end of the listing and on an error. The flag is what
    // tells them apart, so it is checked after the loop.
    while (const std::optional<FtpEntry> entry = session->NextEntry(failed)) {
        names.insert(entry->name);
        if (entry->isLink)
            links.insert(entry->name);
        if (entry->name == "folder") {
            EXPECT_TRUE(entry->isDirectory);
        }
        if (entry->name == "file5.txt") {
            EXPECT_FALSE(entry->isDirectory);
            EXPECT_EQ(entry->size, 5u);
            // Ten minutes of tolerance cover the time spent writing the files; the check is meant
            // to catch a wrong unit or epoch.
            EXPECT_NEAR(static_cast<double>(entry->modified), static_cast<double>(std::time(nullptr)), 600);
        }
    }
    EXPECT_FALSE(failed) << session->GetLastReply();
    EXPECT_TRUE(session->CloseListing());
    EXPECT_EQ(names.size(), 700u + 4u); // the files, the folder, the link, "." and ".."
    EXPECT_TRUE(names.count("link"));
    EXPECT_TRUE(links.count("link"));
    // The folder, "." and ".." must not be taken for links either.
    EXPECT_EQ(links.size(), 1u);
    EXPECT_TRUE(names.count(".."));
    EXPECT_FALSE(session->OpenListing("missing"));
}

// A listing stopped after a few entries, with replies still owed, leaves the session in step: the
// next listing gives every name once, and a request after it is answered as its own.
TEST_F(SftpSessionTest, AListingStoppedEarlyLeavesTheSessionInStep)
{
    m_home.Trust(s_server->KnownHostsLine());
    auto session = Connect(s_server->Password());
    ASSERT_TRUE(session) << m_reason;
    ASSERT_TRUE(session->CreateDirectory("early"));
    for (int i = 0; i < 1500; ++i)
        s_server->WriteFile("early/file" + std::to_string(i), "x");
    bool failed = false;
    ASSERT_TRUE(session->OpenListing("early")) << session->GetLastReply();
    // Ten of 1502 entries are taken, so CloseListing has to deal with replies to requests that
    // were already sent.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(session->NextEntry(failed)) << session->GetLastReply();
    EXPECT_TRUE(session->CloseListing()) << session->GetLastReply();

    ASSERT_TRUE(session->OpenListing("early")) << session->GetLastReply();
    // A multiset keeps repeated names. A reply left over from the first listing would bring names
    // a second time, and the comparison with a plain set below would then differ; a set alone
    // would hide it.
    std::multiset<std::string> names;
    while (const std::optional<FtpEntry> entry = session->NextEntry(failed))
        names.insert(entry->name);
    EXPECT_FALSE(failed) << session->GetLastReply();
    EXPECT_TRUE(session->CloseListing());
    EXPECT_EQ(names.size(), 1500u + 2u); // and "." and ".."
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    const std::optional<RemoteFacts> facts = session->Facts("early/file7", false);
    ASSERT_TRUE(facts) << session->GetLastReply();
    // The file holds the single byte "x". A reply that belonged to an earlier request would not
    // carry this size.
    EXPECT_EQ(facts->size, 1u);
}

TEST_F(SftpSessionTest, AbortFromAnotherThreadEndsAStalledRequestAtOnce)
{
    m_home.Trust(s_server->KnownHostsLine());
    // The time-out is far above the 5 s allowed below, so a quick end can come from Abort but not
    // from the session's own deadline.
    auto session = Connect(s_server->Password(), 30s);
    ASSERT_TRUE(session) << m_reason;
    s_server->Pause();
    std::thread stopper([&] {
        // Gives the main thread time to send its request and block on the reply of the paused
        // server.
        std::this_thread::sleep_for(300ms);
        session->Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->CreateDirectory("late"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The thread uses the session by reference, so it has to be finished before the session goes
    // out of scope.
    stopper.join();
    // The server answers again from here on, so the refusal of the last request comes from the
    // aborted session and not from the pause. The tests that follow share this server and need it
    // running too.
    s_server->Resume();
    EXPECT_EQ(session->GetLastReply(), "Operation canceled");
    EXPECT_FALSE(session->CreateDirectory("later")); // dead from then on
}

// A server that offers only keyboard-interactive (PAM) takes the stored password there.
TEST(SftpKeyboard, PasswordGoesByKeyboardInteractiveWhereThatIsAllThereIs)
{
    // The suite's shared sshd also offers public keys, so this test starts a server of its own.
    SshdServer server(true);
    if (!server.IsRunning())
        GTEST_SKIP() << "no sshd: " << server.WhyNot();
    SshClientHome home;
    home.Trust(server.KnownHostsLine());
    SshHostKey key;
    std::string reason;
    auto session = SftpSession::Connect(*ParseFtpServer(server.ServerText()), server.User(), server.Password(), 20s,
                                        nullptr, key, reason);
    ASSERT_TRUE(session) << reason;
    EXPECT_FALSE(
        SftpSession::Connect(*ParseFtpServer(server.ServerText()), server.User(), "wrong", 20s, nullptr, key, reason));
}

// A peer that sends its version line and then nothing (or trickles one that never ends): the
// handshake ends by the deadline.
class StallingPeer
{
public:
    // Listens on a loopback port that the kernel picks, since the port in the address is zero, and
    // reads the number back with getsockname. The socket is listening before the thread starts, so
    // a client may connect as soon as the constructor returns, even ahead of the accept. One
    // connection is served.
    explicit StallingPeer(bool trickle = false)
    {
        m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener.Get(), 4);
        ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, trickle] {
            // If no client ever came, the shutdown in the destructor ends this accept with an
            // error and the thread returns.
            UniqueFd peer(::accept(m_listener.Get(), nullptr, nullptr));
            if (!peer.IsOpen())
                return;
            const char version[] = "SSH-2.0-Stalling\r\n";
            if (trickle) {
                (void)::send(peer.Get(), "SSH-2.0-", 8, MSG_NOSIGNAL);
                // One byte every 100 ms with no line end: a deadline that started anew with each
                // byte would never expire. In the 1500 ms of the test about 15 bytes arrive, well
                // below the 255 characters SSH allows a version line, so its length does not end
                // the handshake first. MSG_NOSIGNAL turns a closed client into a failed send,
                // where SIGPIPE would end the test process.
                while (!m_done && ::send(peer.Get(), "x", 1, MSG_NOSIGNAL) == 1)
                    std::this_thread::sleep_for(100ms);
                return;
            }
            (void)::send(peer.Get(), version, sizeof version - 1, MSG_NOSIGNAL);
            char buffer[4096];
            // Reads and drops what the client sends until it closes. Returning earlier would close
            // the connection, and the client would see an end instead of silence.
            while (::recv(peer.Get(), buffer, sizeof buffer, 0) > 0) {
            }
        });
    }
    ~StallingPeer()
    {
        // The flag ends the trickle and the shutdown wakes an accept that is still waiting;
        // without them the join could block forever. A thread in the silent mode leaves when the
        // client closes, so the client's connection must be gone before the peer is destroyed.
        m_done = true;
        ::shutdown(m_listener.Get(), SHUT_RDWR);
        m_thread.join();
    }
    std::uint16_t Port() const { return m_port; }

private:
    UniqueFd m_listener;
    std::uint16_t m_port = 0;
    // Atomic because the destructor sets it while the peer's thread reads it.
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST(SftpStall, AServerSilentAfterItsVersionEndsByTheDeadline)
{
    SshClientHome home;
    for (const bool trickle : {false, true}) {
        StallingPeer peer(trickle);
        FtpServerAddress address{"127.0.0.1", peer.Port(), false, true};
        SshHostKey key;
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(SftpSession::Connect(address, "user", "password", 1500ms, nullptr, key, reason));
        const auto took = std::chrono::steady_clock::now() - start;
        // The lower bound shows that the connect really waited for its deadline and did not fail
        // early for some other reason. It sits 100 ms under the time-out as slack for timing.
        EXPECT_GE(took, 1400ms);
        EXPECT_LT(took, 5s);
        EXPECT_EQ(reason, "Connection timed out") << (trickle ? "trickling" : "silent");
        // The exchange never got as far as a host key, so there was nothing to judge.
        EXPECT_EQ(key.verdict, SshHostKey::Verdict::None);
    }
}

TEST(SftpStall, TheCutoffEndsAConnectEarlierThanItsTimeOut)
{
    SshClientHome home;
    StallingPeer peer;
    FtpServerAddress address{"127.0.0.1", peer.Port(), false, true};
    auto cutoff = std::make_shared<NetCancel>();
    // The cutoff is a point in time, not a duration. At 800 ms it lies far ahead of the 30 s
    // time-out, so ending within 5 s can be put down to the cutoff.
    cutoff->SetCutoff(std::chrono::steady_clock::now() + 800ms);
    SshHostKey key;
    std::string reason;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SftpSession::Connect(address, "user", "password", 30s, cutoff, key, reason));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

} // namespace
