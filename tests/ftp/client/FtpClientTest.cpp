// The FTP client used directly, as the withdrawal at exit uses it on the main thread, and its pure
// server-text rules.
#include "ftp/client/FtpFileFind.h"
#include "ftp/client/FtpServerAddress.h"
#include "ftp/client/FtpText.h"
#include "ftp/client/InternetSession.h"
#include "platform/net/Resolver.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ResolverGate.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utime.h>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

// Checks the rules for server texts and names as plain functions, then uses the FTP client
// directly on the test's own thread. The connection tests start a local server, ask a session for
// a connection and run commands on it. They look at the return value, at the last reply for the
// cause of a failure and, in many cases, at the server's command log. The log proves what a return
// value can't: that a refused request was never sent, or which of two commands the client chose.
// Each server starts with the test that uses it, so its log holds that test's commands alone.
struct ServerRow
{
    // A C string ends at its first NUL, so texts that hold one can't be rows here and have a test
    // of their own.
    const char* text;
    // No value means that the text must be refused.
    std::optional<FtpServerAddress> expected;
};

// GoogleTest calls this to show a row in its messages. PrintToString escapes control characters,
// so the row with a line break stays readable on one line.
void PrintTo(const ServerRow& row, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(row.text));
}

class ServerText : public ::testing::TestWithParam<ServerRow>
{};

TEST_P(ServerText, ParsesHostAndPort)
{
    const auto address = ParseFtpServer(GetParam().text);
    // Fatal, because the comparisons below read the expected address, which a refused row doesn't
    // have.
    ASSERT_EQ(address.has_value(), GetParam().expected.has_value());
    if (address) {
        EXPECT_EQ(address->host, GetParam().expected->host);
        EXPECT_EQ(address->port, GetParam().expected->port);
        EXPECT_EQ(address->tls, GetParam().expected->tls);
        EXPECT_EQ(address->sftp, GetParam().expected->sftp);
    }
}

// Without a port the scheme decides: 21 for plain FTP and ftpes, 22 for sftp. Ports run from 1 to
// 65535, so 0 and 65536 are refused. An IPv6 address without brackets is taken whole as the host:
// "2001:db8::1" gives port 21 and not port 1. With a port it needs the brackets.
INSTANTIATE_TEST_SUITE_P(
    Forms, ServerText,
    ::testing::Values(ServerRow{"ftp.example.com", FtpServerAddress{"ftp.example.com", 21}},
                      ServerRow{"ftp.example.com:2121", FtpServerAddress{"ftp.example.com", 2121}},
                      ServerRow{"192.0.2.7:65535", FtpServerAddress{"192.0.2.7", 65535}},
                      ServerRow{"[::1]:2121", FtpServerAddress{"::1", 2121}},
                      ServerRow{"[2001:db8::1]", FtpServerAddress{"2001:db8::1", 21}},
                      ServerRow{"2001:db8::1", FtpServerAddress{"2001:db8::1", 21}}, ServerRow{"", std::nullopt},
                      ServerRow{":21", std::nullopt}, ServerRow{"host:", std::nullopt},
                      ServerRow{"host:0", std::nullopt}, ServerRow{"host:65536", std::nullopt},
                      ServerRow{"host:21x", std::nullopt}, ServerRow{"[::1]x", std::nullopt},
                      ServerRow{"[::1]:", std::nullopt}, ServerRow{"[]:21", std::nullopt},
                      ServerRow{"[::1", std::nullopt}, ServerRow{"two words", std::nullopt},
                      ServerRow{"host\r\nUSER x", std::nullopt},
                      // the scheme, in any case: plain as without one, or explicit TLS
                      ServerRow{"ftp://ftp.example.com", FtpServerAddress{"ftp.example.com", 21}},
                      ServerRow{"FTP://ftp.example.com:2121", FtpServerAddress{"ftp.example.com", 2121}},
                      ServerRow{"ftpes://ftp.example.com", FtpServerAddress{"ftp.example.com", 21, true}},
                      ServerRow{"FtpEs://192.0.2.7:990", FtpServerAddress{"192.0.2.7", 990, true}},
                      ServerRow{"ftpes://[::1]:2121", FtpServerAddress{"::1", 2121, true}},
                      ServerRow{"ftpes://2001:db8::1", FtpServerAddress{"2001:db8::1", 21, true}},
                      ServerRow{"ftpes://", std::nullopt}, ServerRow{"ftp://:21", std::nullopt},
                      ServerRow{"ftpes://host:", std::nullopt}, ServerRow{"ftps://host", std::nullopt},
                      ServerRow{"://host", std::nullopt},
                      // SFTP: port 22 without one; no "@" that the SSH library would read as a user
                      ServerRow{"sftp://host", FtpServerAddress{"host", 22, false, true}},
                      ServerRow{"SFTP://192.0.2.7:2222", FtpServerAddress{"192.0.2.7", 2222, false, true}},
                      ServerRow{"sftp://[2001:db8::1]:22022", FtpServerAddress{"2001:db8::1", 22022, false, true}},
                      ServerRow{"sftp://2001:db8::1", FtpServerAddress{"2001:db8::1", 22, false, true}},
                      ServerRow{"sftp://user@host", std::nullopt}, ServerRow{"sftp://", std::nullopt},
                      ServerRow{"sftp://host:0", std::nullopt}, ServerRow{"ftpes://ftpes://host", std::nullopt}));

