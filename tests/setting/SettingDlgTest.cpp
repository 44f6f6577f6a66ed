// The settings dialog on real widgets, offscreen, found by control id.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

#include <QDir>
#include <QGroupBox>
#include <QTemporaryDir>

#include "res/Templates.h"
#include "setting/SettingDlg.h"
#include "setting/SleepItems.h"
#include "tests/setting/DialogDriver.h"
#include "tests/support/UiAnswers.h"

namespace pelio {
namespace {

using test::Checked;
using test::Click;
using test::Combo;
using test::Edit;
using test::Enabled;
using test::Type;

// Every setting away from its default, so a field that is not copied or not bound shows.
Settings Sample()
{
    Settings s;
    s.Password = "pa55-word";
    s.Server = "ftp.example.net:2121";
    s.User = "webuser";
    s.FtpFile = "/htdocs/ip.html";
    s.OnlineFile = "/home/u/online.html";
    s.OfflineFile = "/home/u/offline.html";
    s.Trace = "mail.example.net:25";
    s.IPMode = "LAN";
    s.Sleep = 600000;
    s.IsCreateWwwOpen = 1;
    s.IsIpGetOnly = 0;
    s.FtpMode = "PASSIVE";
    // With 0 here the two exit radios open disabled, though ExitOpen still ticks one of them. A
    // test that clicks the radios has to set ExitAuto to 1 or click its box first.
    s.ExitAuto = 0;
    s.ExitOpen = 1;
    return s;
}

// The members of the FTP group: disabled together when only the addresses are looked up.
const std::set<int> kGroupMembers = {
    IDC_FTP_GROUP,     IDC_ONLINE_FILE,    IDC_FTP_FILE,        IDC_PASSWORD,
    IDC_SERVER,        IDC_USER,           IDC_OFFLINE_FILE,    IDC_ONLINE_BROWSE,
    IDC_FTP_BROWSE,    IDC_OFFLINE_BROWSE, IDC_CREATE_WWW_OPEN, IDC_FTP_MODE,
    IDC_EXIT_AUTO,     IDC_EXIT_KEEP,      IDC_EXIT_CLOSE,      IDC_SERVER_LABEL,
    IDC_USER_LABEL,    IDC_PASSWORD_LABEL, IDC_FTP_MODE_LABEL,  IDC_FTP_FILE_LABEL,
    IDC_ONLINE_LABEL,  IDC_OFFLINE_LABEL,  IDC_TRACE_LABEL,     IDC_SLEEP_LABEL,
    IDC_IP_MODE_LABEL,
};

// The ids of every control of template 129.
std::vector<int> AllControls()
{
    std::vector<int> ids;
    // Taken from the template and not from a list kept by hand, so a control added to the dialog
    // is covered by the enabled-state tests at once, labels and buttons included.
    for (const ControlTemplate& row : FindDialogTemplate(IDD_SETTING)->controls)
        ids.push_back(row.id);
    return ids;
}

// Holds one dialog object per test, which may show several windows one after another. A test opens
// it with settings, drives the real controls by id, and then looks at the dialog's fields or at
// Saved(). The dialog is shown without a modal run, except in the tests that call RunModal().
class SettingDlgTest : public ::testing::Test
{
protected:
    // This body runs before the members are destroyed, so the window goes while `dlg` and the
    // scripted answers in `ui` both still exist.
    ~SettingDlgTest() override { dlg.DestroyWindow(); }

    // A fatal assertion in the helper only returns from the helper. Callers therefore wrap this in
    // ASSERT_NO_FATAL_FAILURE, or the test would go on with a window that is not there.
    void Open(const Settings& settings) { test::OpenWithSettings(dlg, settings); }

    // Loops call this on their first round too, when no window has been built yet, so destroying
    // must be harmless then.
    void Reopen(const Settings& settings)
    {
        dlg.DestroyWindow();
        Open(settings);
    }

    Settings Saved() const
    {
        // Starts from the defaults, so a field that ToSettings() did not write would keep its
        // default and differ from an expected value set away from it.
        Settings s;
        dlg.ToSettings(s);
        return s;
    }

