// The page's replacement on real and scripted servers: the target is there at every command, a
// refused or broken upload keeps the previous page, the servers that refuse a step get the
// fallback, and no temporary file stays behind.
#include "ftp/client/PageReplace.h"
#include "ftp/client/InternetSession.h"
#include "platform/store/LocalFile.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HostileFtpPeer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

const std::string kTarget = "/www/ip.html";
const std::string kTemp = "www/.ip.html.pelio.tmp";

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(PageReplaceName, TemporaryNameSitsBesideTheTarget)
{
    const std::pair<std::string, std::string> rows[] = {
        {"/www/ip.html", "/www/.ip.html.pelio.tmp"},
        {"ip.html", ".ip.html.pelio.tmp"},
        {"/ip.html", "/.ip.html.pelio.tmp"},
        {"a/b/日本語.html", "a/b/.日本語.html.pelio.tmp"},
        {"/www/" + std::string(250, 'n'), "/www/." + std::string(200, 'n') + ".pelio.tmp"},
    };
    for (const auto& [target, temp] : rows)
        EXPECT_EQ(PageReplace::TempName(target), temp) << target;
}

// A page on disk, open as the worker opens the filled copy.
class Page
{
public:
    explicit Page(const std::string& bytes)
        : m_file(LocalFile::WriteFresh(m_dir.filePath("page.html").toStdString(), bytes, 0600))
    {}
    int Descriptor() const { return m_file->Descriptor(); }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<LocalFile> m_file;
};

// pyftpdlib, in passive (true) and active mode, with the options of each case.
class PageReplaceServer : public ::testing::TestWithParam<bool>
{
protected:
    bool Run(FtpServer::Options options, const std::string& page, int times = 1)
    {
        server = std::make_unique<FtpServer>(std::move(options));
        if (!server->IsRunning())
            return false;
        server->WriteFile("www/ip.html", "IP=old\r\n");
        bool ok = true;
        for (int i = 0; i < times; ++i) {
            CInternetSession session("Pelio", 10s);
            auto connection =
                session.GetFtpConnection(server->ServerText(), server->User(), server->Password(), GetParam());
            if (!connection)
                return false;
            Page file(page + std::to_string(i));
            ok = PageReplace(*connection).Replace(file.Descriptor(), kTarget) && ok;
            cause = connection->GetLastReply();
            connection->Close();
        }
        return ok;
    }

    std::unique_ptr<FtpServer> server;
    std::string cause;
};

TEST_P(PageReplaceServer, PageIsThereAtEveryCommandOfAnUpdate)
{
    ASSERT_TRUE(Run({.watchFile = "www/ip.html"}, "IP=192.0.2.", 3)) << cause;
    const std::string log = server->CommandLog();
    EXPECT_EQ(log.find("# missing"), std::string::npos) << log;
    EXPECT_EQ(server->ReadFile("www/ip.html"), "IP=192.0.2.2");
    EXPECT_FALSE(server->Exists(kTemp));
    EXPECT_EQ(Count(log, "STOR /www/.ip.html.pelio.tmp"), 3u);
    EXPECT_EQ(Count(log, "RNTO /www/ip.html"), 3u);
    EXPECT_EQ(Count(log, "DELE"), 0u) << log;
}

TEST_P(PageReplaceServer, RefusedUpdateKeepsThePreviousPage)
{
    // a full disk is no refusal of the name, and a server that refuses every name refuses the
    // direct upload too: either way the page stays as it was
    for (const char* refusal : {".=552 Quota exceeded.", ".=553 Not allowed."}) {
        EXPECT_FALSE(Run({.watchFile = "www/ip.html", .refuseStor = refusal}, "IP=192.0.2.")) << refusal;
        EXPECT_EQ(cause, std::string(refusal).substr(2)) << refusal;
        EXPECT_EQ(server->ReadFile("www/ip.html"), "IP=old\r\n") << refusal;
        EXPECT_EQ(server->CommandLog().find("# missing"), std::string::npos) << server->CommandLog();
        EXPECT_FALSE(server->Exists(kTemp));
    }
}

TEST_P(PageReplaceServer, RenameRefusedOverAFileUploadsStraightOverThePage)
{
    ASSERT_TRUE(Run({.watchFile = "www/ip.html", .refuseRenameOver = true}, "IP=192.0.2.")) << cause;
    const std::string log = server->CommandLog();
    EXPECT_EQ(server->ReadFile("www/ip.html"), "IP=192.0.2.0");
    EXPECT_FALSE(server->Exists(kTemp));
    EXPECT_LT(log.find("RNTO /www/ip.html"), log.find("STOR /www/ip.html")); // refused first
    EXPECT_EQ(log.find("DELE /www/ip.html"), std::string::npos) << log;      // the page never deleted
    EXPECT_EQ(log.find("# missing"), std::string::npos) << log;
}

