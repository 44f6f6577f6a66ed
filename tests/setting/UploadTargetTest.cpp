// Button 1035: the remote browser opened with the typed login and connection mode, against a real
// FTP server, and the chosen path and login brought back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <QPointer>
#include <QTimer>

#include "browser/FtpFileDlg.h"
#include "res/Templates.h"
#include "setting/SettingDlg.h"
#include "tests/setting/DialogDriver.h"
#include "tests/support/FtpServer.h"
#include "tests/support/UiAnswers.h"

namespace pelio {
namespace {

using test::Click;
using test::Combo;
using test::Edit;
using test::Type;
using test::WaitUntil;

Settings Stored()
{
    Settings s;
    s.Server = "stored.example.net";
    s.User = "stored-user";
    s.Password = "stored-pw";
    s.FtpFile = "/old/ip.html";
    s.FtpMode = "ACTIVE";
    return s;
}

class UploadTargetTest : public ::testing::Test
{
protected:
    ~UploadTargetTest() override { dlg.DestroyWindow(); }

    void Open(const Settings& settings) { test::OpenWithSettings(dlg, settings); }

    // Clicks 1035 and runs `script` on the browser while it is shown modally. A script that
    // leaves the browser open (a failed assertion) cancels it, so the test goes on.
    void ChooseUploadTarget(const std::function<void(CFtpFileDlg&)>& script)
    {
        bool ran = false;
        QTimer::singleShot(0, &dlg, [this, &script, &ran] {
            QPointer<CFtpFileDlg> browser;
            WaitUntil([&] {
                browser = dlg.findChild<CFtpFileDlg*>();
                return browser && browser->isVisible();
            });
            ASSERT_TRUE(browser) << "the browser did not open";
            ran = true;
            script(*browser);
            if (browser && browser->isVisible())
                browser->EndDialog(IDCANCEL);
        });
        Click(dlg, IDC_FTP_BROWSE);
        EXPECT_TRUE(ran);
    }

    UiAnswers ui;
    CSettingDlg dlg;
};

struct ModeCase
{
    const char* mode;
    bool passive;
    bool tls; // an "ftpes://" server text, typed with its scheme in capitals
};
void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.mode << (c.tls ? " over TLS" : "");
}

class UploadTargetModeTest : public UploadTargetTest, public ::testing::WithParamInterface<ModeCase>
{};

// True when some line of the server's command log starts with one of `commands`.
bool SentAny(const std::string& log, std::initializer_list<const char*> commands)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        for (const char* command : commands) {
            if (line.rfind(command, 0) == 0)
                return true;
        }
    }
    return false;
}

TEST_P(UploadTargetModeTest, CarriesTypedLoginAndModeInAndBringsBackLoginAndPath)
{
    test::FtpServer server({.tls = GetParam().tls});
    ASSERT_TRUE(server.IsRunning());
    if (GetParam().tls)
        ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
    // The server text goes through both dialogs as typed, scheme and all.
    const std::string serverText =
        GetParam().tls ? "FTPES://" + server.ServerText().substr(std::string("ftpes://").size()) : server.ServerText();
    server.MakeDir("pub");
    server.WriteFile("pub/index.html", "<html>#####</html>");

    Settings stored = Stored();
    stored.FtpMode = std::string(GetParam().mode) == "ACTIVE" ? "PASSIVE" : "ACTIVE";
    stored.ExitAuto = 0; // the exit radios start disabled and must stay so
    ASSERT_NO_FATAL_FAILURE(Open(stored));
    // Typed, not yet confirmed with OK: the browser must see what the fields show now.
    Type(dlg, IDC_SERVER, serverText);
    Type(dlg, IDC_USER, server.User());
    Type(dlg, IDC_PASSWORD, "mistyped");
    Combo(dlg, IDC_FTP_MODE)->setCurrentText(GetParam().mode);

    ChooseUploadTarget([&](CFtpFileDlg& browser) {
        EXPECT_EQ(browser.GetDlgItemText(IDC_SERVER), serverText);
        EXPECT_EQ(browser.GetDlgItemText(IDC_USER), server.User());
        EXPECT_EQ(browser.GetDlgItemText(IDC_PASSWORD), "mistyped");
        // The user mends the password in the browser and logs in there.
        Type(browser, IDC_PASSWORD, server.Password());
        Type(browser, IDC_CUR_DIR, "/pub");
        Click(browser, IDC_CONNECT);
        ASSERT_TRUE(WaitUntil([&] { return browser.GetDlgItemText(IDC_LOCATION) == "/pub"; })) << "no listing of /pub";
        Type(browser, IDC_FILE_NAME, "index.html");
        Click(browser, IDOK);
    });

    EXPECT_EQ(Edit(dlg, IDC_FTP_FILE)->text(), "/pub/index.html");
    EXPECT_EQ(Edit(dlg, IDC_SERVER)->text().toStdString(), serverText);
    EXPECT_EQ(Edit(dlg, IDC_USER)->text().toStdString(), server.User());
    EXPECT_EQ(Edit(dlg, IDC_PASSWORD)->text().toStdString(), server.Password());
    EXPECT_EQ(Combo(dlg, IDC_FTP_MODE)->currentText(), GetParam().mode);
    EXPECT_FALSE(test::Enabled(dlg, IDC_EXIT_KEEP));
    EXPECT_FALSE(test::Enabled(dlg, IDC_EXIT_CLOSE));

    const std::string log = server.CommandLog();
    EXPECT_EQ(SentAny(log, {"PASV", "EPSV"}), GetParam().passive) << log;
    EXPECT_EQ(SentAny(log, {"PORT", "EPRT"}), !GetParam().passive) << log;

    Click(dlg, IDOK);
    Settings saved;
    dlg.ToSettings(saved);
    EXPECT_EQ(saved.Server, serverText);
    EXPECT_EQ(saved.User, server.User());
    EXPECT_EQ(saved.Password, server.Password());
    EXPECT_EQ(saved.FtpFile, "/pub/index.html");
    EXPECT_EQ(saved.FtpMode, GetParam().mode);
    if (GetParam().tls) {
        EXPECT_NE(log.find("AUTH TLS"), std::string::npos) << log;
        ::unsetenv("SSL_CERT_FILE");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, UploadTargetModeTest,
                         ::testing::Values(ModeCase{"PASSIVE", true, false}, ModeCase{"ACTIVE", false, false},
                                           ModeCase{"PASSIVE", true, true}, ModeCase{"ACTIVE", false, true}),
                         [](const auto& row) { return std::string(row.param.mode) + (row.param.tls ? "Tls" : ""); });

TEST_F(UploadTargetTest, CancelInTheBrowserChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open(Stored()));
    Type(dlg, IDC_SERVER, "typed.example.net");
    ChooseUploadTarget([](CFtpFileDlg& browser) {
        Type(browser, IDC_SERVER, "changed-in-browser.example.net");
        Type(browser, IDC_FILE_NAME, "other.html");
        Click(browser, IDCANCEL);
    });
    EXPECT_EQ(Edit(dlg, IDC_SERVER)->text(), "typed.example.net");
    EXPECT_EQ(Edit(dlg, IDC_FTP_FILE)->text(), "/old/ip.html");
    EXPECT_EQ(dlg.FtpFile, "/old/ip.html");
    EXPECT_EQ(dlg.Server, "typed.example.net"); // read before the browser opened
}

} // namespace
} // namespace pelio