    // A snapshot by id, so one comparison shows both that the intended controls changed and that
    // no other did.
    std::map<int, bool> EnabledStates() const
    {
        std::map<int, bool> states;
        for (int id : AllControls())
            states[id] = Enabled(dlg, id);
        return states;
    }

    UiAnswers ui; // file dialogs answer from its queue; an unscripted one is cancelled
    // Declared after `ui`, so it is built later and destroyed earlier: the answers outlive the
    // dialog that asks for them.
    CSettingDlg dlg;
};

TEST_F(SettingDlgTest, CopiesAllFourteenSettingsInAndBack)
{
    // No window is built here; this checks the copying between the two objects alone, before the
    // controls come into it.
    const Settings sample = Sample();
    dlg.FromSettings(sample);
    Settings back;
    dlg.ToSettings(back);
    EXPECT_EQ(back, sample);
}

TEST_F(SettingDlgTest, ShowsEveryFieldInItsControlAndOkReadsThemBack)
{
    ASSERT_NO_FATAL_FAILURE(Open(Sample()));
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("設定"));
    EXPECT_EQ(Edit(dlg, IDC_PASSWORD)->text(), "pa55-word");
    EXPECT_EQ(Edit(dlg, IDC_SERVER)->text(), "ftp.example.net:2121");
    EXPECT_EQ(Edit(dlg, IDC_USER)->text(), "webuser");
    EXPECT_EQ(Edit(dlg, IDC_FTP_FILE)->text(), "/htdocs/ip.html");
    EXPECT_EQ(Edit(dlg, IDC_ONLINE_FILE)->text(), "/home/u/online.html");
    EXPECT_EQ(Edit(dlg, IDC_OFFLINE_FILE)->text(), "/home/u/offline.html");
    EXPECT_EQ(Edit(dlg, IDC_TRACE)->text(), "mail.example.net:25");
    EXPECT_EQ(Combo(dlg, IDC_IP_MODE)->currentText(), "LAN");
    EXPECT_EQ(Combo(dlg, IDC_SLEEP)->currentText(), QString::fromUtf8("600 秒"));
    EXPECT_EQ(Combo(dlg, IDC_FTP_MODE)->currentText(), "PASSIVE");
    EXPECT_TRUE(Checked(dlg, IDC_CREATE_WWW_OPEN));
    EXPECT_FALSE(Checked(dlg, IDC_IP_GET_ONLY));
    EXPECT_FALSE(Checked(dlg, IDC_EXIT_AUTO));
    EXPECT_TRUE(Checked(dlg, IDC_EXIT_KEEP));
    EXPECT_FALSE(Checked(dlg, IDC_EXIT_CLOSE));

    // The user changes every control; OK takes all of them.
    Type(dlg, IDC_PASSWORD, "other-pw");
    Type(dlg, IDC_SERVER, "10.0.0.5");
    Type(dlg, IDC_USER, "admin");
    Type(dlg, IDC_FTP_FILE, "/www/index.html");
    Type(dlg, IDC_ONLINE_FILE, "/srv/on.html");
    Type(dlg, IDC_OFFLINE_FILE, "/srv/off.html");
    Type(dlg, IDC_TRACE, "smtp.example.org");
    // The positions stand for the values expected below: 0 is "WAN" in this list, 2 is 6000 in the
    // timer list and 0 is "ACTIVE" in the mode list.
    Combo(dlg, IDC_IP_MODE)->setCurrentIndex(0);
    Combo(dlg, IDC_SLEEP)->setCurrentIndex(2);
    Combo(dlg, IDC_FTP_MODE)->setCurrentIndex(0);
    Click(dlg, IDC_CREATE_WWW_OPEN);
    // Must come before the click on IDC_EXIT_CLOSE: the sample opens with ExitAuto 0, so the
    // radios are disabled and would ignore the mouse until this box is ticked. IDC_IP_GET_ONLY is
    // left alone, since ticking it would disable the whole group.
    Click(dlg, IDC_EXIT_AUTO);
    Click(dlg, IDC_EXIT_CLOSE);
    Click(dlg, IDOK);

