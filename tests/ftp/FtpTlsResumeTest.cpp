// Data connections over TLS against real Debian FTP servers that require each one to resume the
// control connection's TLS session: proftpd's mod_tls on TLS 1.3 (single-use tickets), vsftpd
// (require_ssl_reuse) and pure-ftpd. One connection makes several uploads, then a listing and a
// download, passive and active; every one must land. A row whose server cannot run here (not root,
// not installed) is skipped.
#include "ftp/client/InternetSession.h"
#include "tests/support/InteropFtpServer.h"
#include "tests/support/TrustedCa.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

using Kind = InteropFtpServer::Kind;

struct ResumeRow
{
    const char* name;
    Kind kind;
    bool passive;
};

void PrintTo(const ResumeRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string ReadLocal(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FtpTlsResume : public ::testing::TestWithParam<ResumeRow>
{
protected:
    void SetUp() override
    {
        if (!server.IsRunning())
            GTEST_SKIP() << server.WhyNot();
        ASSERT_TRUE(local.isValid());
    }
    std::string Local(const std::string& name) const
    {
        return local.filePath(QString::fromStdString(name)).toStdString();
    }

    InteropFtpServer server{GetParam().kind, true};
    TrustedCa trust{server.CaFile()};
    QTemporaryDir local;
};

// Each upload's data connection brings the server a fresh ticket for the next one; a client that
// offers a ticket used already is refused from the second or third data connection on.
TEST_P(FtpTlsResume, UploadsListingAndDownloadOnOneConnectionAllLand)
{
    constexpr int kUploads = 4;
    CInternetSession session;
    session.SetTimeout(10s);
    auto connection =
        session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), GetParam().passive);
    ASSERT_TRUE(connection) << session.GetLastError();
    for (int i = 0; i < kUploads; ++i) {
        const std::string name = "up" + std::to_string(i) + ".html";
        // Small pages, as published, and one larger than a socket's buffers.
        const std::string bytes = i == 1 ? std::string(400000, 'x') : "IP=192.0.2." + std::to_string(i) + "\r\n";
        std::ofstream(Local(name), std::ios::binary) << bytes;
        ASSERT_TRUE(connection->PutFile(Local(name), "public_html/" + name))
            << name << ": " << connection->GetLastReply();
        EXPECT_TRUE(server.ReadFile("public_html/" + name) == bytes) << name;
    }
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(connection->ListDirectory("/public_html", entries)) << connection->GetLastReply();
    std::vector<std::string> names;
    for (const FtpEntry& e : entries)
        if (e.name != "." && e.name != "..") // pure-ftpd lists them
            names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"index.html", "up0.html", "up1.html", "up2.html", "up3.html"}));
    ASSERT_TRUE(connection->GetFile("public_html/up1.html", Local("down.html"))) << connection->GetLastReply();
    EXPECT_TRUE(ReadLocal(Local("down.html")) == std::string(400000, 'x')) << ReadLocal(Local("down.html")).size();
    ASSERT_TRUE(connection->GetFile("public_html/index.html", Local("index.html"))) << connection->GetLastReply();
    EXPECT_EQ(ReadLocal(Local("index.html")), "<p>index</p>\n");
    connection->Close();
}

const ResumeRow kRows[] = {
    {"ProftpdPassive", Kind::Proftpd, true},   {"ProftpdActive", Kind::Proftpd, false},
    {"VsftpdPassive", Kind::Vsftpd, true},     {"VsftpdActive", Kind::Vsftpd, false},
    {"PureFtpdPassive", Kind::PureFtpd, true}, {"PureFtpdActive", Kind::PureFtpd, false},
};

INSTANTIATE_TEST_SUITE_P(Servers, FtpTlsResume, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
