/*
 * Checks the registry calls against the SQLite file that backs them. Most tests act through RegKey
 * handles and then look at the file through a second, plain SQLite connection, or change it there
 * first, as another program would. Together they pin the schema and file modes, names that ignore
 * case, sizes and error codes, transactions, waiting for a foreign writer, and what becomes of a
 * file that can't be used. Each test has its own FreshHome, so the store starts out absent.
 */
#include "platform/store/Registry.h"

#include "tests/support/FreshHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace pelio {
namespace {

using test::FreshHome;
using test::ModeOf;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Three levels deep, so creating it in an empty store also has to add the two parents.
constexpr const char* kKeyPath = "Software\\Tolvarin\\Pelio";

// The store file seen as another tool sees it.
class RawStore
{
public:
    // sqlite3_open creates a missing file on the first write, which one of the damage cases below
    // relies on to build a foreign database.
    explicit RawStore(const std::string& file) { sqlite3_open(file.c_str(), &m_db); }
    ~RawStore() { sqlite3_close(m_db); }
    bool Exec(const std::string& sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Returns the first column of each row as text, with NULL as an empty string. SQL that doesn't
    // compile gives the single row "prepare failed", so the comparison in the test fails with a
    // readable value.
    std::vector<std::string> Column(const std::string& sql)
    {
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return {"prepare failed"};
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // SQLite owns this text only until the next step or finalize, so it is copied at once.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            rows.emplace_back(text ? text : "");
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

// Gives the bytes exactly as stored, including a terminating zero if one was stored: "host\0"
// comes back with length 5. Any failure reads as "<missing>", also a value longer than the 256
// bytes here.
std::string StringValue(HKEY key, const char* name)
{
    BYTE data[256];
    DWORD size = sizeof data;
    if (RegQueryValueEx(key, name, nullptr, data, &size) != ERROR_SUCCESS)
        return "<missing>";
    return std::string(reinterpret_cast<char*>(data), size);
}

// Stores just the characters of `text` and adds no terminating zero, so "old" takes 3 bytes. It
// returns void because ASSERT_EQ needs that; a failure leaves this helper but not the calling
// test.
void SetString(HKEY key, const char* name, std::string_view text)
{
    ASSERT_EQ(
        RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size())),
        ERROR_SUCCESS);
}

class RegistryTest : public ::testing::Test
{
protected:
    FreshHome m_home;
};

TEST_F(RegistryTest, FirstUseMakesOwnerOnlyFileWithTheExactSchema)
{
    const mode_t oldMask = umask(0); // the modes must not depend on the umask
    RegKey key;
    DWORD disposition = 0;
    const LONG result = RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key, &disposition);
    // Put back before the first ASSERT, which could leave the test and let the rest of the process
    // run with umask 0.
    umask(oldMask);
    ASSERT_EQ(result, ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(ModeOf(m_home.RegistryFile()), 0600);
    EXPECT_EQ(ModeOf(m_home.ConfigHome() + "/Tolvarin"), 0700);

    RawStore raw(m_home.RegistryFile());
    // SQLite keeps each CREATE statement as it was written, so even a change of spacing in the
    // schema fails here. The table name is quoted because VALUES is an SQL keyword.
    EXPECT_EQ(raw.Column("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"CREATE TABLE keys (path TEXT PRIMARY KEY COLLATE NOCASE)",
                                        "CREATE TABLE \"values\" (key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT "
                                        "NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY "
                                        "(key, name))"}));
    EXPECT_EQ(raw.Column("SELECT path FROM keys ORDER BY path"),
              (std::vector<std::string>{"Software", "Software\\Tolvarin", "Software\\Tolvarin\\Pelio"}));