TEST(FtpText, ServerWithNulCrOrLfAnywhereIsRefused)
{
    using namespace std::string_literals;
    // The s suffix keeps the characters after a NUL: "host:21\0"s has eight, while a plain literal
    // would stop at "host:21" and be accepted. The rows without a NUL don't need it.
    const std::string cases[] = {
        "host\0"s,       "host\0.example.org"s, "[::1\0]:21"s,    "[::1\0\r\nUSER x]:21"s,
        "host:21\0"s,    "host:21\r\n",         "ftp://host\n",   "ftpes://host\r",
        "ftp\0://host"s, "host\r\n:21",         "2001:db8::1\0"s, "ftpes://[::1]:2121\n",
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(ParseFtpServer(text)) << ::testing::PrintToString(text);
}

TEST(FtpText, LineBreaksAndNulAreNotSafe)
{
    // Spaces, slashes and characters outside ASCII pass.
    EXPECT_TRUE(IsSafeFtpText("dir/日本語 name.txt"));
    // Empty text passes too, so a caller that needs a name must check for that itself.
    EXPECT_TRUE(IsSafeFtpText(""));
    EXPECT_FALSE(IsSafeFtpText("a\rb"));
    EXPECT_FALSE(IsSafeFtpText("a\nb"));
    // The length of 3 is given so that the NUL and the "b" are part of the string; without it the
    // text would be just "a".
    EXPECT_FALSE(IsSafeFtpText(std::string("a\0b", 3)));
}

// Server and local folder are members, so each test gets its own and no files or logged commands
// carry over.
class FtpClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        ASSERT_TRUE(local.isValid());
    }
    std::string Local(const std::string& name) const
    {
        return local.filePath(QString::fromStdString(name)).toStdString();
    }

    FtpServer server;
    QTemporaryDir local;
};

TEST_F(FtpClient, WithdrawalSequenceWorksOnTheCallersThreadInActiveMode)
{
    server.WriteFile("ip.html", "IP=192.0.2.7");
    std::ofstream(Local("offline.html"), std::ios::binary) << "offline\r\n";
    CInternetSession session("Pelio");
    // The last argument chooses passive mode; false asks for active mode, where the server opens
    // the data connection to the client.
    std::unique_ptr<CFtpConnection> connection =
        session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), false);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->IsPassive());
    // The old page is removed before the new one is put under the same name, and both run as
    // blocking calls on one connection.
    EXPECT_TRUE(connection->Remove("ip.html"));
    EXPECT_TRUE(connection->PutFile(Local("offline.html"), "ip.html"));
    // Closed before the log is read, as the QUIT looked for below belongs to the close.
    connection->Close();
    // The line break arrives as CR LF, unchanged, which fits the binary type (TYPE I) found in the
    // log.
    EXPECT_EQ(server.ReadFile("ip.html"), "offline\r\n");
    const std::string log = server.CommandLog();
    EXPECT_NE(log.find("TYPE I"), std::string::npos);
    // EPRT is the client telling the server where to connect, so it shows that active mode was
    // really used.
    EXPECT_NE(log.find("EPRT"), std::string::npos);
    EXPECT_NE(log.find("QUIT"), std::string::npos);
}