TEST_P(PageReplaceServer, TemporaryNameRefusedUploadsOverTheTargetDirectly)
{
    ASSERT_TRUE(Run({.watchFile = "www/ip.html", .refuseStor = "^\\.=553 Prohibited file name."}, "IP=192.0.2."))
        << cause;
    const std::string log = server->CommandLog();
    EXPECT_EQ(server->ReadFile("www/ip.html"), "IP=192.0.2.0");
    EXPECT_NE(log.find("STOR /www/ip.html"), std::string::npos) << log;
    EXPECT_EQ(log.find("DELE /www/ip.html"), std::string::npos) << log; // the target never deleted
    EXPECT_EQ(log.find("# missing"), std::string::npos) << log;
    EXPECT_EQ(log.find("RNFR"), std::string::npos) << log;
}

TEST_P(PageReplaceServer, StaleTemporaryFileOfOursIsGoneAfterTheNextPublish)
{
    server = std::make_unique<FtpServer>();
    ASSERT_TRUE(server->IsRunning());
    server->WriteFile(kTemp, "left by a cut connection");
    CInternetSession session("Pelio", 10s);
    auto connection = session.GetFtpConnection(server->ServerText(), server->User(), server->Password(), GetParam());
    ASSERT_TRUE(connection);
    Page page("IP=192.0.2.9");
    EXPECT_TRUE(PageReplace(*connection).Replace(page.Descriptor(), kTarget)) << connection->GetLastReply();
    EXPECT_EQ(server->ReadFile("www/ip.html"), "IP=192.0.2.9");
    EXPECT_FALSE(server->Exists(kTemp));
}

INSTANTIATE_TEST_SUITE_P(Modes, PageReplaceServer, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Passive" : "Active"; });

// Scripted servers that say 226 to an upload they did not take whole.
struct BrokenUpload
{
    HostileFtpPeer::Mode mode;
    const char* name;
    bool endBroken; // the data connection's end shows it, without a size to compare
};

class PageReplaceBroken : public ::testing::TestWithParam<BrokenUpload>
{};

TEST_P(PageReplaceBroken, UploadNotTakenWholeKeepsThePreviousPage)
{
    HostileFtpPeer peer(GetParam().mode);
    ASSERT_TRUE(peer.IsListening());
    peer.PutFile(kTarget, "IP=old\r\n");
    CInternetSession session("Pelio", 5s);
    auto connection = session.GetFtpConnection(peer.ServerText(), "u", "p", true);
    ASSERT_TRUE(connection);
    Page page(std::string(64 * 1024, 'x')); // small enough for the socket buffers to take at once
    EXPECT_FALSE(PageReplace(*connection).Replace(page.Descriptor(), kTarget));
    EXPECT_FALSE(connection->GetLastReply().empty());
    EXPECT_EQ(peer.File(kTarget), "IP=old\r\n");
    EXPECT_EQ(peer.File("/" + kTemp), std::nullopt) << peer.Commands(); // deleted after the failure
    EXPECT_EQ(peer.Commands().find("RNFR"), std::string::npos) << peer.Commands();
    EXPECT_EQ(connection->PutFile(page.Descriptor(), "/plain.html"), !GetParam().endBroken);
}

INSTANTIATE_TEST_SUITE_P(Peers, PageReplaceBroken,
                         ::testing::Values(BrokenUpload{HostileFtpPeer::Mode::CutUpload, "Cut", true},
                                           BrokenUpload{HostileFtpPeer::Mode::DroppedUpload, "Dropped", false}),
                         [](const auto& row) { return row.param.name; });

// A slow server that keeps reading is not cut off: the deadline runs from the last byte that
// left the send queue, not from the last write. Here a deadline of 400 ms and a page that takes
// the server about two seconds, most of it already handed to the kernel.
TEST(PageReplaceSlow, SlowServerThatKeepsReadingGetsTheWholePage)
{
    HostileFtpPeer peer(HostileFtpPeer::Mode::SlowUpload);
    ASSERT_TRUE(peer.IsListening());
    peer.PutFile(kTarget, "IP=old\r\n");
    CInternetSession session("Pelio", 400ms);
    auto connection = session.GetFtpConnection(peer.ServerText(), "u", "p", true);
    ASSERT_TRUE(connection);
    std::string bytes(2 * HostileFtpPeer::kSlowUploadRate, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    Page page(bytes);
    EXPECT_TRUE(PageReplace(*connection).Replace(page.Descriptor(), kTarget)) << connection->GetLastReply();
    EXPECT_TRUE(peer.File(kTarget) == bytes); // not EXPECT_EQ: two megabytes in a failure message
}

} // namespace
