// The page's replacement as one transaction over either protocol: each case runs against the FTP
// fixture (pyftpdlib) and the SFTP one (a scripted server from memory), refusing what real servers refuse, and
// checks what a visitor and the web server would see: the page's bytes, its access bits, that it
// was never missing where it need not be, and that no copy of ours stays behind.
#include "ftp/client/InternetSession.h"
#include "ftp/client/PageReplace.h"
#include "platform/store/LocalFile.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HostileSftpPeer.h"
#include "tests/support/SshClientHome.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

const std::string kPage = "/www/ip.html";
const std::string kTemp = "/www/.ip.html.pelio.tmp";

// What the server of a case refuses, in either protocol's terms.
struct Refusals
{
    bool umask077 = false;      // new files are 0600
    bool renamesOff = false;    // every rename (FTP: RNFR)
    bool renameToOff = false;   // FTP only: RNTO, after an accepted RNFR
    bool renameOverOff = false; // a rename onto an existing file (an overwrite by upload is let through)
    bool overwriteOff = false;  // neither an upload nor a rename onto an existing file
    bool modeSetOff = false;    // SITE CHMOD, setstat
    bool modeUntold = false;    // FTP only: neither STAT nor MLST tells the bits
    bool removeOff = false;     // DELE, remove
    std::int64_t quota = -1;    // bytes the folder may hold
};

// The requests a server's log says the page was missing before, one a line.
std::string MissingLines(const std::string& log)
{
    std::string missing;
    for (std::size_t at = log.find("# missing before "); at != std::string::npos;
         at = log.find("# missing before ", at + 1))
        missing += log.substr(at + 17, log.find('\n', at) - at - 17) + "\n";
    return missing;
}

// One server of a case, and what the test reads back from it.
class PageServer
{
public:
    virtual ~PageServer() = default;
    virtual bool IsRunning() const = 0;
    virtual std::string ServerText() const = 0;
    virtual std::string User() const = 0;
    virtual std::string Password() const = 0;
    virtual void Put(const std::string& name, const std::string& bytes, std::uint32_t mode) = 0;
    virtual std::optional<std::string> Read(const std::string& name) const = 0;
    virtual std::optional<std::uint32_t> Mode(const std::string& name) const = 0;
    // Whether the page was missing before some request, and before which.
    virtual std::string MissingBefore() const = 0;
    virtual std::string Log() const = 0;
};

class FtpPageServer final : public PageServer
{
public:
    explicit FtpPageServer(const Refusals& r) : m_server(OptionsFor(r)) {}
    bool IsRunning() const override { return m_server.IsRunning(); }
    std::string ServerText() const override { return m_server.ServerText(); }
    std::string User() const override { return m_server.User(); }
    std::string Password() const override { return m_server.Password(); }
    void Put(const std::string& name, const std::string& bytes, std::uint32_t mode) override
    {
        m_server.WriteFile(name.substr(1), bytes);
        ::chmod(m_server.LocalPath(name.substr(1)).c_str(), mode);
    }
    std::optional<std::string> Read(const std::string& name) const override
    {
        if (!m_server.Exists(name.substr(1)))
            return std::nullopt;
        return m_server.ReadFile(name.substr(1));
    }
    std::optional<std::uint32_t> Mode(const std::string& name) const override
    {
        struct stat st;
        if (::stat(m_server.LocalPath(name.substr(1)).c_str(), &st) != 0)
            return std::nullopt;
        return st.st_mode & 07777u;
    }
    std::string MissingBefore() const override { return MissingLines(m_server.CommandLog()); }
    std::string Log() const override { return m_server.CommandLog(); }

private:
    static FtpServer::Options OptionsFor(const Refusals& r)
    {
        FtpServer::Options options;
        options.watchFile = kPage.substr(1);
        options.umask = r.umask077 ? 077 : 022;
        options.refuseRenameOver = r.renameOverOff;
        options.refuseOverwrite = r.overwriteOff;
        options.quotaBytes = r.quota;
        if (r.renamesOff)
            options.refuse.push_back("^RNFR =502 Command not allowed.");
        if (r.renameToOff)
            options.refuse.push_back("^RNTO =550 Rename not allowed.");
        if (r.modeSetOff)
            options.refuse.push_back("^SITE CHMOD=500 Unknown SITE command.");
        if (r.modeUntold) {
            options.refuse.push_back("^STAT =502 Command not implemented.");
            options.refuse.push_back("^MLST =502 Command not implemented.");
        }
        if (r.removeOff)
            options.refuse.push_back("^DELE =550 Permission denied.");
        return options;
    }

