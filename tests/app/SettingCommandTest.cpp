// The settings command of the main window: the dialog works on a copy, OK copies it back and
// hands Trace, IPMode and Sleep to the trace thread, and stores the changed settings at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "app/SettingValueText.h"
#include "platform/store/Registry.h"
#include "tests/app/AppHarness.h"
#include "tests/support/StoreLock.h"

using namespace pelio;
using namespace pelio::test;

namespace {

class SettingCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.Start();
        ASSERT_TRUE(h.WaitForLog(kNoMailServer)); // the first cycle, with no mail server set
    }

    // Runs the settings command; `edit` changes the open dialog, which then ends with `button`.
    void RunSettings(const std::function<void(CSettingDlg&)>& edit, int button)
    {
        bool ran = false;
        QTimer::singleShot(0, &h.Dlg(), [&] {
            auto* dlg = dynamic_cast<CSettingDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            edit(*dlg);
            ran = true;
            dlg->SendCommand(button);
        });
        h.Dlg().SendCommand(IDM_SETTING);
        ASSERT_TRUE(ran);
    }

    static void Type(CSettingDlg& dlg, int id, const char* text)
    {
        auto* field = dlg.GetDlgItem<QLineEdit>(id);
        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(text));
    }

    static void Choose(CSettingDlg& dlg, int id, const char* item)
    {
        auto* list = dlg.GetDlgItem<QComboBox>(id);
        list->setCurrentIndex(list->findText(QString::fromUtf8(item)));
    }

    static Settings Stored()
    {
        Settings stored;
        LoadSaveSettings(stored, false);
        return stored;
    }

    AppHarness h;
};

TEST_F(SettingCommandTest, CancelChangesNothing)
{
    const Settings before = h.App().settings;
    RunSettings(
        [](CSettingDlg& dlg) {
            Type(dlg, IDC_SERVER, "ftp.example.org");
            Type(dlg, IDC_TRACE, "mail.example.org");
            Choose(dlg, IDC_SLEEP, "60 秒");
        },
        IDCANCEL);
    EXPECT_EQ(h.App().settings, before);
    EXPECT_EQ(h.Dlg().TraceThread()->GetTrace(), before.Trace);
    EXPECT_EQ(h.Dlg().TraceThread()->GetSleep(), INFINITE);
}

TEST_F(SettingCommandTest, OkAfterATimerChangeRunsOneCycleAtOnce)
{
    RunSettings([](CSettingDlg& dlg) { Choose(dlg, IDC_SLEEP, "600 秒"); }, IDOK);
    EXPECT_EQ(h.App().settings.Sleep, 600000);
    EXPECT_EQ(h.Dlg().TraceThread()->GetSleep(), 600000u);
    ASSERT_TRUE(h.WaitForLog(kNoMailServer, 2));
    EXPECT_EQ(h.Count(kNoMailServer), 2);
}

TEST_F(SettingCommandTest, OkAfterAMailServerChangeRunsNoCycleButTheNextOneUsesIt)
{
    Site site;
    const std::string trace = site.peer.Trace();
    RunSettings(
        [&](CSettingDlg& dlg) {
            Type(dlg, IDC_TRACE, trace.c_str());
            Choose(dlg, IDC_IP_MODE, "LAN");
        },
        IDOK);
    EXPECT_EQ(h.App().settings.Trace, trace);
    EXPECT_EQ(h.Dlg().TraceThread()->GetTrace(), trace);
    EXPECT_EQ(h.Dlg().TraceThread()->GetIPMode(), "LAN");

    // No cycle was asked for: the one asked for now is the first to see the new values, and in
    // LAN mode it ends with the LAN address.
    QTest::qWait(200);
    EXPECT_EQ(h.Count(kLanOk), 0);
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kLanOk));
    EXPECT_EQ(h.Count(kNoMailServer), 1);
    EXPECT_EQ(h.Count(kWanConnecting), 0);
}

// OK stores what it changed at once, and only that: a value another tool wrote meanwhile stays
// until the end's save. Cancel stores nothing.
TEST_F(SettingCommandTest, OkStoresTheChangedSettingsAtOnce)
{
    Settings other = Stored();
    other.User = "written by another tool";
    LoadSaveSettings(other, true);

    RunSettings([](CSettingDlg& dlg) { Type(dlg, IDC_TRACE, "typed but cancelled"); }, IDCANCEL);
    EXPECT_EQ(Stored().Trace, "");

    RunSettings([](CSettingDlg& dlg) { Type(dlg, IDC_SERVER, "ftp.example.org"); }, IDOK);
    EXPECT_EQ(h.App().settings.Server, "ftp.example.org");
    EXPECT_EQ(Stored().Server, "ftp.example.org");
    EXPECT_EQ(Stored().User, "written by another tool");

    ASSERT_TRUE(h.Close());
    EXPECT_EQ(Stored().Server, "ftp.example.org");
}