    // Without a modal run OK hides the window, and the fields it has read stay in the dialog
    // object for Saved().
    EXPECT_FALSE(dlg.isVisible());
    Settings expected;
    expected.Password = "other-pw";
    expected.Server = "10.0.0.5";
    expected.User = "admin";
    expected.FtpFile = "/www/index.html";
    expected.OnlineFile = "/srv/on.html";
    expected.OfflineFile = "/srv/off.html";
    expected.Trace = "smtp.example.org";
    expected.IPMode = "WAN";
    expected.Sleep = 6000;
    expected.IsCreateWwwOpen = 0;
    expected.IsIpGetOnly = 0;
    expected.FtpMode = "ACTIVE";
    expected.ExitAuto = 1;
    expected.ExitOpen = 0;
    EXPECT_EQ(Saved(), expected);
}

// Publishing to DNS uses none of the three files: the note beside them says so while the server
// field holds a DNS form, at the opening and as it is typed; the files stay as they are.
TEST_F(SettingDlgTest, TheFilesNoteShowsWhileTheServerIsADnsName)
{
    // Each row serves twice, as the setting the dialog opens with and as text typed later, so the
    // note is checked for all 36 pairs of opening and typed text. The mixed-case row requires the
    // scheme to be recognised whatever its case.
    const struct
    {
        const char* server;
        bool note;
    } rows[] = {
        {"ftp.example.net:2121", false},
        {"dns://127.0.0.1:5353/home.example.org", true},
        {"sftp://www.example.net", false},
        {"DynDNS2://members.example.net/home.example.org", true},
        {"dns://", true}, // as it is being typed
        {"", false},
    };
    for (const auto& opening : rows) {
        Settings s = Sample();
        s.Server = opening.server;
        ASSERT_NO_FATAL_FAILURE(Reopen(s));
        EXPECT_EQ(dlg.GetDlgItem(IDC_DNS_FILES_NOTE)->isVisible(), opening.note) << "opened with " << opening.server;
        for (const auto& typed : rows) {
            // Type() clears the edit and sends one key at a time, so the note passes through every
            // partial text; the check looks at the state after the last key.
            Type(dlg, IDC_SERVER, typed.server);
            EXPECT_EQ(dlg.GetDlgItem(IDC_DNS_FILES_NOTE)->isVisible(), typed.note) << "typed " << typed.server;
        }
    }
    EXPECT_EQ(dlg.GetDlgItemText(IDC_DNS_FILES_NOTE), "DNSへの公開では、これらのファイルは使いません。");
    Click(dlg, IDOK);
    Settings expected = Sample();
    // The last row typed is the empty one. Everything else must equal the sample, which shows that
    // switching the note left the three file fields untouched.
    expected.Server = "";
    EXPECT_EQ(Saved(), expected);
}

TEST_F(SettingDlgTest, PasswordIsMaskedAndNeverShown)
{
    ASSERT_NO_FATAL_FAILURE(Open(Sample()));
    QLineEdit* password = Edit(dlg, IDC_PASSWORD);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    const QString shown = password->displayText();
    // The same length with none of the password's characters means one mask character for each
    // real one.
    EXPECT_EQ(shown.size(), password->text().size());
    for (QChar c : password->text())
        EXPECT_FALSE(shown.contains(c)) << "shows '" << QString(c).toStdString() << "'";
}

// --- the timer list: one table of seven items, and one of its own for another value; Sleep only
// at opening and on OK ---

struct SleepCase
{
    // `stored` goes in and `saved` must come out of OK, both in milliseconds, with -1 for the item
    // that stops the timer; `shown` is the item text in seconds.
    std::int32_t stored;
    const char* shown;
    std::int32_t saved;
};
// GoogleTest finds this overload through the parameter's type and uses it to describe a failing
// case, instead of dumping the bytes of the struct. It has to stay in the same namespace as the
// type.
void PrintTo(const SleepCase& c, std::ostream* os)
{
    *os << "Sleep " << c.stored;
}

class SleepTest : public SettingDlgTest, public ::testing::WithParamInterface<SleepCase>
{};

TEST_P(SleepTest, ShowsItsItemAndOkSavesItsValue)
{
    Settings s = Sample();
    s.Sleep = GetParam().stored;
    // An opened dialog must already show the right item, whether the value is one of the table's
    // or needs an item of its own.
    ASSERT_NO_FATAL_FAILURE(Open(s));
    EXPECT_EQ(Combo(dlg, IDC_SLEEP)->currentText(), QString::fromUtf8(GetParam().shown));
    EXPECT_EQ(dlg.Sleep, GetParam().stored); // the exchanges at opening leave Sleep alone
    Click(dlg, IDOK);
    EXPECT_EQ(dlg.Sleep, GetParam().saved);
}

// Milliseconds are shown as seconds with trailing zeros dropped: 12345 gives 12.345 and 1500 gives
// 1.5. A negative value other than -1 is shown as unsigned 32-bit, so -2 is 4294967294 ms or
// 4294967.294 seconds, yet it must be saved as -2 again.
INSTANTIATE_TEST_SUITE_P(Values, SleepTest,
                         ::testing::Values(SleepCase{60000, "60 秒", 60000}, SleepCase{12345, "12.345 秒", 12345},
                                           SleepCase{-1, "停止", -1}, SleepCase{0, "0 秒", 0},
                                           SleepCase{60000000, "60000 秒", 60000000},
                                           SleepCase{300000, "300 秒", 300000}, SleepCase{1500, "1.5 秒", 1500},
                                           SleepCase{-2, "4294967.294 秒", -2}));

// A value set elsewhere (`pelio config set Sleep 300000`) is an eighth item, after the seven; OK
// keeps it, and another item picked replaces it.
TEST_F(SettingDlgTest, AValueOutsideTheTableIsAnItemOfItsOwnUntilAnotherIsPicked)
{
    Settings s = Sample();
    s.Sleep = 300000;
    ASSERT_NO_FATAL_FAILURE(Open(s));
    QComboBox* list = Combo(dlg, IDC_SLEEP);
    // Seven fixed items plus the one for 300000, which is appended at index 7, so the positions of
    // the fixed items do not move.
    ASSERT_EQ(list->count(), 8);
    EXPECT_EQ(list->currentIndex(), 7);
    EXPECT_EQ(list->itemText(7), QString::fromUtf8("300 秒"));
    // Index 3 is the table's 60 seconds, hence the 60000 expected after OK.
    list->setCurrentIndex(3);
    Click(dlg, IDOK);
    EXPECT_EQ(dlg.Sleep, 60000);

    s.Sleep = 60000; // shown again with a value of the table: the seven alone
    ASSERT_NO_FATAL_FAILURE(Reopen(s));
    // The extra item belongs to one showing; it must not remain when the same dialog object is
    // opened again.
    EXPECT_EQ(Combo(dlg, IDC_SLEEP)->count(), 7);
}

TEST_F(SettingDlgTest, TimerListOffersTheSevenItemsAndEachSavesItsValue)
{
    // In list order, since the position is what ties an item's text to the value it saves.
    const std::vector<std::pair<const char*, std::int32_t>> expected = {
        {"停止", -1},       {"0 秒", 0},          {"6 秒", 6000},         {"60 秒", 60000},
        {"600 秒", 600000}, {"6000 秒", 6000000}, {"60000 秒", 60000000},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // OK has hidden the window of the round before, so each item is tried in a new one that
        // starts from the sample again.
        ASSERT_NO_FATAL_FAILURE(Reopen(Sample()));
        QComboBox* list = Combo(dlg, IDC_SLEEP);
        ASSERT_EQ(list->count(), static_cast<int>(expected.size()));
        EXPECT_EQ(list->itemText(static_cast<int>(i)), QString::fromUtf8(expected[i].first));
        list->setCurrentIndex(static_cast<int>(i));
        Click(dlg, IDOK);
        EXPECT_EQ(dlg.Sleep, expected[i].second) << "item " << i;
    }
}

TEST_F(SettingDlgTest, NoTimerSelectionSavesMinusOne)
{
    ASSERT_NO_FATAL_FAILURE(Open(Sample()));
    // Index -1 is how a QComboBox says that nothing is selected. It must end up as the stop value
    // and not as the 600000 the dialog was opened with.
    Combo(dlg, IDC_SLEEP)->setCurrentIndex(-1);
    Click(dlg, IDOK);
    EXPECT_EQ(dlg.Sleep, -1);
    // One past the last of the seven items, so outside the table, which also gives -1. The extra
    // item at that index has its value kept elsewhere, as the 12345 case shows.
    EXPECT_EQ(SleepValueAt(7), -1);
}

// --- the two text lists: first item that begins with the text, case-insensitively ---

struct ListCase
{
    // The first two are the stored texts, which may be abbreviated or in another case; the last
    // two are the full item texts they must turn into.
    const char* ipMode;
    const char* ftpMode;
    const char* savedIpMode;
    const char* savedFtpMode;
};
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << "IPMode \"" << c.ipMode << "\", FtpMode \"" << c.ftpMode << "\"";
}