    FtpServer m_server;
};

class SftpPageServer final : public PageServer
{
public:
    explicit SftpPageServer(const Refusals& r) : m_peer(FilesFor(r)) { m_home.Trust(m_peer.KnownHostsLine()); }
    bool IsRunning() const override { return m_peer.IsRunning(); }
    std::string ServerText() const override { return m_peer.ServerText(); }
    std::string User() const override { return "pelio"; }
    std::string Password() const override { return "secret"; }
    void Put(const std::string& name, const std::string& bytes, std::uint32_t mode) override
    {
        m_peer.PutFile(name, bytes, mode);
    }
    std::optional<std::string> Read(const std::string& name) const override { return m_peer.File(name); }
    std::optional<std::uint32_t> Mode(const std::string& name) const override { return m_peer.Mode(name); }
    std::string MissingBefore() const override { return MissingLines(m_peer.Requests()); }
    std::string Log() const override { return m_peer.Requests(); }

private:
    // A rename refused over a file is what a plain SFTP rename does: the server offers no
    // posix-rename then.
    static HostileSftpPeer::Files FilesFor(const Refusals& r)
    {
        HostileSftpPeer::Files files;
        files.watchFile = kPage;
        files.umask = r.umask077 ? 077 : 022;
        files.posixRename = !r.renameOverOff;
        files.refusePosixRename = r.renamesOff;
        files.refuseRename = r.renamesOff;
        files.refuseOverwrite = r.overwriteOff;
        files.refuseSetstat = r.modeSetOff;
        files.refuseRemove = r.removeOff;
        files.quotaBytes = r.quota;
        return files;
    }

    HostileSftpPeer m_peer;
    SshClientHome m_home;
};

std::unique_ptr<PageServer> MakeServer(bool sftp, const Refusals& refusals)
{
    if (sftp)
        return std::make_unique<SftpPageServer>(refusals);
    return std::make_unique<FtpPageServer>(refusals);
}

// A page on disk, open as the worker opens the filled copy.
class LocalPage
{
public:
    explicit LocalPage(const std::string& bytes)
        : m_file(LocalFile::WriteFresh(m_dir.filePath("page.html").toStdString(), bytes, 0600))
    {}
    int Descriptor() const { return m_file->Descriptor(); }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<LocalFile> m_file;
};

struct Outcome
{
    bool published = true;
    std::optional<std::uint32_t> mode = 0644; // the page's bits afterwards
    bool tempLeft = false;
    bool mayBeMissingBeforeRename = false; // gone only before the requests of a rename
    bool noticed = false;                  // a line in the log says what was done instead
};

struct Case
{
    const char* name;
    Refusals refusals;
    Outcome outcome;
    bool ftpOnly = false; // a refusal SFTP has no form of
};

