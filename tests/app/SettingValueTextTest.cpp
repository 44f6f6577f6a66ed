// The settings as `pelio config` takes them: names in any case, and a table of values each
// setting takes or refuses; a refused value leaves the record as it was.
#include <gtest/gtest.h>

#include <string>

#include "app/SettingValueText.h"

using namespace pelio;

namespace {

// Checks the two steps by which a setting given as text reaches a Settings record: FindSetting
// turns a name into a row index, and SetSettingFromText parses a value into that row or returns a
// refusal text. Each table row starts from a fresh record, so no row depends on the one before it.
// SettingValueText then reads the value back, and ChangedSettings shows whether a neighbouring
// setting moved as well. Everything happens in memory, with no store or window involved.
struct ValueRow
{
    const char* name;
    std::string text;
    bool taken;
    std::string stored = {}; // as `get` prints it afterwards; the text itself when empty
};

TEST(SettingValueTextTest, NamesAreFoundWithoutRegardToCase)
{
    EXPECT_EQ(FindSetting("Server"), FindSetting("server"));
    EXPECT_EQ(FindSetting("ISCREATEWWWOPEN"), FindSetting("IsCreateWwwOpen"));
    ASSERT_TRUE(FindSetting("password"));
    // The password is row 0 of the settings table; a SettingsMask uses the same index for its
    // bits.
    EXPECT_EQ(*FindSetting("password"), 0u);
    // The whole name has to match: a longer name, a prefix, an inner space or a trailing line end
    // each find nothing.
    for (const char* unknown : {"", "Servers", "Serve", "Ip Mode", "Sleep\n"})
        EXPECT_FALSE(FindSetting(unknown)) << unknown;
}

TEST(SettingValueTextTest, EachSettingTakesOnlyTheFormsTheProgramReads)
{
    // Sleep is a signed 32-bit number that also takes the unsigned spelling: 4294967295 is
    // 0xFFFFFFFF and reads back as -1, while 4294967296 no longer fits in 32 bits and is refused.
    const ValueRow rows[] = {
        {"Server", "ftp.example.net", true},
        {"Server", "ftp.example.net:2121", true},
        {"Server", "FTP://ftp.example.net", true},
        {"Server", "ftpes://192.0.2.7:2121", true},
        {"Server", "sftp://sftp.example.net", true},
        {"Server", "SFTP://[2001:db8::1]:2222", true},
        {"Server", "sftp://", false},
        {"Server", "dns://127.0.0.1:5353/home.example.org", true},
        {"Server", "DNS://ns.example.org/home.example.org@example.org;alg=hmac-sha512", true},
        {"Server", "dns://ns.example.org/home.example.org;alg=hmac-sha384", false}, // ldns cannot sign it
        {"Server", "dns://ns.example.org", false},
        {"Server", "dyndns2://members.example.net/home.example.org", true},
        {"Server", "dyndns2://dyn.example.net:8443/v3/update?hostname=home.example.org", true},
        {"Server", "dyndns2://dyn.example.net/nic/update", false},
        {"Server", "[2001:db8::1]:2121", true},
        {"Server", "", true},
        {"Server", "http://ftp.example.net", false},
        {"Server", "ftp.example.net:0", false},
        {"Server", "ftp.example.net:99999", false},
        {"Server", "ftp example", false},
        {"Server", "ftp.example.net\n", false},
        {"Trace", "mail.example.net", true},
        {"Trace", "mail.example.net:587", true},
        {"Trace", "https://ip.example.net/", true},
        {"Trace", "HTTPS://ip.example.net:8443/raw", true},
        {"Trace", "", true},
        {"Trace", "https://", false},
        {"Trace", "https://ip.example.net:0/", false},
        {"Trace", "mail.example.net\r\n", false},
        {"Trace", std::string(600, 'a'), false},
        {"IPMode", "WAN", true},
        {"IPMode", "lan", true, "LAN"},
        {"IPMode", "", false},
        {"IPMode", "WLAN", false},
        {"FtpMode", "passive", true, "PASSIVE"},
        {"FtpMode", "ACTIVE", true},
        {"FtpMode", "PASV", false},
        {"Sleep", "6000", true},
        {"Sleep", "0", true},
        {"Sleep", "-1", true},
        {"Sleep", "4294967295", true, "-1"},
        {"Sleep", "4294967296", false},
        {"Sleep", "-2", false},
        {"Sleep", "60 s", false},
        {"Sleep", "", false},
        {"Sleep", "0x10", false},
        {"IsCreateWwwOpen", "1", true},
        {"IsIpGetOnly", "0", true},
        {"ExitAuto", "2", false},
        {"ExitOpen", "yes", false},
        {"ExitOpen", "-1", false},
        {"User", "anonymous user", true},
        {"User", "a\rb", false},
        {"FtpFile", "/www/ip.html", true},
        {"OnlineFile", "/home/me/ip template.html", true},
        {"OfflineFile", "/home/me/off\nline.html", false},
        {"Password", "s3cret with spaces", true, "(set)"},
        {"Password", "", true, "(not set)"},
        {"Password", "two\nlines", false},
    };
    for (const ValueRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.text);
        // Dereferenced unchecked, so every row has to name an existing setting.
        const std::size_t setting = *FindSetting(row.name);
        Settings settings;
        // A non-empty start value makes the empty Password row prove something: "(not set)" can
        // only come from clearing "before".
        settings.Password = "before";
        const Settings before = settings;
        // An empty result means the value was taken; any other text is the reason for the refusal.
        const std::string refusal = SetSettingFromText(settings, setting, row.text);
        if (!row.taken) {
            EXPECT_NE(refusal, "");
            // The refusal has to stay on one line, even when the refused value itself contains a
            // line end.
            EXPECT_EQ(refusal.find('\n'), std::string::npos);
            EXPECT_EQ(settings, before);
            continue;
        }
        EXPECT_EQ(refusal, "");
        // The row "lan" expects "LAN", while "ACTIVE" leaves `stored` empty and expects its own
        // text back.
        EXPECT_EQ(SettingValueText(settings, setting), row.stored.empty() ? row.text : row.stored);
        SettingsMask others;
        others.set(setting);
        // With the row's own bit masked out, no other setting may differ. A value equal to the
        // default, such as IPMode "WAN", changes nothing and passes too.
        EXPECT_TRUE((ChangedSettings(before, settings) & ~others).none());
    }
}

TEST(SettingValueTextTest, ThePasswordIsNeverShown)
{
    Settings settings;
    settings.Password = "hunter2";
    // The fixed text gives away neither the characters nor the length, only that a password
    // exists.
    EXPECT_EQ(SettingValueText(settings, *FindSetting("Password")), "(set)");
    settings.Password.clear();
    EXPECT_EQ(SettingValueText(settings, *FindSetting("Password")), "(not set)");
}

} // namespace