class ListTextTest : public SettingDlgTest, public ::testing::WithParamInterface<ListCase>
{};

// Opening alone already normalises the text: a stored "l" or "lan" would become "LAN" in the
// dialog's field before OK is clicked, so the same expectation is checked both before and after
// it.
TEST_P(ListTextTest, SelectsByPrefixAndSavesTheItemText)
{
    Settings s = Sample();
    s.IPMode = GetParam().ipMode;
    s.FtpMode = GetParam().ftpMode;
    ASSERT_NO_FATAL_FAILURE(Open(s));
    // The reads at opening already hold the dialog's copy of what the lists show.
    EXPECT_EQ(dlg.IPMode, GetParam().savedIpMode);
    EXPECT_EQ(dlg.FtpMode, GetParam().savedFtpMode);
    EXPECT_EQ(Combo(dlg, IDC_IP_MODE)->currentText().toStdString(), GetParam().savedIpMode);
    EXPECT_EQ(Combo(dlg, IDC_FTP_MODE)->currentText().toStdString(), GetParam().savedFtpMode);
    Click(dlg, IDOK);
    EXPECT_EQ(Saved().IPMode, GetParam().savedIpMode);
    EXPECT_EQ(Saved().FtpMode, GetParam().savedFtpMode);
}

// The stored text has to be a prefix of an item. "L" selects "LAN", while "WAN6" and "ACTIVE "
// with its trailing space are longer than the items they resemble and select nothing.
INSTANTIATE_TEST_SUITE_P(Texts, ListTextTest,
                         ::testing::Values(ListCase{"WAN", "ACTIVE", "WAN", "ACTIVE"},
                                           ListCase{"LAN", "PASSIVE", "LAN", "PASSIVE"},
                                           ListCase{"lan", "passive", "LAN", "PASSIVE"},
                                           ListCase{"L", "P", "LAN", "PASSIVE"},
                                           // Matching no item: nothing selected, saved empty.
                                           ListCase{"XYZ", "EPSV", "", ""}, ListCase{"WAN6", "ACTIVE ", "", ""}));