const Case kCases[] = {
    {"Plain", {}, {}},
    {"NewFilesAre0600", {.umask077 = true}, {}},
    {"BitsCannotBeSet", {.umask077 = true, .modeSetOff = true}, {.noticed = true}},
    {"BitsUntold", {.umask077 = true, .modeUntold = true}, {.noticed = true}, true},
    {"RenamesOff", {.renamesOff = true}, {.noticed = true}},
    {"RenameToOff", {.renameToOff = true}, {.noticed = true}, true},
    {"RenameOverOff", {.renameOverOff = true}, {.noticed = true}},
    {"OverwriteOff", {.overwriteOff = true}, {.mayBeMissingBeforeRename = true, .noticed = true}},
    {"UploadOnly", {.overwriteOff = true, .removeOff = true}, {.published = false, .tempLeft = true, .noticed = true}},
    {"QuotaFull", {.quota = 40}, {.published = false}},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class PageTransaction : public ::testing::TestWithParam<std::tuple<Case, bool>>
{};

TEST_P(PageTransaction, ThePageIsOldOrNewNeverNoneAndKeepsItsBits)
{
    const auto& [c, sftp] = GetParam();
    std::unique_ptr<PageServer> server = MakeServer(sftp, c.refusals);
    ASSERT_TRUE(server->IsRunning());
    const std::string old = "IP=192.0.2.1\r\n";
    server->Put(kPage, old, 0644);
    const std::string fresh = "IP=198.51.100.23\r\n" + std::string(30, 'x');

    CInternetSession session("Pelio", 10s);
    auto connection = session.GetFtpConnection(server->ServerText(), server->User(), server->Password(), true);
    ASSERT_TRUE(connection) << session.GetLastError();
    LocalPage local(fresh);
    const bool published = PageReplace(*connection).Replace(local.Descriptor(), kPage);
    const std::string cause = connection->GetLastReply();
    const std::vector<std::string> notices = connection->TakeNotices();
    connection->Close();

    EXPECT_EQ(published, c.outcome.published) << cause << "\n" << server->Log();
    EXPECT_EQ(server->Read(kPage), c.outcome.published ? fresh : old) << server->Log();
    EXPECT_EQ(server->Mode(kPage), c.outcome.mode) << server->Log();
    EXPECT_EQ(server->Read(kTemp).has_value(), c.outcome.tempLeft) << server->Log();
    EXPECT_TRUE(published || !cause.empty());
    const std::string missing = server->MissingBefore();
    std::string other;
    for (std::size_t at = 0; at < missing.size(); at = missing.find('\n', at) + 1) {
        const std::string line = missing.substr(at, missing.find('\n', at) - at);
        const bool rename = line.rfind("RNFR ", 0) == 0 || line.rfind("RNTO ", 0) == 0 ||
                            line.rfind("RENAME ", 0) == 0 || line.rfind("POSIX-RENAME ", 0) == 0;
        if (!(rename && c.outcome.mayBeMissingBeforeRename))
            other += line + "\n";
    }
    EXPECT_EQ(other, "") << server->Log();
    EXPECT_EQ(!notices.empty(), c.outcome.noticed) << (notices.empty() ? std::string() : notices.front());
    for (const std::string& line : notices)
        EXPECT_EQ(line.rfind("Msg: ", 0), 0u) << line;
}

// A page that is not there yet is made with the server's own bits for new files, whatever the
// server refuses of renames and overwrites.
TEST_P(PageTransaction, ANewPageGetsTheServersDefaultBits)
{
    const auto& [c, sftp] = GetParam();
    if (c.refusals.quota >= 0)
        GTEST_SKIP() << "no room for a page";
    std::unique_ptr<PageServer> server = MakeServer(sftp, c.refusals);
    ASSERT_TRUE(server->IsRunning());
    server->Put("/www/keep", "", 0644); // the folder
    CInternetSession session("Pelio", 10s);
    auto connection = session.GetFtpConnection(server->ServerText(), server->User(), server->Password(), true);
    ASSERT_TRUE(connection) << session.GetLastError();
    LocalPage local("IP=203.0.113.5\r\n");
    EXPECT_TRUE(PageReplace(*connection).Replace(local.Descriptor(), kPage)) << connection->GetLastReply();
    EXPECT_EQ(server->Read(kPage), "IP=203.0.113.5\r\n");
    EXPECT_EQ(server->Mode(kPage), c.refusals.umask077 ? 0600u : 0644u);
    EXPECT_FALSE(server->Read(kTemp));
}

std::vector<std::tuple<Case, bool>> Rows()
{
    std::vector<std::tuple<Case, bool>> rows;
    for (const bool sftp : {false, true})
        for (const Case& c : kCases)
            if (!sftp || !c.ftpOnly)
                rows.emplace_back(c, sftp);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Servers, PageTransaction, ::testing::ValuesIn(Rows()), [](const auto& row) {
    return std::string(std::get<0>(row.param).name) + (std::get<1>(row.param) ? "Sftp" : "Ftp");
});

// A refusal said once is not said again in the same run.
TEST(PageTransactionNotice, AFallbackIsLoggedOncePerRun)
{
    FtpServer server({.refuse = {"^RNFR =502 Command not allowed."}});
    ASSERT_TRUE(server.IsRunning());
    server.WriteFile("www/ip.html", "old");
    std::size_t lines = 0;
    for (int i = 0; i < 3; ++i) {
        CInternetSession session("Pelio", 10s);
        auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
        ASSERT_TRUE(connection);
        LocalPage local("IP=192.0.2." + std::to_string(i));
        ASSERT_TRUE(PageReplace(*connection).Replace(local.Descriptor(), kPage)) << connection->GetLastReply();
        lines += connection->TakeNotices().size();
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(server.ReadFile("www/ip.html"), "IP=192.0.2.2");
}

} // namespace