    RegKey again;
    // The same path in other letters must find the existing key, and the count stays at 3 rather
    // than growing to 6.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\tolvarin\\PELIO", again, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(raw.Column("SELECT count(*) FROM keys"), std::vector<std::string>{"3"});
}

TEST_F(RegistryTest, StoreThatOthersCouldReadIsMadeTheOwnersOnlyWhenOpened)
{
    {
        // This key goes out of scope before the modes are changed, so the open further down is the
        // one that has to tighten them.
        RegKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
        SetString(key.get(), "Server", "ftp.example.org");
    }
    // As another tool, or a copy, would leave them.
    ASSERT_EQ(chmod(m_home.RegistryFile().c_str(), 0666), 0);
    ASSERT_EQ(chmod((m_home.ConfigHome() + "/Tolvarin").c_str(), 0777), 0);

    RegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    EXPECT_EQ(StringValue(key.get(), "Server"), "ftp.example.org");
    EXPECT_EQ(ModeOf(m_home.RegistryFile()), 0600);
    EXPECT_EQ(ModeOf(m_home.ConfigHome() + "/Tolvarin"), 0700);
}

TEST_F(RegistryTest, ValuesOfAnotherToolAreReadAsStoredWhateverTheCase)
{
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    RawStore raw(m_home.RegistryFile());
    // Type 2 is REG_EXPAND_SZ and the blob is "host" with its terminating zero, hence the 5 bytes
    // below. Key path and value name are both spelled differently from what the queries use.
    ASSERT_TRUE(raw.Exec("INSERT INTO \"values\" VALUES ('software\\tolvarin\\PELIO', 'SERVER', 2, x'686f737400')"));

    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(key.get(), "Server", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(StringValue(key.get(), "server"), std::string("host\0", 5));
}

TEST_F(RegistryTest, QueryGivesSizeWithoutDataAndRefusesAShortBuffer)
{
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    const BYTE stored[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(RegSetValueEx(key.get(), "Blob", REG_BINARY, stored, sizeof stored), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(key.get(), "Blob", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 10u);

    BYTE buffer[16] = {};
    // Four bytes are too few for ten: the call fails, sets size to the 10 needed and leaves the
    // buffer as it was, with no partial copy.
    size = 4;
    EXPECT_EQ(RegQueryValueEx(key.get(), "Blob", nullptr, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buffer[0], 0);

    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueEx(key.get(), "Blob", nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_TRUE(std::equal(stored, stored + 10, buffer));
}

TEST_F(RegistryTest, SetReplacesTypeAndDataOfTheSameNameInAnyCase)
{
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    SetString(key.get(), "Sleep", std::string("60\0", 3));
    // Little-endian 0x0000EA60, that is 60000. It replaces the three-byte string "60\0", so both
    // type and size have to change.
    const BYTE number[4] = {0x60, 0xea, 0, 0};
    ASSERT_EQ(RegSetValueEx(key.get(), "SLEEP", REG_DWORD, number, 4), ERROR_SUCCESS);
    // A null pointer is fine with size 0. The value then exists and reads as "", not as
    // "<missing>".
    ASSERT_EQ(RegSetValueEx(key.get(), "Empty", REG_SZ, nullptr, 0), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueEx(key.get(), "sleep", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(StringValue(key.get(), "Empty"), "");
    RawStore raw(m_home.RegistryFile());
    // Writing "SLEEP" changed the row of "Sleep" instead of adding one, and the name kept its
    // first spelling.
    EXPECT_EQ(raw.Column("SELECT name FROM \"values\" ORDER BY name"), (std::vector<std::string>{"Empty", "Sleep"}));
}

TEST_F(RegistryTest, MissingValuesKeysAndBadPathsAreReported)
{
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key.get(), "Nothing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key.get(), "Nothing"), ERROR_FILE_NOT_FOUND);
    SetString(key.get(), "Gone", "x");
    EXPECT_EQ(RegDeleteValue(key.get(), "GONE"), ERROR_SUCCESS);
    EXPECT_EQ(StringValue(key.get(), "Gone"), "<missing>");

    RegKey other;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Elsewhere", other), ERROR_FILE_NOT_FOUND);
    // An empty path below an open key means that key itself, so this succeeds.
    EXPECT_EQ(RegOpenKeyEx(key.get(), "", other), ERROR_SUCCESS);
    // A leading, doubled or trailing backslash leaves an empty part in the path, and each of them
    // is refused instead of being tidied up.
    for (const char* path : {"\\Software", "Software\\\\Tolvarin", "Software\\"})
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path, other), ERROR_INVALID_PARAMETER) << path;
}

TEST_F(RegistryTest, TransactionCoversEveryHandleOnTheStore)
{
    RegKey key, parent;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tolvarin", parent), ERROR_SUCCESS);
    SetString(key.get(), "Server", "old");
    {
        // Goes out of scope without Commit(), so both writes are undone, also the one made through
        // `parent`, which the transaction was not given.
        RegTransaction transaction(key.get());
        SetString(key.get(), "Server", "new");
        SetString(parent.get(), "Pelio", "blob");
    }
    EXPECT_EQ(StringValue(key.get(), "Server"), "old");
    EXPECT_EQ(StringValue(parent.get(), "Pelio"), "<missing>");
    {
        RegTransaction transaction(key.get());
        SetString(key.get(), "Server", "new");
        SetString(parent.get(), "Pelio", "blob");
        EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
    }
    RawStore raw(m_home.RegistryFile());
    // Ordered by value name: "Pelio" holds "blob" and comes before "Server" with "new".
    EXPECT_EQ(raw.Column("SELECT data FROM \"values\" ORDER BY name"), (std::vector<std::string>{"blob", "new"}));
}

// Another tool is in the middle of a write: a transaction that reads before it writes, and a key
// made anew, wait for it (SQLite would refuse a read lock's upgrade at once) instead of failing.
TEST_F(RegistryTest, WritesWaitForAnotherToolsWrite)
{
    // Each writer returns true only if its write got through. They run one after the other while a
    // foreign connection holds the write lock.
    const std::function<bool()> writers[] = {
        [] {
            RegKey key;
            RegOpenKeyEx(HKEY_CURRENT_USER, kKeyPath, key);
            RegTransaction transaction(key.get());
            // The value doesn't matter here; reading first is what would leave a plain transaction
            // with a read lock that it then has to upgrade.
            StringValue(key.get(), "Server");
            // sizeof counts the terminating zero, so 4 bytes are stored, as the check at the end
            // expects.
            const BYTE text[] = "new";
            return RegSetValueEx(key.get(), "Server", REG_SZ, text, sizeof text) == ERROR_SUCCESS &&
                   transaction.Commit() == ERROR_SUCCESS;
        },
        [] {
            RegKey made;
            return RegCreateKeyEx(HKEY_CURRENT_USER, R"(Software\Tolvarin\Made)", made) == ERROR_SUCCESS;
        },
    };
    for (std::size_t i = 0; i < std::size(writers); ++i) {
        RegKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
        RawStore other(m_home.RegistryFile());
        ASSERT_TRUE(other.Exec("PRAGMA busy_timeout = 60000")); // its commit waits for our readers
        // BEGIN IMMEDIATE takes the write lock at once, before the writer starts. The number keeps
        // the paths apart ("Other0", "Other1"), since path is the primary key and the first row is
        // still there in the second round.
        ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE; INSERT INTO keys VALUES ('Other" + std::to_string(i) + "')"));
        // The commit has to come from another thread, because this one is meanwhile blocked in the
        // writer.
        std::thread finisher([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            other.Exec("COMMIT");
        });
        EXPECT_TRUE(writers[i]()) << i;
        // The thread uses `other`, which is closed at the end of this round, so it must have ended
        // by then.
        finisher.join();
    }
    RegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS);
    EXPECT_EQ(StringValue(key.get(), "Server"), std::string("new\0", 4));
    RegKey made;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, R"(Software\Tolvarin\Made)", made), ERROR_SUCCESS);
}

// Files that are not a readable store of the schema: kept aside under a new name each time.
TEST_F(RegistryTest, DamagedStoreIsKeptAsideNeverOverwritten)
{
    // Three kinds of damage: a file that isn't a database at all, a sound database whose "values"
    // table has other columns, and one that has a proper header but garbage after it.
    const std::function<void(const std::string&)> damage[] = {
        [](const std::string& file) { WriteFileBytes(file, "not a database, but someone's data\n"); },
        [](const std::string& file) {
            RawStore raw(file);
            raw.Exec(R"(CREATE TABLE "values" (k TEXT, v TEXT); INSERT INTO "values" VALUES ('a', 'b'))");
        },
        [](const std::string& file) {
            // The header is 16 bytes of magic and 84 more, 100 in all. Byte 16 is the high byte of
            // the page size, so 0x10 gives 0x1000 = 4096, and the ones at 18 and 19 are the write
            // and read format versions. The file thus passes a look at its start and fails only
            // when its pages are read.
            std::string header = std::string("SQLite format 3\0", 16) + std::string(84, '\0');
            header[16] = 0x10; // page size 4096
            header[18] = header[19] = 1;
            WriteFileBytes(file, header + std::string(8000, '\x5a'));
        },
    };
    std::vector<std::string> keptAside;
    for (std::size_t i = 0; i < std::size(damage); ++i) {
        // In the first round nothing has made the folder yet, and the damage is written straight
        // into it.
        std::filesystem::create_directories(m_home.ConfigHome() + "/Tolvarin");
        // Removes the fresh store left by the round before; otherwise the second kind of damage
        // would meet a valid store in which "values" already exists.
        std::filesystem::remove(m_home.RegistryFile());
        damage[i](m_home.RegistryFile());
        // Taken before the registry touches the file, to compare with the kept copy at the end.
        keptAside.push_back(ReadFileBytes(m_home.RegistryFile()));

        RegKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS) << i;
        SetString(key.get(), "Server", "fresh");
        EXPECT_EQ(StringValue(key.get(), "Server"), "fresh");
        // The names run ".corrupt", ".corrupt.1", ".corrupt.2", as each earlier one is taken.
        // Asking hands the name over once, so the second call gives an empty string.
        EXPECT_EQ(RegTakeKeptAside(), m_home.RegistryFile() + ".corrupt" + (i == 0 ? "" : "." + std::to_string(i)));
        EXPECT_EQ(RegTakeKeptAside(), "");
    }
    // Compared only after all rounds, so a later copy that overwrote an earlier one would show.
    EXPECT_EQ(ReadFileBytes(m_home.RegistryFile() + ".corrupt"), keptAside[0]);
    EXPECT_EQ(ReadFileBytes(m_home.RegistryFile() + ".corrupt.1"), keptAside[1]);
    EXPECT_EQ(ReadFileBytes(m_home.RegistryFile() + ".corrupt.2"), keptAside[2]);
}

// The XDG rules accept only absolute paths, so an empty or relative XDG_CONFIG_HOME counts as
// unset and $HOME/.config is used.
TEST_F(RegistryTest, RelativeOrEmptyConfigHomeFallsBackToHome)
{
    const char* oldHome = std::getenv("HOME");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    // Points HOME at the test's own folder, so that the fallback doesn't write into the real
    // user's settings.
    setenv("HOME", m_home.Root().c_str(), 1);
    for (const char* config : {"", "relative/config"}) {
        setenv("XDG_CONFIG_HOME", config, 1);
        RegKey key;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key), ERROR_SUCCESS) << config;
        EXPECT_TRUE(std::filesystem::exists(m_home.Root() + "/.config/Tolvarin/registry.sqlite")) << config;
    }
    // Nothing may have been made relative to the current directory either.
    EXPECT_FALSE(std::filesystem::exists("relative"));
    setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
} // namespace pelio