TEST_F(FtpClient, RefusedLoginAndBadCredentialsGiveNoConnection)
{
    CInternetSession session;
    EXPECT_FALSE(session.GetFtpConnection(server.ServerText(), server.User(), "wrong", true));
    // This login did reach the server. Its log is kept here, and the attempts that follow must add
    // nothing to it.
    const std::string afterRefusal = server.CommandLog();
    // Sent as it stands, this user name would end the USER line early and make "DELE x" a command
    // of its own.
    EXPECT_FALSE(session.GetFtpConnection(server.ServerText(), "pelio\r\nDELE x", server.Password(), true));
    // Four characters: p, w, NUL and x. The NUL counts, because the length is given.
    EXPECT_FALSE(session.GetFtpConnection(server.ServerText(), server.User(), std::string("pw\0x", 4), true));
    // The address is right except for the line feed at its end, so that alone must cause the
    // refusal.
    EXPECT_FALSE(session.GetFtpConnection("127.0.0.1:" + std::to_string(server.Port()) + "\n", server.User(),
                                          server.Password(), true));
    EXPECT_EQ(server.CommandLog(), afterRefusal); // the bad ones never reached the server
}

TEST_F(FtpClient, ListingFallsBackToListWhenTheServerOffersNoMlsd)
{
    // A second server without MLSD; the fixture's own takes no part in this test.
    FtpServer plain(FtpServer::Options{.mlsd = false});
    ASSERT_TRUE(plain.IsRunning());
    plain.WriteFile("d/old.txt", "12345");
    plain.MakeDir("d/sub");
    const std::time_t written = 1115421299; // 2005-05-06 23:14:59 UTC
    utimbuf times{written, written};
    // The time is set after the file is written, since writing would set it to the present again.
    ASSERT_EQ(::utime(plain.LocalPath("d/old.txt").c_str(), &times), 0);
    plain.WriteFile("d/new.txt", "1");
    const std::time_t recent = std::time(nullptr) - 3600; // listed with a time and no year
    utimbuf recentTimes{recent, recent};
    ASSERT_EQ(::utime(plain.LocalPath("d/new.txt").c_str(), &recentTimes), 0);

    CInternetSession session;
    auto connection = session.GetFtpConnection(plain.ServerText(), plain.User(), plain.Password(), true);
    ASSERT_TRUE(connection);
    CFtpFileFind find(*connection);
    ASSERT_TRUE(find.FindFile("/d"));
    std::map<std::string, FtpEntry> seen;
    // FindNextFile() moves to an entry and tells whether another follows. The last entry therefore
    // comes with false and must still be read, so the result is tested after the entry is stored.
    // A loop that stops on false before reading would see two of the three.
    bool more = true;
    while (more) {
        more = find.FindNextFile();
        seen[find.GetFileName()] = find.GetEntry();
    }
    EXPECT_FALSE(connection->UsesMlsd());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen["old.txt"].size, 5u);
    // A listing gives an old file's day without its time. The subtraction takes off 23:14:59,
    // which is 83699 seconds, and leaves 1115337600, midnight UTC of that day.
    EXPECT_EQ(seen["old.txt"].modified, written - (23 * 3600 + 14 * 60 + 59)); // an old date: the day only
    // The listing has no seconds, so they are cut off here too: a time 42 seconds past the minute
    // is expected 42 seconds earlier.
    EXPECT_EQ(seen["new.txt"].modified, recent - recent % 60);                 // a recent one: to the minute
    EXPECT_FALSE(seen["old.txt"].isDirectory);
    EXPECT_TRUE(seen["sub"].isDirectory);
    // listed from inside the folder, by a bare LIST, and back in the login folder afterwards
    EXPECT_NE(plain.CommandLog().find("CWD /d"), std::string::npos) << plain.CommandLog();
    EXPECT_EQ(plain.CommandLog().find("LIST /d"), std::string::npos) << plain.CommandLog();
    // MLSD wasn't even tried, so the client knew from elsewhere that the server lacks it.
    EXPECT_EQ(plain.CommandLog().find("MLSD"), std::string::npos);
    std::string dir;
    // Listing changed the folder, and relative names in later commands depend on its being changed
    // back.
    EXPECT_TRUE(connection->GetCurrentDirectory(dir));
    EXPECT_EQ(dir, "/");
}

