// known_hosts as OpenSSH reads it, against a real sshd: one table of files and what they make of
// the server's key. "@revoked" refuses the key before any login, whatever else the file says of
// it; "@cert-authority" names a signer of certificates, never a host key.
#include "ftp/client/SftpSession.h"
#include "tests/support/SshClientHome.h"
#include "tests/support/SshdServer.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

using Verdict = SshHostKey::Verdict;

struct HostKeyCase
{
    const char* name;
    // Lines of ~/.ssh/known_hosts; "<entry>" stands for the server's own line, "<host>" for its
    // "[127.0.0.1]:port", "<hashed>" for that name hashed as ssh-keygen -H writes it, "<key>" for
    // its key ("ssh-ed25519 AAAA...") and "<other>" for another key.
    std::vector<std::string> lines;
    Verdict verdict;
};

void PrintTo(const HostKeyCase& c, std::ostream* os)
{
    *os << c.name;
}

// "|1|salt|hash": HMAC-SHA1 of the name under a salt, both in Base64, as OpenSSH hashes names.
std::string HashedName(const std::string& name)
{
    const QByteArray salt = QCryptographicHash::hash("pelio", QCryptographicHash::Sha1);
    const QByteArray hash =
        QMessageAuthenticationCode::hash(QByteArray::fromStdString(name), salt, QCryptographicHash::Sha1);
    return "|1|" + salt.toBase64().toStdString() + "|" + hash.toBase64().toStdString();
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class HostKeyCheck : public ::testing::TestWithParam<HostKeyCase>
{
protected:
    static void SetUpTestSuite() { s_server = new SshdServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server->IsRunning())
            GTEST_SKIP() << "no sshd: " << s_server->WhyNot();
    }

    static std::string Filled(std::string line)
    {
        const std::string entry = s_server->KnownHostsLine();
        const std::string host = entry.substr(0, entry.find(' '));
        const std::string other = s_server->OtherKeyLine();
        ReplaceAll(line, "<entry>", entry);
        ReplaceAll(line, "<hashed>", HashedName(host));
        ReplaceAll(line, "<host>", host);
        ReplaceAll(line, "<key>", entry.substr(entry.find(' ') + 1));
        ReplaceAll(line, "<other>", other.substr(other.find(' ') + 1));
        return line;
    }

    static SshdServer* s_server;
    SshClientHome m_home;
};
SshdServer* HostKeyCheck::s_server = nullptr;

TEST_P(HostKeyCheck, KnownHostsSaysWhatOpenSshWouldOfTheKey)
{
    const HostKeyCase& c = GetParam();
    for (const std::string& line : c.lines)
        m_home.Trust(Filled(line));
    const std::string before = m_home.KnownHostsText();
    SshHostKey key;
    std::string reason;
    const auto session = SftpSession::Connect(*ParseFtpServer(s_server->ServerText()), s_server->User(),
                                              s_server->Password(), 20s, nullptr, key, reason);
    EXPECT_EQ(key.verdict, c.verdict) << reason;
    EXPECT_EQ(session != nullptr, c.verdict == Verdict::Known) << reason;
    EXPECT_EQ(key.fingerprint, s_server->Fingerprint());
    if (c.verdict == Verdict::Revoked) {
        // refused as a revoked key, named by its fingerprint, before any login was tried
        EXPECT_NE(reason.find("revoked"), std::string::npos) << reason;
        EXPECT_NE(reason.find(s_server->Fingerprint()), std::string::npos) << reason;
        EXPECT_EQ(reason.find("login"), std::string::npos) << reason;
    }
    EXPECT_EQ(m_home.KnownHostsText(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostKeyCheck,
    ::testing::Values(
        HostKeyCase{
            "RevokedKeyIsRefusedThoughAnotherLineKnowsIt", {"@revoked <host> <key>", "<entry>"}, Verdict::Revoked},
        HostKeyCase{"RevokedAfterTheKnownLineAlsoRefuses", {"<entry>", "@revoked <host> <key>"}, Verdict::Revoked},
        HostKeyCase{"RevokedForEveryHost", {"@revoked * <key>", "<entry>"}, Verdict::Revoked},
        HostKeyCase{"RevokedUnderAHashedName", {"@revoked <hashed> <key>", "<entry>"}, Verdict::Revoked},
        HostKeyCase{"RevokedWithTabsBetweenItsFields", {"@revoked\t<host>\t<key>", "<entry>"}, Verdict::Revoked},
        HostKeyCase{"RevokedAloneIsNoUnknownKeyToOffer", {"@revoked <host> <key>"}, Verdict::Revoked},
        HostKeyCase{
            "RevokedForAnotherHostLeavesTheKeyKnown", {"@revoked other.example <key>", "<entry>"}, Verdict::Known},
        HostKeyCase{"AnotherKeyRevokedLeavesTheKeyKnown", {"@revoked <host> <other>", "<entry>"}, Verdict::Known},
        HostKeyCase{"ACommentedRevokedLineIsAComment", {"#@revoked <host> <key>", "<entry>"}, Verdict::Known},
        HostKeyCase{"CertAuthorityDoesNotMakeTheKeyKnown", {"@cert-authority <host> <key>"}, Verdict::Unknown},
        HostKeyCase{
            "CertAuthorityBesideTheKnownLineChangesNothing", {"@cert-authority * <key>", "<entry>"}, Verdict::Known}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