// --- the FTP group, 1054 and 1061 ---

struct GroupCase
{
    // The only setting varied here, because the two exit radios answer to it as well as to the
    // group.
    std::int32_t exitAuto;
};
void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << "ExitAuto " << c.exitAuto;
}

class IpGetOnlyTest : public SettingDlgTest, public ::testing::WithParamInterface<GroupCase>
{};

TEST_P(IpGetOnlyTest, AtOpeningDisablesExactlyTheGroupWhileTheRadiosFollowExitAuto)
{
    Settings s = Sample();
    s.IsIpGetOnly = 1;
    s.ExitAuto = GetParam().exitAuto;
    ASSERT_NO_FATAL_FAILURE(Open(s));
    for (int id : AllControls()) {
        // Group membership decides first, then the two radios are overridden: though they are
        // members, at opening they follow ExitAuto. With ExitAuto 1 they stay enabled inside a
        // disabled group.
        bool expected = kGroupMembers.count(id) == 0;
        if (id == IDC_EXIT_KEEP || id == IDC_EXIT_CLOSE)
            expected = s.ExitAuto == 1;
        EXPECT_EQ(Enabled(dlg, id), expected) << "control " << id;
    }
    // Named one by one so that the test does not rest on kGroupMembers alone: a control listed
    // there by mistake would satisfy the loop above but fail here.
    for (int id : {IDC_TRACE, IDC_IP_MODE, IDC_SLEEP, IDC_IP_GET_ONLY, IDOK, IDCANCEL})
        EXPECT_TRUE(Enabled(dlg, id)) << "control " << id;
}

