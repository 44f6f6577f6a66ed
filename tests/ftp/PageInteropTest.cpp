// The page's replacement on real Debian servers set up as hosts set them up: a umask that keeps
// new files private, renames refused, no overwriting, upload-only users, a full quota, an SFTP
// server without posix-rename. Each row publishes twice over a page of mode 0644 and then looks at
// the user's home itself: the page's bytes, its mode, and the temporary file beside it. One table
// of servers, one body; a row whose server cannot run here (not root, not installed) is skipped.
#include "ftp/client/InternetSession.h"
#include "ftp/client/PageReplace.h"
#include "platform/store/LocalFile.h"
#include "tests/support/InteropFtpServer.h"
#include "tests/support/SshClientHome.h"
#include "tests/support/SshdServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

using Kind = InteropFtpServer::Kind;

const std::string kTarget = "public_html/ip.html";
const std::string kTemp = "public_html/.ip.html.pelio.tmp";
const std::string kOldPage = "IP=old\r\n";
constexpr mode_t kPageMode = 0644;
// The web folder of the quota rows, and what is left free in it: less than a page.
constexpr std::size_t kQuotaBytes = 1024 * 1024;
constexpr std::size_t kQuotaRoom = 4096;

enum class Outcome
{
    Published, // the new page, whole, in the old page's mode; no temporary file
    Kept,      // the publish fails with a cause and the old page stays; no temporary file
    KeptStuck, // as Kept, but the server never lets its user delete the temporary file it made
};

struct PageRow
{
    const char* name;
    std::optional<Kind> ftp; // none: OpenSSH's sshd
    InteropFtpServer::Options ftpOptions;
    SshdServer::Options sshOptions;
    Outcome outcome;
};

const PageRow kRows[] = {
    // new files come up 0600: the page must keep its mode all the same, or the web server cannot read it
    {"VsftpdUmask077", Kind::Vsftpd, {.umask = 077}, {}, Outcome::Published},
    {"ProftpdUmask077", Kind::Proftpd, {.umask = 077}, {}, Outcome::Published},
    {"PureFtpdUmask077", Kind::PureFtpd, {.umask = 077}, {}, Outcome::Published},
    {"SftpUmask077", std::nullopt, {}, {.sftp = "internal-sftp -u 077"}, Outcome::Published},
    // no rename at all: the page goes straight over the target
    {"PureFtpdRenamesRefused", Kind::PureFtpd, {.renames = false}, {}, Outcome::Published},
    {"VsftpdRenamesRefused", Kind::Vsftpd, {.renames = false}, {}, Outcome::Published},
    // neither an upload nor a rename over an existing file: the target goes once the new page is up
    {"ProftpdOverwriteOff", Kind::Proftpd, {.overwrite = false}, {}, Outcome::Published},
    // posix-rename denied: the server no longer offers it, and its plain rename does not replace
    {"SftpPosixRenameRefused",
     std::nullopt,
     {},
     {.sftp = "/usr/lib/openssh/sftp-server -P posix-rename"},
     Outcome::Published},
    // new files only: nothing can replace the page, and nothing made can be deleted again
    {"ProftpdUploadOnly", Kind::Proftpd, {.uploadOnly = true}, {}, Outcome::KeptStuck},
    // the disk fills up during the upload: what went up of it is removed again
    {"VsftpdQuotaFull", Kind::Vsftpd, {.webFolderBytes = kQuotaBytes}, {}, Outcome::Kept},
    {"ProftpdQuotaFull", Kind::Proftpd, {.webFolderBytes = kQuotaBytes}, {}, Outcome::Kept},
    {"PureFtpdQuotaFull", Kind::PureFtpd, {.webFolderBytes = kQuotaBytes}, {}, Outcome::Kept},
    {"SftpQuotaFull", std::nullopt, {}, {.webFolderBytes = kQuotaBytes}, Outcome::Kept},
};

void PrintTo(const PageRow& row, std::ostream* out)
{
    *out << row.name;
}

// The page of the `n`th publish: larger than what a full quota leaves, its first line telling it apart.
std::string NewPage(int n)
{
    return "IP=192.0.2." + std::to_string(n) + "\r\n<!--" + std::string(32 * 1024, '-') + "-->\r\n";
}

// The first line of a page, for the failure messages.
std::string FirstLine(const std::string& page)
{
    return page.substr(0, page.find('\n'));
}

