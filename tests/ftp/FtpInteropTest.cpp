// The FTP worker against real Debian FTP servers, plain and over explicit TLS, passive and active:
// a publish lands, the root lists the link `www -> public_html` as a link, a folder with spaces
// lists its entries, the link is entered, the server's idle close is shown with its cause and the
// next action logs in again, and a download and a deletion work through the link. One table of
// servers, one body; a row whose server cannot run here (not root, not installed) is skipped.
#include "ftp/FtpThread.h"
#include "tests/ftp/FtpOwner.h"
#include "tests/support/InteropFtpServer.h"
#include "tests/support/TrustedCa.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

using Kind = InteropFtpServer::Kind;

struct InteropRow
{
    const char* name;
    Kind kind;
    bool tls;
    bool passive;
    // How the step after the idle close names its cause ("Err: " and this, at the start): the
    // server's 421 on plain connections; over TLS vsftpd 3.0.3 ends the session with a fatal
    // alert and proftpd with a bare close, neither with a 421 inside the channel (empty: any cause).
    const char* idleCause;
};

constexpr char k421[] = "421 ";
constexpr char kTlsAlert[] = "TLS: tlsv1 alert decode error";
constexpr char kClosed[] = "connection closed by the server";

const InteropRow kRows[] = {
    {"VsftpdPlainPassive", Kind::Vsftpd, false, true, k421},
    {"VsftpdPlainActive", Kind::Vsftpd, false, false, k421},
    {"VsftpdTlsPassive", Kind::Vsftpd, true, true, kTlsAlert},
    {"VsftpdTlsActive", Kind::Vsftpd, true, false, kTlsAlert},
    {"ProftpdPlainPassive", Kind::Proftpd, false, true, k421},
    {"ProftpdPlainActive", Kind::Proftpd, false, false, k421},
    {"ProftpdTlsPassive", Kind::Proftpd, true, true, kClosed},
    {"ProftpdTlsActive", Kind::Proftpd, true, false, kClosed},
    // pure-ftpd counts idle time in minutes: its sessions are cut instead, and the cause is the
    // system's reason, a reset or an end of stream as the race falls
    {"PureFtpdPlainPassive", Kind::PureFtpd, false, true, ""},
    {"PureFtpdPlainActive", Kind::PureFtpd, false, false, ""},
    {"PureFtpdTlsPassive", Kind::PureFtpd, true, true, ""},
    {"PureFtpdTlsActive", Kind::PureFtpd, true, false, ""},
};

void PrintTo(const InteropRow& row, std::ostream* out)
{
    *out << row.name;
}

using Events = std::vector<std::string>;