TEST_P(IpGetOnlyTest, WithoutIpGetOnlyEverythingButTheRadiosIsEnabled)
{
    Settings s = Sample();
    s.IsIpGetOnly = 0;
    s.ExitAuto = GetParam().exitAuto;
    ASSERT_NO_FATAL_FAILURE(Open(s));
    for (int id : AllControls()) {
        // Even with the group enabled the radios depend on ExitAuto, as they have a meaning only
        // when that box is ticked.
        const bool radio = id == IDC_EXIT_KEEP || id == IDC_EXIT_CLOSE;
        EXPECT_EQ(Enabled(dlg, id), radio ? s.ExitAuto == 1 : true) << "control " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(ExitAuto, IpGetOnlyTest, ::testing::Values(GroupCase{0}, GroupCase{1}));

TEST_F(SettingDlgTest, TickingIpGetOnlyDisablesTheGroupAndClearingItEnablesAllButTheRadios)
{
    Settings s = Sample();
    s.ExitAuto = 0; // the radios start disabled
    ASSERT_NO_FATAL_FAILURE(Open(s));
    ASSERT_FALSE(Enabled(dlg, IDC_EXIT_KEEP));

    // The click applies at once, without OK: the field changes and the controls follow. All
    // members go disabled, the radios included.
    Click(dlg, IDC_IP_GET_ONLY);
    EXPECT_EQ(dlg.IsIpGetOnly, 1);
    for (int id : AllControls())
        EXPECT_EQ(Enabled(dlg, id), kGroupMembers.count(id) == 0) << "control " << id;

    Click(dlg, IDC_IP_GET_ONLY);
    EXPECT_EQ(dlg.IsIpGetOnly, 0);
    // The exit box is still clear after both clicks, so the radios staying disabled agrees with
    // ExitAuto 0 when the rest of the group comes back.
    EXPECT_FALSE(Checked(dlg, IDC_EXIT_AUTO));
    for (int id : AllControls())
        EXPECT_EQ(Enabled(dlg, id), id != IDC_EXIT_KEEP && id != IDC_EXIT_CLOSE) << "control " << id;
}

TEST_F(SettingDlgTest, ClickingExitAutoTogglesOnlyTheTwoRadios)
{
    Settings s = Sample();
    s.ExitAuto = 1;
    ASSERT_NO_FATAL_FAILURE(Open(s));
    const std::map<int, bool> before = EnabledStates();
    ASSERT_TRUE(before.at(IDC_EXIT_KEEP));

    Click(dlg, IDC_EXIT_AUTO);
    EXPECT_EQ(dlg.ExitAuto, 0);
    // Starts from the full snapshot and changes two entries, so any other control that the click
    // enabled or disabled would make the comparison fail.
    std::map<int, bool> expected = before;
    expected[IDC_EXIT_KEEP] = expected[IDC_EXIT_CLOSE] = false;
    EXPECT_EQ(EnabledStates(), expected);

    Click(dlg, IDC_EXIT_AUTO);
    EXPECT_EQ(dlg.ExitAuto, 1);
    // The second click must restore the exact opening state, not merely enable the radios.
    EXPECT_EQ(EnabledStates(), before);
}

TEST_F(SettingDlgTest, ExitOpenFollowsTheRadioButtons)
{
    Settings s = Sample();
    // Needed for the clicks below, as the radios are disabled and ignore the mouse while ExitAuto
    // is 0.
    s.ExitAuto = 1;
    s.ExitOpen = 0;
    ASSERT_NO_FATAL_FAILURE(Open(s));
    // ExitOpen 1 is IDC_EXIT_KEEP and 0 is IDC_EXIT_CLOSE. This runs opposite to the buttons'
    // positions, where KEEP comes first, so a field stored as a plain radio index would come out
    // reversed.
    EXPECT_FALSE(Checked(dlg, IDC_EXIT_KEEP));
    EXPECT_TRUE(Checked(dlg, IDC_EXIT_CLOSE));
    Click(dlg, IDC_EXIT_KEEP);
    EXPECT_FALSE(Checked(dlg, IDC_EXIT_CLOSE)); // one group: the other goes out
    Click(dlg, IDOK);
    EXPECT_EQ(dlg.ExitOpen, 1);

    s.ExitOpen = 1;
    ASSERT_NO_FATAL_FAILURE(Reopen(s));
    EXPECT_TRUE(Checked(dlg, IDC_EXIT_KEEP));
    Click(dlg, IDC_EXIT_CLOSE);
    Click(dlg, IDOK);
    EXPECT_EQ(dlg.ExitOpen, 0);
}

// --- the group box's member list ---

TEST_F(SettingDlgTest, GroupMembersAreRegisteredPerShowingAndDroppedWithTheWindow)
{
    // The second showing proves that registration starts afresh; members left from the first would
    // make the list longer than the expected set.
    for (int showing = 0; showing < 2; ++showing) {
        ASSERT_NO_FATAL_FAILURE(Open(Sample()));
        ASSERT_EQ(dlg.m_boxFtp.GetWindow(), dlg.GetDlgItem(IDC_FTP_GROUP));
        const auto& members = dlg.m_boxFtp.Members();
        // The size is compared as well as the ids, because collecting the ids in a set would hide
        // a control registered twice.
        ASSERT_EQ(members.size(), kGroupMembers.size());
        std::set<int> ids;
        for (const auto& member : members) {
            ASSERT_NE(member, nullptr);
            ids.insert(ControlId(member));
        }
        EXPECT_EQ(ids, kGroupMembers);
        // The group box is a member of its own list and comes first, so its frame and title are
        // disabled together with its contents.
        EXPECT_EQ(ControlId(members.front()), IDC_FTP_GROUP);
        dlg.DestroyWindow();
        // The entries refer to widgets that die with the window, so the list has to be emptied
        // with it or it would keep dangling pointers.
        EXPECT_TRUE(dlg.m_boxFtp.Members().empty());
        EXPECT_EQ(dlg.m_boxFtp.GetWindow(), nullptr);
    }
}

// --- the two local file choosers ---

struct FileCase
{
    int button;
    int edit;
    // A pointer to member, so one test body can check either path field of the dialog through
    // `dlg.*GetParam().field`.
    std::string CSettingDlg::*field;
};
void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << "button " << c.button;
}

class LocalFileTest : public SettingDlgTest, public ::testing::WithParamInterface<FileCase>
{};

TEST_P(LocalFileTest, ChosenPathIsShownAndTypedTextIsKept)
{
    ASSERT_NO_FATAL_FAILURE(Open(Sample()));
    // Typed but not yet read by OK. The button has to read the controls before it writes the
    // chosen path back; otherwise the write would restore the old server name from the dialog's
    // field.
    Type(dlg, IDC_SERVER, "typed.example.com");
    Combo(dlg, IDC_SLEEP)->setCurrentIndex(3); // the timer is not rewritten with the fields
    // Queued before the click, since the chooser takes its answer while the click is being
    // handled.
    ui.PushFile("/home/u/chosen file.html");
    Click(dlg, GetParam().button);

    ASSERT_EQ(ui.ShownDialogs().size(), 1u);
    const UiAnswers::Shown& shown = ui.ShownDialogs().front();
    EXPECT_EQ(shown.kind, UiAnswers::Kind::OpenFile);
    EXPECT_EQ(shown.request.filter, "");
    EXPECT_EQ(shown.request.defaultExt, "");
    EXPECT_EQ(shown.request.fileName, "");
    EXPECT_TRUE(shown.request.overwritePrompt);
    EXPECT_FALSE(shown.request.mustExist); // a name that does not exist yet is accepted

    EXPECT_EQ(Edit(dlg, GetParam().edit)->text(), "/home/u/chosen file.html");
    // The field holds the path as soon as the chooser returns, before OK is clicked.
    EXPECT_EQ(dlg.*GetParam().field, "/home/u/chosen file.html");
    EXPECT_EQ(Edit(dlg, IDC_SERVER)->text(), "typed.example.com");
    EXPECT_EQ(Combo(dlg, IDC_SLEEP)->currentIndex(), 3);
    Click(dlg, IDOK);
    EXPECT_EQ(dlg.Server, "typed.example.com");
    // Index 3 picked above is read only now, by OK; the browse button neither read nor reset the
    // timer list.
    EXPECT_EQ(dlg.Sleep, 60000);
    EXPECT_EQ(dlg.*GetParam().field, "/home/u/chosen file.html");
}

TEST_P(LocalFileTest, CancelledChooserChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open(Sample()));
    const QString before = Edit(dlg, GetParam().edit)->text();
    Type(dlg, IDC_USER, "typed-user");
    // An empty optional is the answer of a chooser that was cancelled, unlike an empty path.
    ui.PushFile(std::nullopt);
    Click(dlg, GetParam().button);
    EXPECT_EQ(ui.ShownDialogs().size(), 1u);
    EXPECT_EQ(Edit(dlg, GetParam().edit)->text(), before);
    // Text typed in another edit must survive a cancelled chooser too, so the fields may not be
    // written back over the controls.
    EXPECT_EQ(Edit(dlg, IDC_USER)->text(), "typed-user");
}

