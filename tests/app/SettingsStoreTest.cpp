#include "app/SettingsStore.h"

#include "platform/store/Registry.h"
#include "tests/support/FreshHome.h"
#include "tests/support/StoreLock.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace pelio {

// Beside Settings in its namespace, where GoogleTest's look-up of a printer finds it.
void PrintTo(const Settings& settings, std::ostream* out)
{
    for (const SettingField& field : SettingsTable()) {
        *out << field.name << '=';
        if (field.text)
            *out << ::testing::PrintToString(settings.*field.text) << ' ';
        else
            *out << settings.*field.number << ' ';
    }
}

namespace {

using test::FreshHome;
using test::ModeOf;
using test::ReadFileBytes;
using test::StoreLock;

constexpr const char* kKeyPath = "Software\\Tolvarin\\Pelio";

struct Stored
{
    DWORD type = 0;
    std::string data;
    bool operator==(const Stored&) const = default;
};

void PrintTo(const Stored& value, std::ostream* out)
{
    *out << "type " << value.type << " data " << ::testing::PrintToString(value.data);
}

std::optional<Stored> Value(const char* keyPath, const char* name)
{
    RegKey key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, keyPath, key) != ERROR_SUCCESS)
        return std::nullopt;
    Stored value;
    DWORD size = 0;
    if (RegQueryValueEx(key.get(), name, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    RegQueryValueEx(key.get(), name, nullptr, reinterpret_cast<BYTE*>(value.data.data()), &size);
    return value;
}

void SetValue(const char* name, DWORD type, const std::string& data)
{
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.get(), name, type, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

Settings Load()
{
    Settings settings;
    LoadSaveSettings(settings, false);
    return settings;
}

Settings Changed()
{
    Settings settings;
    settings.Password = "pässwörd";
    settings.Server = "ftp.example.org:2121";
    settings.User = "ユーザー";
    settings.FtpFile = "/www/ip.html";
    settings.OnlineFile = "/home/me/online.html";
    settings.OfflineFile = "/home/me/offline.html";
    settings.Trace = "mail.example.org:587";
    settings.IPMode = "lan"; // not one of the two texts: kept as it is
    settings.Sleep = 12345;  // not one of the dialog's values: kept as it is
    settings.IsCreateWwwOpen = 1;
    settings.IsIpGetOnly = 1;
    settings.FtpMode = "PASSIVE";
    settings.ExitAuto = 0;
    settings.ExitOpen = 1;
    return settings;
}

std::string Dword(std::uint32_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

std::string Sz(const std::string& text)
{
    return text + '\0';
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    FreshHome m_home;
};

TEST_F(SettingsStoreTest, FirstRunKeepsDefaultsAndTheFirstSaveWritesAllFourteen)
{
    EXPECT_EQ(Load(), Settings{});
    RegKey key;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(m_home.ContainerFile()), 64u);
    ASSERT_TRUE(Value("Software\\Tolvarin", "Pelio"));
    EXPECT_EQ(Value("Software\\Tolvarin", "Pelio")->type, REG_BINARY);
    EXPECT_FALSE(Value(kKeyPath, "Password"));

    Settings defaults;
    LoadSaveSettings(defaults, true);

    const std::pair<const char*, Stored> expected[] = {
        {"Server", {REG_SZ, Sz("")}},
        {"User", {REG_SZ, Sz("")}},
        {"FtpFile", {REG_SZ, Sz("")}},
        {"OnlineFile", {REG_SZ, Sz("")}},
        {"OfflineFile", {REG_SZ, Sz("")}},
        {"Trace", {REG_SZ, Sz("")}},
        {"IPMode", {REG_SZ, Sz("WAN")}},
        {"Sleep", {REG_DWORD, Dword(0xFFFFFFFF)}},
        {"IsCreateWwwOpen", {REG_DWORD, Dword(0)}},
        {"IsIpGetOnly", {REG_DWORD, Dword(0)}},
        {"FtpMode", {REG_SZ, Sz("ACTIVE")}},
        {"ExitAuto", {REG_DWORD, Dword(1)}},
        {"ExitOpen", {REG_DWORD, Dword(0)}},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Value(kKeyPath, name), value) << name;

    const auto password = Value(kKeyPath, "Password");
    ASSERT_TRUE(password);
    EXPECT_EQ(password->type, REG_SZ);
    EXPECT_GT(password->data.size(), 1u); // the empty password is stored as a non-empty text
    EXPECT_EQ(password->data.back(), '\0');

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(m_home.RegistryFile().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(raw, R"(SELECT count(*) FROM "values" WHERE key = 'Software\Tolvarin\Pelio')", -1, &count,
                       nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 14);
    sqlite3_finalize(count);
    sqlite3_close(raw);
}

TEST_F(SettingsStoreTest, SavedSettingsLoadBackUnchanged)
{
    Settings saved = Changed();
    LoadSaveSettings(saved, true);
    EXPECT_EQ(Load(), Changed());
}

TEST_F(SettingsStoreTest, EmptyPasswordLoadsBackEmpty)
{
    Settings saved = Changed();
    saved.Password.clear();
    LoadSaveSettings(saved, true);
    Settings loaded;
    loaded.Password = "stale";
    LoadSaveSettings(loaded, false);
    EXPECT_EQ(loaded.Password, "");
}

TEST_F(SettingsStoreTest, PasswordTextWithLineEndsAndStrayCharactersLoads)
{
    Settings saved = Changed();
    saved.Password = std::string(90, 'q');
    LoadSaveSettings(saved, true);
    std::string text = Value(kKeyPath, "Password")->data;
    ASSERT_NE(text.find("\r\n"), std::string::npos);
    text.insert(3, "\t * ");
    text.insert(0, "\r\n");
    SetValue("Password", REG_SZ, text);
    EXPECT_EQ(Load().Password, saved.Password);
}

TEST_F(SettingsStoreTest, DamagedPasswordTextLoadsEmptyAndTheRestLoads)
{
    Settings saved = Changed();
    LoadSaveSettings(saved, true);
    std::string text = Value(kKeyPath, "Password")->data;
    text[4] = text[4] == 'A' ? 'B' : 'A';
    SetValue("Password", REG_SZ, text);

    Settings expected = Changed();
    expected.Password.clear();
    EXPECT_EQ(Load(), expected);
}

struct ReadCase
{
    const char* name;
    DWORD type;
    std::string data;
    std::string ipMode; // as loaded; "WAN" is the default
    std::int32_t sleep; // the same data stored as Sleep, as loaded; -1 is the default
};

void PrintTo(const ReadCase& item, std::ostream* out)
{
    *out << item.name;
}

class StoredValueRead : public SettingsStoreTest, public ::testing::WithParamInterface<ReadCase>
{};

// Strings: only REG_SZ, up to the first NUL, never beyond the data. Numbers: at most 4 bytes straight
// into the setting (low bytes first), whatever the type; longer data leave it unchanged.
TEST_P(StoredValueRead, LoadsByTheReadRules)
{
    SetValue("IPMode", GetParam().type, GetParam().data);
    SetValue("Sleep", GetParam().type, GetParam().data);
    const Settings loaded = Load();
    EXPECT_EQ(loaded.IPMode, GetParam().ipMode);
    EXPECT_EQ(loaded.Sleep, GetParam().sleep);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StoredValueRead,
    ::testing::Values(ReadCase{"Sz", REG_SZ, Sz("LAN"), "LAN", 0x004e414c},
                      ReadCase{"SzWithoutNul", REG_SZ, "LAN", "LAN", static_cast<std::int32_t>(0xff4e414c)},
                      ReadCase{"SzUpToFirstNul", REG_SZ, std::string("LA\0N\0", 5), "LA", -1},
                      ReadCase{"EmptySz", REG_SZ, "", "", -1},
                      ReadCase{"ExpandSzIgnored", REG_EXPAND_SZ, Sz("LAN"), "WAN", 0x004e414c},
                      ReadCase{"MultiSzIgnored", REG_MULTI_SZ, Sz("LAN") + '\0', "WAN", -1},
                      ReadCase{"Dword", REG_DWORD, Dword(60000), "WAN", 60000},
                      ReadCase{"BinaryOfFourBytes", REG_BINARY, Dword(30000), "WAN", 30000},
                      ReadCase{"TooLongForFourBytes", 11 /* REG_QWORD */, Dword(5) + Dword(0), "WAN", -1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SettingsStoreTest, StoreCarriedToAnotherUserLoadsWithoutThePassword)
{
    Settings saved = Changed();
    LoadSaveSettings(saved, true);
    const std::string dataHome = m_home.DataHome();
    m_home.UseDataHome(m_home.Root() + "/other-user");

    Settings expected = Changed();
    expected.Password.clear();
    const std::optional<Stored> sealed = Value("Software\\Tolvarin", "Pelio");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(Load(), expected);
    EXPECT_EQ(Value("Software\\Tolvarin", "Pelio"), sealed); // kept for its container

    // The container put back: the password comes back with it.
    m_home.UseDataHome(dataHome);
    EXPECT_EQ(Load(), Changed());

    // Carried again, the next save of the password makes a key of this user's, and the password
    // comes back from then on.
    m_home.UseDataHome(m_home.Root() + "/other-user");
    LoadSaveSettings(saved, true);
    EXPECT_NE(Value("Software\\Tolvarin", "Pelio"), sealed);
    EXPECT_EQ(Load(), Changed());
}

// Without its key container the stored password cannot be read: it counts as not read, so a save
// of the other settings keeps its ciphertext, and only a password set anew replaces it.
TEST_F(SettingsStoreTest, StoreWithoutItsKeyContainerKeepsItsCiphertext)
{
    Settings saved = Changed();
    LoadSaveSettings(saved, true);
    const std::optional<Stored> ciphertext = Value(kKeyPath, "Password");
    ASSERT_TRUE(ciphertext);
    ASSERT_TRUE(std::filesystem::remove(m_home.ContainerFile()));

    Settings loaded;
    SettingsMask read;
    EXPECT_FALSE(LoadSettings(loaded, &read));
    EXPECT_EQ(loaded.Password, "");
    SettingsMask others;
    others.set();
    others.reset(0); // the password's row
    EXPECT_EQ(read, others);

    // The user changes the server only: the save writes it and what was read.
    Settings before = loaded;
    loaded.Server = "ftp.changed.example";
    SaveSettings(loaded, read | ChangedSettings(before, loaded));
    EXPECT_EQ(Value(kKeyPath, "Password"), ciphertext);
    EXPECT_EQ(Load().Server, "ftp.changed.example");

    before = loaded;
    loaded.Password = "new secret";
    SaveSettings(loaded, read | ChangedSettings(before, loaded));
    EXPECT_NE(Value(kKeyPath, "Password"), ciphertext);
    EXPECT_EQ(Load().Password, "new secret");
}

TEST_F(SettingsStoreTest, CorruptStoreIsKeptAsideAndDefaultsLoad)
{
    const std::string junk = "a file that is not a store\n";
    test::WriteFileBytes(m_home.RegistryFile(), junk);
    EXPECT_EQ(TakeKeptAsideStore(), "");
    EXPECT_EQ(Load(), Settings{});
    EXPECT_EQ(ReadFileBytes(m_home.RegistryFile() + ".corrupt"), junk);
    EXPECT_EQ(TakeKeptAsideStore(), m_home.RegistryFile() + ".corrupt"); // once
    EXPECT_EQ(TakeKeptAsideStore(), "");

    Settings saved = Changed();
    LoadSaveSettings(saved, true);
    EXPECT_EQ(Load(), Changed());
}

TEST_F(SettingsStoreTest, FilesAreTheOwnersOnly)
{
    Settings saved = Changed();
    LoadSaveSettings(saved, true);
    EXPECT_EQ(ModeOf(m_home.RegistryFile()), 0600);
    EXPECT_EQ(ModeOf(m_home.ConfigHome() + "/Tolvarin"), 0700);
    EXPECT_EQ(ModeOf(m_home.ContainerFile()), 0600);
    EXPECT_EQ(ModeOf(m_home.KeysFolder()), 0700);
    EXPECT_EQ(ModeOf(m_home.DataHome() + "/Tolvarin"), 0700);
}

TEST_F(SettingsStoreTest, NoFileWrittenHoldsThePasswordInClear)
{
    Settings saved = Changed();
    saved.Password = "Clear-Text-Marker-7f3a";
    LoadSaveSettings(saved, true);
    Load();
    LoadSaveSettings(saved, true);

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.Root())) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        EXPECT_EQ(ReadFileBytes(entry.path().string()).find(saved.Password), std::string::npos) << entry.path();
    }
    EXPECT_GE(files, 2u); // the store and the container at least
}

// SQLite counts the write transactions in the file header (offset 24, big-endian).
std::uint32_t ChangeCounter(const std::string& file)
{
    const std::string header = ReadFileBytes(file).substr(0, 28);
    std::uint32_t counter = 0;
    for (std::size_t i = 24; i < header.size(); ++i)
        counter = counter << 8 | static_cast<unsigned char>(header[i]);
    return counter;
}

TEST_F(SettingsStoreTest, SaveIsOneTransactionAndLoadWritesNothing)
{
    Settings first;
    LoadSaveSettings(first, true);
    const std::uint32_t before = ChangeCounter(m_home.RegistryFile());
    Settings second = Changed();
    LoadSaveSettings(second, true);
    EXPECT_EQ(ChangeCounter(m_home.RegistryFile()), before + 1);
    Load();
    EXPECT_EQ(ChangeCounter(m_home.RegistryFile()), before + 1);
}

// A short wait for a busy store, for the tests that must see it run out.
class ShortBusyWait
{
public:
    ShortBusyWait() { RegSetBusyTimeout(std::chrono::milliseconds(300)); }
    ~ShortBusyWait() { RegSetBusyTimeout(std::chrono::seconds(10)); }
};

// Another tool keeps the store locked past the wait: the save is skipped as a whole, never made
// value by value once the lock goes.
TEST_F(SettingsStoreTest, SaveThatCannotBeginWritesNothing)
{
    Settings first;
    LoadSaveSettings(first, true);
    const std::uint32_t before = ChangeCounter(m_home.RegistryFile());

    ShortBusyWait shortWait;
    StoreLock other(m_home.RegistryFile());
    ASSERT_TRUE(other.Held());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // well past the wait
        other.Release();
    });
    Settings second = Changed();
    LoadSaveSettings(second, true);
    releaser.join();

    EXPECT_EQ(ChangeCounter(m_home.RegistryFile()), before);
    EXPECT_EQ(Load(), Settings{});
}