bool Has(const Events& events, const std::string& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

const FtpEntry* Find(const std::vector<FtpEntry>& entries, const std::string& name)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const FtpEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

class FtpInterop : public ::testing::TestWithParam<InteropRow>
{
protected:
    void SetUp() override
    {
        if (!server.IsRunning())
            GTEST_SKIP() << server.WhyNot();
        ASSERT_TRUE(local.isValid());
        worker->m_pMainWnd = owner.Ref();
        worker->m_strFtpMode = GetParam().passive ? "PASSIVE" : "ACTIVE";
        worker->SetReconnectOnce(true); // as the browser runs it
        worker->SetTimeoutForTesting(10s);
        ASSERT_TRUE(worker->CreateThread());
    }
    void TearDown() override
    {
        if (!server.IsRunning())
            return;
        worker->Stop();
        EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    }
    std::string Local(const std::string& name) const
    {
        return local.filePath(QString::fromStdString(name)).toStdString();
    }
    // The events of the next `results` operations to end.
    Events Next(std::size_t results)
    {
        const std::size_t from = m_seen;
        const bool ended = owner.WaitResults(m_results += results);
        m_seen = owner.events.size();
        EXPECT_TRUE(ended) << ::testing::PrintToString(owner.From(from));
        return owner.From(from);
    }
    // The entries of the listing of `dir` (SetDir, then List).
    std::vector<FtpEntry> ListOf(const std::string& dir)
    {
        owner.entries.clear();
        worker->SetDir(dir);
        worker->List();
        const Events events = Next(2);
        EXPECT_TRUE(Has(events, "RESULT 3 1") && Has(events, "RESULT 15 1")) << ::testing::PrintToString(events);
        return owner.entries;
    }

    InteropFtpServer server{GetParam().kind, GetParam().tls};
    TrustedCa trust{server.CaFile()};
    QTemporaryDir local;
    FtpOwner owner;
    std::shared_ptr<CFtpThread> worker = std::make_shared<CFtpThread>();
    std::size_t m_seen = 0;
    std::size_t m_results = 0;
};

TEST_P(FtpInterop, PublishBrowseThroughLinkAndSpacesSurviveIdleClose)
{
    worker->Publish(server.ServerText(), server.User(), server.Password(), "public_html/ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=192.0.2.7\r\n", 0600));
    Events events = Next(3);
    EXPECT_TRUE(Has(events, "RESULT 6 1")) << ::testing::PrintToString(events);
    EXPECT_EQ(server.ReadFile("public_html/ip.html"), "IP=192.0.2.7\r\n");

    worker->Connect(server.ServerText(), server.User(), server.Password());
    events = Next(1);
    ASSERT_TRUE(Has(events, "RESULT 1 1")) << ::testing::PrintToString(events);

    const std::vector<FtpEntry> root = ListOf("/");
    const FtpEntry* link = Find(root, "www");
    ASSERT_TRUE(link) << ::testing::PrintToString(root.size());
    EXPECT_TRUE(link->isLink);
    const FtpEntry* spaced = Find(root, "My Folder");
    ASSERT_TRUE(spaced);
    EXPECT_TRUE(spaced->isDirectory);

    const std::vector<FtpEntry> inSpaced = ListOf("/My Folder");
    EXPECT_TRUE(Find(inSpaced, "a b.txt")) << inSpaced.size() << " entries";

    const std::vector<FtpEntry> throughLink = ListOf("/www");
    const FtpEntry* page = Find(throughLink, "index.html");
    ASSERT_TRUE(page) << throughLink.size() << " entries";
    EXPECT_EQ(page->size, 13u);
    // Written a moment ago: MLSD's UTC time and LIST's server-local one both land within a day.
    EXPECT_LT(std::abs(page->modified - static_cast<std::int64_t>(std::time(nullptr))), 86400) << page->modified;
    EXPECT_TRUE(Find(throughLink, "ip.html"));
    std::string dir;
    worker->GetDir(dir);
    EXPECT_EQ(dir, "/www");

    // The server ends the idle session: with its 421 where its idle time-out is short enough,
    // otherwise by the session's end; the next step says why, the one after logs in again.
    if (server.IdleSeconds() > 0)
        std::this_thread::sleep_for(std::chrono::seconds(server.IdleSeconds()) + 1500ms);
    else
        server.EndSessions();
    worker->SetDir("/www");
    events = Next(1);
    EXPECT_TRUE(Has(events, "RESULT 3 0")) << ::testing::PrintToString(events);
    const std::string cause = std::string("LOG Err: ") + GetParam().idleCause;
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(cause, 0) == 0; }))
        << ::testing::PrintToString(events);
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
        return e.find("ディレクトリではありません") != std::string::npos; // the folder is not at fault
    }));

    worker->Download("/www/index.html", Local("index.html"));
    events = Next(1);
    EXPECT_TRUE(Has(events, "LOG Msg: 接続中") && Has(events, "RESULT 5 1")) << ::testing::PrintToString(events);
    std::ifstream in(Local("index.html"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "<p>index</p>\n");

    worker->RemoveFile("/www/index.html");
    events = Next(1);
    EXPECT_TRUE(Has(events, "RESULT 7 1")) << ::testing::PrintToString(events);
    EXPECT_FALSE(server.Exists("public_html/index.html"));

    worker->Disconnect();
    events = Next(1);
    EXPECT_TRUE(Has(events, "RESULT 2 1")) << ::testing::PrintToString(events);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpInterop, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