TEST_P(LocalFileTest, ChooserOpensAtTheFolderOfTheFieldsFileElseAtHome)
{
    ASSERT_NO_FATAL_FAILURE(Open(Sample()));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string home = QDir::homePath().toStdString();
    // The second case has an existing grandparent folder and still falls back to home: the search
    // does not climb to the nearest folder that exists.
    const std::pair<std::string, std::string> cases[] = {
        {folder + "/ip.html", folder},    // the file need not exist, its folder must
        {folder + "/gone/ip.html", home}, // a folder that is not there
        {"", home},                       // nothing named yet
        {"web/ip.html", home},            // relative: never the working directory
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        // Drops the dialog recorded in the round before, so that the count of one and front()
        // refer to this round.
        ui.Clear();
        Type(dlg, GetParam().edit, typed);
        ui.PushFile(std::nullopt);
        Click(dlg, GetParam().button);
        // Checked before front() is used, which must not be called on an empty list.
        ASSERT_EQ(ui.ShownDialogs().size(), 1u);
        EXPECT_EQ(ui.ShownDialogs().front().request.folder, expected);
    }
}

// Each row ties a browse button to the edit and the field it fills; a button wired to the other
// file would fail on both.
INSTANTIATE_TEST_SUITE_P(Choosers, LocalFileTest,
                         ::testing::Values(FileCase{IDC_ONLINE_BROWSE, IDC_ONLINE_FILE, &CSettingDlg::OnlineFile},
                                           FileCase{IDC_OFFLINE_BROWSE, IDC_OFFLINE_FILE, &CSettingDlg::OfflineFile}));

