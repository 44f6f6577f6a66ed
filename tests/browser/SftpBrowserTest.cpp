// The remote browser over SFTP against a real OpenSSH sshd: an unknown host key is offered to the
// user, "yes" writes it to known_hosts as OpenSSH does and connects, "no" leaves the connect failed.
#include "browser/FtpFileDlg.h"
#include "res/resource.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/SshClientHome.h"
#include "tests/support/SshdServer.h"
#include "tests/support/UiAnswers.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace pelio;
using namespace pelio::test;

namespace {

// Runs the dialog against one sshd shared by the whole suite, while the client home, the prepared
// answers and the dialog are new for each test, so a key accepted in one test is still unknown in
// the next.
class SftpBrowserTest : public ::testing::Test
{
protected:
    // Owned by the suite: created once before its first test and deleted after its last, since the
    // per-test SetUp only borrows the pointer.
    static void SetUpTestSuite() { s_server = new SshdServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp here, before a dialog exists, but gtest still runs
        // TearDown. That is why TearDown has to accept a null dlg.
        if (!s_server->IsRunning())
            GTEST_SKIP() << "no sshd: " << s_server->WhyNot();
        s_server->WriteFile("page.html", "page");
        dlg = std::make_unique<CFtpFileDlg>();
        dlg->m_strServer = s_server->ServerText();
        dlg->m_strUser = s_server->User();
        dlg->m_strPassword = s_server->Password();
        ASSERT_TRUE(dlg->Create());
        dlg->show();
    }
    void TearDown() override
    {
        if (!dlg)
            return;
        // The copy keeps the worker object alive once the dialog that held it is gone. Reading
        // m_ftpThread after the reset would go through a destroyed dialog.
        std::shared_ptr<CFtpThread> worker = dlg->m_ftpThread;
        dlg.reset();
        EXPECT_TRUE(worker->WaitForExit(std::chrono::seconds(60)));
    }

    // Only sets the start directory and clicks. The connect goes on in the worker, so callers must
    // pump events until the state they expect appears.
    void Connect() const
    {
        dlg->GetDlgItem<QLineEdit>(IDC_CUR_DIR)->setText(QString::fromStdString(s_server->Home()));
        QTest::mouseClick(dlg->GetDlgItem<QPushButton>(IDC_CONNECT), Qt::LeftButton);
    }
    // The button's caption changes to "切断" (disconnect), which stands here for a finished connect
    // as the user sees it.
    bool Listed() const { return dlg->GetDlgItem<QPushButton>(IDC_CONNECT)->text().toStdString() == "切断"; }

    static SshdServer* s_server;
    SshClientHome home;
    UiAnswers answers;
    std::unique_ptr<CFtpFileDlg> dlg;
};
SshdServer* SftpBrowserTest::s_server = nullptr;

TEST_F(SftpBrowserTest, YesToAnUnknownKeyAddsItToKnownHostsAndConnects)
{
    // Queued before the click, because the question may come as soon as events are pumped.
    answers.PushAnswer(IDYES);
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return dlg->m_ftpThread->State() == FtpState::Open; }));
    ASSERT_EQ(answers.MessageBoxes().size(), 1u);
    const std::string question = answers.MessageBoxes().front().text;
    EXPECT_NE(question.find(s_server->Fingerprint()), std::string::npos) << question;
    EXPECT_NE(question.find("ssh-ed25519"), std::string::npos) << question;
    EXPECT_EQ(home.KnownHostsText(), s_server->KnownHostsLine() + "\n");
    struct stat st;
    ASSERT_EQ(::stat(home.KnownHosts().c_str(), &st), 0);
    // Read and write for the owner only; the mask drops the file type bits that st_mode also
    // holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(PumpUntil([&] { return Listed(); }));
}

TEST_F(SftpBrowserTest, YesKeepsTheLinesKnownHostsHadBefore)
{
    // Everything after the first space, key type and key, is put behind another host name. The
    // file then has an entry, but none for this server, so its key still counts as unknown.
    home.Trust("[192.0.2.9]:2222 " + s_server->OtherKeyLine().substr(s_server->OtherKeyLine().find(' ') + 1));
    const std::string before = home.KnownHostsText();
    answers.PushAnswer(IDYES);
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return dlg->m_ftpThread->State() == FtpState::Open; }));
    EXPECT_EQ(home.KnownHostsText(), before + s_server->KnownHostsLine() + "\n");
}

TEST_F(SftpBrowserTest, NoToAnUnknownKeyLeavesTheConnectFailedAndKnownHostsUntouched)
{
    answers.PushAnswer(IDNO);
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !answers.MessageBoxes().empty(); }));
    // Leaves time for a late connect, a second box or a write to known_hosts, any of which would
    // break the checks below.
    QTest::qWait(300);
    EXPECT_NE(dlg->m_ftpThread->State(), FtpState::Open);
    EXPECT_FALSE(std::filesystem::exists(home.KnownHosts()));
    EXPECT_EQ(answers.MessageBoxes().size(), 1u);
}

TEST_F(SftpBrowserTest, AChangedKeyIsNeverOffered)
{
    home.Trust(s_server->OtherKeyLine());
    const std::string before = home.KnownHostsText();
    Connect();
    // HalfOpen is the state awaited for the refused connect. No answer is queued, as no question
    // may come; the wait after it would let a late one show.
    ASSERT_TRUE(PumpUntil([&] { return dlg->m_ftpThread->State() == FtpState::HalfOpen; }));
    QTest::qWait(500);
    EXPECT_TRUE(answers.MessageBoxes().empty());
    EXPECT_EQ(home.KnownHostsText(), before);
}

} // namespace