// Another tool (`pelio config set`) sets a value back to the one the window started with, after
// OK stored the user's edit: the reload takes it over, and the end's save keeps it, as it keeps a
// value another tool wrote without asking for a reload.
TEST_F(SettingCommandTest, AValueAnotherToolStoresAfterOkIsTakenOverAndKeptAtTheEnd)
{
    RunSettings([](CSettingDlg& dlg) { Type(dlg, IDC_SERVER, "ftp.example.org"); }, IDOK);
    ASSERT_EQ(Stored().Server, "ftp.example.org");

    Settings other = Stored();
    other.Server = ""; // what the window read at its start
    SettingsMask server;
    server.set(*FindSetting("Server"));
    SaveSettings(other, server);
    h.Dlg().ReloadSettings();
    EXPECT_EQ(h.App().settings.Server, "");

    other.User = "written without a reload";
    SettingsMask user;
    user.set(*FindSetting("User"));
    SaveSettings(other, user);

    ASSERT_TRUE(h.Close());
    EXPECT_EQ(Stored().Server, "");
    EXPECT_EQ(Stored().User, "written without a reload");
}

TEST_F(SettingCommandTest, FieldsAreFilledAnewBeforeEachShowing)
{
    RunSettings([](CSettingDlg& dlg) { Type(dlg, IDC_USER, "typed but cancelled"); }, IDCANCEL);
    std::string shown;
    RunSettings([&](CSettingDlg& dlg) { shown = ToUtf8(dlg.GetDlgItem<QLineEdit>(IDC_USER)->text()); }, IDCANCEL);
    EXPECT_EQ(shown, h.App().settings.User);
}

// A Sleep that is none of the dialog's items (`pelio config set Sleep 300000`) comes through the
// dialog's OK as it was, with another setting edited: the lookups keep their interval, the store
// its value.
TEST(SleepOutsideTheItemsTest, OkInTheSettingsDialogKeepsIt)
{
    Settings user;
    user.Sleep = 300000;
    AppHarness h(user);
    h.Start();
    ASSERT_EQ(h.App().settings.Sleep, 300000);
    bool ran = false;
    QTimer::singleShot(0, &h.Dlg(), [&] {
        auto* dlg = dynamic_cast<CSettingDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->GetDlgItem<QComboBox>(IDC_SLEEP)->currentText(), QString::fromUtf8("300 秒"));
        auto* name = dlg->GetDlgItem<QLineEdit>(IDC_USER);
        name->clear();
        QTest::keyClicks(name, QStringLiteral("edited"));
        ran = true;
        dlg->SendCommand(IDOK);
    });
    h.Dlg().SendCommand(IDM_SETTING);
    ASSERT_TRUE(ran);
    EXPECT_EQ(h.App().settings.Sleep, 300000);
    EXPECT_EQ(h.Dlg().TraceThread()->GetSleep(), 300000u);
    Settings stored;
    LoadSaveSettings(stored, false);
    EXPECT_EQ(stored.User, "edited");
    EXPECT_EQ(stored.Sleep, 300000);
}

// Another tool holds the store at the end: the save gives up after its wait, and the log says so
// with the cause; what the store holds is left as it was.
TEST(SettingsNotSavedTest, ASaveRefusedAtTheEndIsLoggedWithItsCause)
{
    Settings user;
    user.Server = "ftp.example.org";
    AppHarness h(user);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kNoMailServer));
    std::vector<std::string> logged;
    h.Dlg().SetLogEcho([&](std::string_view text, std::string_view) { logged.emplace_back(text); });
    h.App().settings.Server = "ftp.changed.example"; // as the settings dialog would leave it unsaved
    {
        StoreLock other(h.home.RegistryFile()); // the store module waits its 10 s at each open
        ASSERT_TRUE(other.Held());
        EXPECT_TRUE(h.Close());
    }
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "Err: 設定を保存できませんでした（ほかのプログラムが設定ファイルを使用中です）。"),
              logged.end())
        << (logged.empty() ? "" : logged.back());
    Settings stored;
    LoadSaveSettings(stored, false);
    EXPECT_EQ(stored.Server, "ftp.example.org");
}