TEST_F(SettingsStoreTest, LoadWaitsWhileAnotherToolHoldsTheStore)
{
    Settings saved = Changed();
    LoadSaveSettings(saved, true);
    StoreLock other(m_home.RegistryFile());
    ASSERT_TRUE(other.Held());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3)); // longer than a moment, well within 10 s
        other.Release();
    });
    Settings loaded;
    SettingsMask read;
    EXPECT_TRUE(LoadSettings(loaded, &read));
    releaser.join();
    EXPECT_TRUE(read.all());
    EXPECT_EQ(loaded, Changed());
}

// The load gives up on a store locked past its wait: nothing counts as read, and a save of the
// settings changed since then leaves every other stored value as the user left it.
TEST_F(SettingsStoreTest, SettingsNotReadAreNeverOverwritten)
{
    Settings saved = Changed();
    LoadSaveSettings(saved, true);
    Settings loaded;
    SettingsMask read;
    read.set();
    {
        ShortBusyWait shortWait;
        StoreLock other(m_home.RegistryFile());
        ASSERT_TRUE(other.Held());
        EXPECT_FALSE(LoadSettings(loaded, &read));
    }
    EXPECT_TRUE(read.none());
    EXPECT_EQ(loaded, Settings{});

    Settings edited = loaded;
    edited.Server = "ftp.changed.example";
    edited.ExitOpen = 1;
    const SettingsMask changed = ChangedSettings(loaded, edited);
    EXPECT_EQ(changed.count(), 2u);
    SaveSettings(edited, read | changed);
    Settings expected = Changed();
    expected.Server = "ftp.changed.example";
    EXPECT_EQ(Load(), expected);

    SaveSettings(Settings{}, SettingsMask()); // nothing marked: nothing written
    EXPECT_EQ(Load(), expected);
}

} // namespace
} // namespace pelio