// --- the modal run ---

TEST_F(SettingDlgTest, ModalRunEndsWithOkOrCancelAndCanBeShownAgain)
{
    // RunModal() builds the window itself, so only the fields are filled here; Open() would
    // already have created one.
    dlg.FromSettings(Sample());
    int result = test::RunModal(dlg, [this] {
        Type(dlg, IDC_TRACE, "changed.example.org");
        Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    // Unlike the shown dialogs above, which OK only hides, a modal run destroys its window before
    // it returns, and the group's member list goes with it.
    EXPECT_FALSE(dlg.HasWindow());
    EXPECT_TRUE(dlg.m_boxFtp.Members().empty());

    // Filled again, so that the second window's starting text comes from the sample whatever the
    // cancelled run left in the fields.
    dlg.FromSettings(Sample());
    result = test::RunModal(dlg, [this] {
        EXPECT_EQ(Edit(dlg, IDC_TRACE)->text(), "mail.example.net:25"); // a fresh window
        Type(dlg, IDC_TRACE, "changed.example.org");
        QTest::keyClick(Edit(dlg, IDC_TRACE), Qt::Key_Return); // Enter: the default button OK
    });
    // RunModal() gives -2 when the script leaves the dialog open, so IDOK also proves that the
    // Enter key ended the run.
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.Trace, "changed.example.org");
}

TEST_F(SettingDlgTest, EscapeCancels)
{
    dlg.FromSettings(Sample());
    // Sent to the dialog itself and not to one of its controls, so it does not depend on which
    // control has the focus.
    const int result = test::RunModal(dlg, [this] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    EXPECT_EQ(result, IDCANCEL);
}

} // namespace
} // namespace pelio