TEST_F(FtpClient, LocalFailuresAreRefusedBeforeTheServerIsAsked)
{
    server.WriteFile("a.txt", "x");
    CInternetSession session;
    auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->PutFile(Local("missing"), "up.txt"));
    // A folder exists and can be opened, so a check for existence alone wouldn't refuse it.
    EXPECT_FALSE(connection->PutFile(local.path().toStdString(), "up.txt")); // a directory
    // The remote file is there; it is the local folder that is missing, so the download must fail
    // before RETR.
    EXPECT_FALSE(connection->GetFile("a.txt", Local("no/such/dir/a.txt")));
    // A rename takes two commands, RNFR and RNTO. The new name is checked before the first is
    // sent, so the server isn't left waiting for the second.
    EXPECT_FALSE(connection->Rename("a.txt", "b\r\n.txt"));
    const std::string log = server.CommandLog();
    EXPECT_EQ(log.find("STOR"), std::string::npos);
    EXPECT_EQ(log.find("RETR"), std::string::npos);
    EXPECT_EQ(log.find("RNFR"), std::string::npos);
    // and the connection is still in step
    std::string dir;
    // One more command with a matching answer shows that no reply was left unread and none is
    // still awaited.
    EXPECT_TRUE(connection->GetCurrentDirectory(dir));
    EXPECT_EQ(dir, "/");
}