class PageInterop : public ::testing::TestWithParam<PageRow>
{
protected:
    void SetUp() override
    {
        const PageRow& row = GetParam();
        if (row.ftp) {
            ftp = std::make_unique<InteropFtpServer>(*row.ftp, false, row.ftpOptions);
            if (!ftp->IsRunning())
                GTEST_SKIP() << ftp->WhyNot();
        } else {
            sshd = std::make_unique<SshdServer>(row.sshOptions);
            if (!sshd->IsRunning())
                GTEST_SKIP() << sshd->WhyNot();
            home.Trust(sshd->KnownHostsLine());
            ASSERT_NO_FATAL_FAILURE(MakeWebFolder()); // sshd's home has none of its own
        }
        ASSERT_TRUE(local.isValid());
        WriteFile(kTarget, kOldPage);
        ASSERT_EQ(::chmod(Path(kTarget).c_str(), kPageMode), 0);
        if (row.ftpOptions.webFolderBytes > 0 || row.sshOptions.webFolderBytes > 0) {
            ASSERT_TRUE(ftp ? ftp->FillWebFolder(kQuotaRoom) : sshd->FillWebFolder(kQuotaRoom));
        }
    }

    std::string ServerText() const { return ftp ? ftp->ServerText() : sshd->ServerText(); }
    std::string User() const { return ftp ? ftp->User() : sshd->User(); }
    std::string Password() const { return ftp ? ftp->Password() : sshd->Password(); }
    std::string Path(const std::string& relative) const { return (ftp ? ftp->Home() : sshd->Home()) + "/" + relative; }
    std::string ReadFile(const std::string& relative) const
    {
        return ftp ? ftp->ReadFile(relative) : sshd->ReadFile(relative);
    }
    void WriteFile(const std::string& relative, const std::string& bytes) const
    {
        if (ftp)
            ftp->WriteFile(relative, bytes);
        else
            sshd->WriteFile(relative, bytes);
    }
    bool Exists(const std::string& relative) const { return ftp ? ftp->Exists(relative) : sshd->Exists(relative); }
    // The access bits of a file in the user's home; -1 when it is missing.
    int Mode(const std::string& relative) const
    {
        struct stat st;
        return ::stat(Path(relative).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    void MakeWebFolder() const
    {
        const std::string folder = Path("public_html");
        std::filesystem::create_directory(folder);
        const passwd* entry = ::getpwnam(User().c_str());
        ASSERT_TRUE(entry);
        ASSERT_EQ(::chown(folder.c_str(), entry->pw_uid, entry->pw_gid), 0);
    }

    // One publish of `page` on a connection of its own, as the worker makes one; the cause of a
    // failure goes to `cause`.
    bool Publish(const std::string& page, std::string& cause)
    {
        CInternetSession session("Pelio", 10s);
        auto connection = session.GetFtpConnection(ServerText(), User(), Password(), true);
        if (!connection) {
            cause = "no connection: " + session.GetLastError();
            return false;
        }
        const std::shared_ptr<LocalFile> file =
            LocalFile::WriteFresh(local.filePath("ip.html.tmp").toStdString(), page, 0600);
        if (!file) {
            cause = "no local page";
            return false;
        }
        const bool done = PageReplace(*connection).Replace(file->Descriptor(), kTarget);
        cause = connection->GetLastReply();
        connection->Close();
        return done;
    }

    SshClientHome home;
    std::unique_ptr<InteropFtpServer> ftp;
    std::unique_ptr<SshdServer> sshd;
    QTemporaryDir local;
};

TEST_P(PageInterop, PublishedTwiceTheServerHoldsOnePageInItsMode)
{
    const Outcome outcome = GetParam().outcome;
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE("publish " + std::to_string(n));
        const std::string page = NewPage(n);
        std::string cause;
        const bool done = Publish(page, cause);
        const std::string held = ReadFile(kTarget);
        if (outcome == Outcome::Published) {
            EXPECT_TRUE(done) << cause;
            EXPECT_TRUE(held == page) << held.size() << " bytes, first line " << FirstLine(held);
        } else {
            EXPECT_FALSE(done);
            EXPECT_FALSE(cause.empty());
            EXPECT_EQ(held, kOldPage) << cause;
        }
        EXPECT_EQ(Mode(kTarget), static_cast<int>(kPageMode)) << std::oct << Mode(kTarget);
        // Upload-only: the server let its user create the temporary file and refuses to delete or
        // rename it, so it stays (and the next publish cannot overwrite it either).
        EXPECT_EQ(Exists(kTemp), outcome == Outcome::KeptStuck) << cause;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PageInterop, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