// Another tool holds the store through the start: the window says so, runs on its defaults, and
// at the end writes only what the user set in the settings dialog, over the user's other values.
TEST(SettingsNotReadTest, StoreLockedThroughTheStartLosesNoStoredSetting)
{
    Settings user;
    user.Server = "ftp.example.org";
    user.User = "me";
    user.Password = "secret";
    user.FtpFile = "/www/ip.html";
    user.ExitAuto = 0;
    AppHarness h(user);
    RegSetBusyTimeout(std::chrono::milliseconds(300)); // the test's short stand-in for 10 s
    StoreLock other(h.home.RegistryFile());
    ASSERT_TRUE(other.Held());
    h.Start();
    RegSetBusyTimeout(std::chrono::seconds(10));
    ASSERT_TRUE(h.WaitForLog(kSettingsNotRead));
    EXPECT_EQ(h.App().settings, Settings{});
    other.Release();

    bool ran = false;
    QTimer::singleShot(0, &h.Dlg(), [&] {
        auto* dlg = dynamic_cast<CSettingDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        auto* trace = dlg->GetDlgItem<QLineEdit>(IDC_TRACE);
        trace->clear();
        QTest::keyClicks(trace, QStringLiteral("mail.example.org"));
        ran = true;
        dlg->SendCommand(IDOK);
    });
    h.Dlg().SendCommand(IDM_SETTING);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(h.Close());

    Settings expected = user;
    expected.Trace = "mail.example.org";
    Settings stored;
    LoadSaveSettings(stored, false);
    EXPECT_EQ(stored, expected);
}

// The stored password text, as the store holds it.
std::string StoredPasswordText()
{
    RegKey key;
    std::string text;
    DWORD size = 0;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tolvarin\\Pelio", key) != ERROR_SUCCESS ||
        RegQueryValueEx(key.get(), "Password", nullptr, nullptr, &size) != ERROR_SUCCESS)
        return text;
    text.resize(size);
    RegQueryValueEx(key.get(), "Password", nullptr, reinterpret_cast<BYTE*>(text.data()), &size);
    return text;
}

// A store whose key container is gone (carried to another machine): the password cannot be read.
class UnreadablePasswordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ciphertext = StoredPasswordText();
        ASSERT_FALSE(ciphertext.empty());
        ASSERT_TRUE(std::filesystem::remove(h.home.ContainerFile()));
        h.Start();
        ASSERT_TRUE(h.WaitForLog(kPasswordNotRead));
    }

    static Settings User()
    {
        Settings user;
        user.Server = "ftp.example.org";
        user.Password = "secret";
        return user;
    }

    AppHarness h{User()};
    std::string ciphertext;
};

// The log says so once, the window runs with an empty password, and the exit's save keeps the
// stored ciphertext.
TEST_F(UnreadablePasswordTest, IsToldOnceAndKeptAtTheExit)
{
    EXPECT_EQ(h.Count(kPasswordNotRead), 1);
    EXPECT_EQ(h.Count(kSettingsNotRead), 0);
    EXPECT_EQ(h.App().settings.Password, "");
    EXPECT_EQ(h.App().settings.Server, "ftp.example.org");
    EXPECT_TRUE(h.Close());
    EXPECT_EQ(StoredPasswordText(), ciphertext);
}

// A password the user sets replaces it, at OK already.
TEST_F(UnreadablePasswordTest, IsReplacedByOneTheUserSets)
{
    bool ran = false;
    QTimer::singleShot(0, &h.Dlg(), [&] {
        auto* dlg = dynamic_cast<CSettingDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        QTest::keyClicks(dlg->GetDlgItem<QLineEdit>(IDC_PASSWORD), QStringLiteral("new secret"));
        ran = true;
        dlg->SendCommand(IDOK);
    });
    h.Dlg().SendCommand(IDM_SETTING);
    ASSERT_TRUE(ran);
    EXPECT_NE(StoredPasswordText(), ciphertext);
    Settings stored;
    LoadSaveSettings(stored, false);
    EXPECT_EQ(stored.Password, "new secret");
    EXPECT_TRUE(h.Close());
    LoadSaveSettings(stored, false);
    EXPECT_EQ(stored.Password, "new secret");
}

// A store file that is not a store: kept aside, and the window says so in one line naming the
// file it was kept under, instead of going on silently with the defaults.
TEST(StoreKeptAsideTest, ADamagedStoreIsKeptAsideAndTheWindowSaysWhere)
{
    AppHarness h(Settings{}, false);
    const std::string junk = "someone's notes, not a store\n";
    std::filesystem::create_directories(h.home.ConfigHome() + "/Tolvarin");
    WriteFileBytes(h.home.RegistryFile(), junk);
    h.Start();
    const std::string line =
        "Err: 設定ファイルが壊れていたため、" + h.home.RegistryFile() + ".corrupt に退避しました。";
    ASSERT_TRUE(h.WaitForLog(line));
    EXPECT_EQ(ReadFileBytes(h.home.RegistryFile() + ".corrupt"), junk);
    EXPECT_EQ(h.App().settings, Settings{});
    EXPECT_EQ(h.Count(line), 1);
    EXPECT_EQ(h.Count(kSettingsNotRead), 0); // what there was to read has been read: nothing
    EXPECT_TRUE(h.Close());
}

} // namespace