TEST_F(FtpClient, ADownloadThatCannotStartLocallySaysWhy)
{
    server.WriteFile("a.txt", "x");
    // A local file that already exists, used both as a target and, below, as if it were a folder.
    std::ofstream(Local("there.txt")) << "kept";
    CInternetSession session;
    auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
    ASSERT_TRUE(connection);
    // One row for each local error: a target that exists isn't overwritten, a name of 300
    // characters is longer than the usual limit of 255 for one path part, and a regular file can't
    // serve as a folder.
    const struct
    {
        std::string local;
        std::string reason;
    } cases[] = {
        {Local("there.txt"), std::strerror(EEXIST)},
        {Local(std::string(300, 'n')), std::strerror(ENAMETOOLONG)},
        {Local("there.txt/a.txt"), std::strerror(ENOTDIR)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(connection->GetFile("a.txt", c.local));
        // GetLastReply() also carries causes that arose on this side. Here it must hold the
        // system's own text for the error, though the server has said nothing about the file.
        EXPECT_NE(connection->GetLastReply().find(c.reason), std::string::npos) << connection->GetLastReply();
    }
    // None of the three cases asked the server for the file.
    EXPECT_EQ(server.CommandLog().find("RETR"), std::string::npos);
}

TEST_F(FtpClient, AnUploadFromADescriptorThatCannotBeReadSaysWhy)
{
    CInternetSession session;
    auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
    ASSERT_TRUE(connection);
    // This form of PutFile takes an open descriptor in place of a path, and -1 is not one.
    EXPECT_FALSE(connection->PutFile(-1, "up.txt"));
    EXPECT_NE(connection->GetLastReply().find(std::strerror(EBADF)), std::string::npos) << connection->GetLastReply();
    // A real, readable descriptor, but of a folder. It gets past the check that stopped -1, so the
    // kind of file must be looked at as well.
    const int folder = ::open(local.path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_FALSE(connection->PutFile(folder, "up.txt"));
    ::close(folder);
    // There is no system error to quote in this case, so the client gives a text of its own.
    EXPECT_NE(connection->GetLastReply().find("not a regular file"), std::string::npos) << connection->GetLastReply();
    EXPECT_EQ(server.CommandLog().find("STOR"), std::string::npos);
}

TEST_F(FtpClient, ANameWithANulIsRefusedForWhatItHolds)
{
    CInternetSession session;
    auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
    ASSERT_TRUE(connection);
    // With its length given, the name is d, NUL, x. Cut at the NUL it would be the harmless name
    // "d", and the wrong folder would be made.
    EXPECT_FALSE(connection->CreateDirectory(std::string("d\0x", 3)));
    // Compared whole: the cause names the characters that aren't allowed, not a failure of the
    // server.
    EXPECT_EQ(connection->GetLastReply(), "name with CR, LF or NUL");
    EXPECT_EQ(server.CommandLog().find("MKD"), std::string::npos);
}

TEST_F(FtpClient, HostNameLookupEndsAtTheSessionTimeOut)
{
    // The server is addressed by name so that connecting needs a lookup, which an IP address would
    // not give the gate to hold.
    const std::string byName = "localhost:" + std::to_string(server.Port());
    CInternetSession session("Pelio", 300ms);
    {
        // Holds the lookup of this name until the end of the block, far beyond the 300 ms the
        // session allows.
        ResolverGate gate("localhost");
        EXPECT_FALSE(session.GetFtpConnection(byName, server.User(), server.Password(), true));
        EXPECT_TRUE(gate.WaitEntered()); // the lookup was still held when the attempt gave up
    }
    // The attempt ended in the lookup, so no command reached the server.
    EXPECT_EQ(server.CommandLog(), "");
    session.SetTimeout(kFtpDefaultTimeout); // a loaded machine may take longer than 300 ms to log in
    // The same session is used again, which shows that a lookup given up on doesn't spoil later
    // ones.
    auto connection = session.GetFtpConnection(byName, server.User(), server.Password(), true);
    EXPECT_TRUE(connection); // and a name that resolves connects as before
}

// Has a suite name of its own because GoogleTest doesn't allow TEST and TEST_F in one suite, and
// the fixture's server isn't wanted here.
TEST(FtpClientIpv6, LiteralAddressReachesTheServerInBothModes)
{
    FtpServer server(FtpServer::Options{.host = "::1"});
    if (!server.IsRunning())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    // The brackets keep the colons of the address apart from the one before the port.
    ASSERT_EQ(server.ServerText(), "[::1]:" + std::to_string(server.Port()));
    server.WriteFile("a.txt", "x");
    // Both modes use the same server, so its log afterwards holds the commands of both rounds:
    // EPSV from the passive one, EPRT from the active one.
    for (const bool passive : {true, false}) {
        CInternetSession session;
        auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), passive);
        ASSERT_TRUE(connection) << passive;
        std::vector<FtpEntry> entries;
        ASSERT_TRUE(connection->ListDirectory("/", entries)) << passive; // a data connection over IPv6
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "a.txt");
    }
    const std::string log = server.CommandLog();
    EXPECT_NE(log.find("EPSV"), std::string::npos);
    // In EPRT, 2 is the protocol number for IPv6. The older PORT command has room for an IPv4
    // address only.
    EXPECT_NE(log.find("EPRT |2|::1|"), std::string::npos);
}

TEST_F(FtpClient, PwdReadsQuotedPathsWithDoubledQuotes)
{
    // The reply to PWD puts the path in quotes and doubles those within it: "/say ""hi""" must be
    // read as /say "hi". Stopping at the first inner quote would give "/say ".
    server.MakeDir("say \"hi\"");
    CInternetSession session;
    auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->SetCurrentDirectory("say \"hi\""));
    std::string dir;
    ASSERT_TRUE(connection->GetCurrentDirectory(dir));
    EXPECT_EQ(dir, "/say \"hi\"");
}

} // namespace
