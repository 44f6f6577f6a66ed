#include "crypt/PasswordCrypt.h"

#include "tests/support/FreshHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace pelio {
namespace {

using test::FreshHome;
using test::ModeOf;
using test::ReadFileBytes;
using test::WriteFileBytes;

// The part after the last backslash is the name of the value and the part before it is the key
// that holds it, so StoredKey and StoreKey use "Software\\Tolvarin" with the value "Pelio".
constexpr const char* kKeyPath = "Software\\Tolvarin\\Pelio";

struct StoredValue
{
    DWORD type = 0;
    std::vector<BYTE> data;
};

class PasswordCryptTest : public ::testing::Test
{
protected:
    bool OpenCrypt(CPasswordCrypt& crypt) { return crypt.Open(HKEY_CURRENT_USER, kKeyPath, "Pelio"); }

    // The stored password key, value "Pelio" under Software\Tolvarin.
    std::optional<StoredValue> StoredKey()
    {
        RegKey key;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tolvarin", key) != ERROR_SUCCESS)
            return std::nullopt;
        StoredValue value;
        DWORD size = 0;
        // The first query has no buffer and gives only the type and the size; the second fills the
        // buffer sized from it.
        if (RegQueryValueEx(key.get(), "Pelio", &value.type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        value.data.resize(size);
        RegQueryValueEx(key.get(), "Pelio", nullptr, value.data.data(), &size);
        return value;
    }

    // A failed ASSERT leaves only this helper, not the test that called it.
    void StoreKey(DWORD type, const std::vector<BYTE>& data)
    {
        RegKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tolvarin", key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key.get(), "Pelio", type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    }

    std::string EncryptWithNewObject(const std::string& password, UnopenableKey unopenable = UnopenableKey::Keep)
    {
        CPasswordCrypt crypt;
        EXPECT_TRUE(crypt.Open(HKEY_CURRENT_USER, kKeyPath, "Pelio", unopenable));
        std::string text;
        EXPECT_TRUE(crypt.Encrypt(text, password));
        return text;
    }

    FreshHome m_home;
};

TEST_F(PasswordCryptTest, FirstOpenMakesContainerKeyPairAndStoredKey)
{
    CPasswordCrypt crypt;
    ASSERT_TRUE(OpenCrypt(crypt));

    EXPECT_EQ(std::filesystem::file_size(m_home.ContainerFile()), 64u);
    EXPECT_EQ(ModeOf(m_home.ContainerFile()), 0600);
    EXPECT_EQ(ModeOf(m_home.KeysFolder()), 0700);
    EXPECT_EQ(ModeOf(m_home.DataHome() + "/Tolvarin"), 0700);
    const auto stored = StoredKey();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, REG_BINARY);
    EXPECT_EQ(stored->data.size(), 80u); // a sealed 32-byte key
}

// loaded differs from password where the password holds a NUL, since decrypting gives only the
// part before it.
struct PasswordCase
{
    const char* name;
    std::string password;
    std::string loaded;
};

void PrintTo(const PasswordCase& item, std::ostream* out)
{
    *out << item.name;
}

class PasswordRoundTrip : public PasswordCryptTest, public ::testing::WithParamInterface<PasswordCase>
{};

// The text is made by one object and read by another, as a save and the next load do.
TEST_P(PasswordRoundTrip, TextFromOneOpenDecryptsInTheNext)
{
    const std::string text = EncryptWithNewObject(GetParam().password);
    // This holds for the empty password too: its text is not empty, so it can be told from a text
    // that is missing, which Decrypt refuses.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n"),
              std::string::npos);

    CPasswordCrypt crypt;
    ASSERT_TRUE(OpenCrypt(crypt));
    // Starting from a non-empty value shows that decrypting the empty password really clears the
    // string.
    std::string password = "stale";
    ASSERT_TRUE(crypt.Decrypt(password, text));
    EXPECT_EQ(password, GetParam().loaded);
}

// The last row passes the length 5 because a string built from the literal alone would already
// stop at the NUL and the case would test nothing.
INSTANTIATE_TEST_SUITE_P(Passwords, PasswordRoundTrip,
                         ::testing::Values(PasswordCase{"Empty", "", ""}, PasswordCase{"Ascii", "secret", "secret"},
                                           PasswordCase{"Japanese", "パスワード", "パスワード"},
                                           PasswordCase{"Long", std::string(200, 'x'), std::string(200, 'x')},
                                           PasswordCase{"UpToFirstNul", std::string("ab\0cd", 5), "ab"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PasswordCryptTest, EachEncryptionUsesAFreshNonce)
{
    CPasswordCrypt crypt;
    ASSERT_TRUE(OpenCrypt(crypt));
    std::string first, second;
    ASSERT_TRUE(crypt.Encrypt(first, "same"));
    ASSERT_TRUE(crypt.Encrypt(second, "same"));
    EXPECT_NE(first, second);
}

TEST_F(PasswordCryptTest, LineEndsAndStrayCharactersInTheTextAreSkipped)
{
    // Even without the bytes that encryption adds, 70 bytes make 96 Base64 characters, which is
    // past the 76 of one line.
    const std::string password(70, 'p'); // long enough for a line end in the text
    std::string text = EncryptWithNewObject(password);
    ASSERT_NE(text.find("\r\n"), std::string::npos);
    // The '=' lands in the middle of the text, so a decoder that took it for the end would lose
    // the rest.
    text.insert(10, " *\t=");
    text.insert(0, "\r\n~");
    text += "==\r\n";

    CPasswordCrypt crypt;
    ASSERT_TRUE(OpenCrypt(crypt));
    std::string loaded;
    ASSERT_TRUE(crypt.Decrypt(loaded, text));
    EXPECT_EQ(loaded, password);
}

TEST_F(PasswordCryptTest, DamagedTextFailsAndLeavesThePassword)
{
    const std::string text = EncryptWithNewObject("secret");
    std::string flipped = text;
    // The replacement always differs from the character it replaces, so the decoded bytes change
    // as well.
    flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
    CPasswordCrypt crypt;
    ASSERT_TRUE(OpenCrypt(crypt));
    // Besides the changed character: a text cut short, an empty one, and one without a single
    // Base64 character, which decodes to nothing.
    for (const std::string& damaged : {flipped, text.substr(0, text.size() - 8), std::string(), std::string("***")}) {
        std::string password = "keep";
        EXPECT_FALSE(crypt.Decrypt(password, damaged)) << damaged;
        EXPECT_EQ(password, "keep");
    }
}

// Stored keys that count as missing: a new key is made and stored in their place.
TEST_F(PasswordCryptTest, OversizedOrMistypedStoredKeyIsReplaced)
{
    // 513 bytes is one more than the largest stored key that is read; the next test shows that 512
    // still is. The second value has the size of a real key, so only its type rules it out.
    const StoredValue unusable[] = {{REG_BINARY, std::vector<BYTE>(513, 1)}, {REG_SZ, std::vector<BYTE>(80, 'a')}};
    for (const StoredValue& value : unusable) {
        StoreKey(value.type, value.data);
        const std::string text = EncryptWithNewObject("secret");
        const auto stored = StoredKey();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->type, REG_BINARY);
        EXPECT_EQ(stored->data.size(), 80u);

        CPasswordCrypt crypt;
        ASSERT_TRUE(OpenCrypt(crypt));
        std::string password;
        EXPECT_TRUE(crypt.Decrypt(password, text));
        EXPECT_EQ(password, "secret");
    }
}

// Stored keys that are read but do not open: kept as they are, Open fails (again and again), and
// only an Open for a new password replaces them.
TEST_F(PasswordCryptTest, StoredKeyThatDoesNotImportIsKeptUntilANewPasswordReplacesIt)
{
    for (std::size_t size : {80u, 512u}) {
        SCOPED_TRACE(size);
        const std::vector<BYTE> stored(size, 7);
        StoreKey(REG_BINARY, stored);
        for (int attempt = 0; attempt < 2; ++attempt) {
            CPasswordCrypt crypt;
            EXPECT_FALSE(OpenCrypt(crypt));
            ASSERT_TRUE(StoredKey());
            EXPECT_EQ(StoredKey()->data, stored);
            std::string text = "unchanged";
            EXPECT_FALSE(crypt.Encrypt(text, "secret"));
            EXPECT_EQ(text, "unchanged");
        }
        CPasswordCrypt crypt;
        ASSERT_TRUE(crypt.Open(HKEY_CURRENT_USER, kKeyPath, "Pelio", UnopenableKey::Replace));
        ASSERT_TRUE(StoredKey());
        EXPECT_NE(StoredKey()->data, stored);
        EXPECT_FALSE(EncryptWithNewObject("secret").empty()); // and it opens from now on
    }
}

// The store carried to another machine without its key container: the stored key is kept, so the
// container put back opens the password again; a new password set there replaces the key.
TEST_F(PasswordCryptTest, StoredKeyCarriedToAnotherUserIsKeptForItsContainer)
{
    const std::string text = EncryptWithNewObject("secret");
    const std::optional<StoredValue> sealed = StoredKey();
    ASSERT_TRUE(sealed);
    const std::string home = m_home.DataHome();
    m_home.UseDataHome(m_home.Root() + "/other-user");
    {
        CPasswordCrypt crypt;
        EXPECT_FALSE(OpenCrypt(crypt));
        ASSERT_TRUE(StoredKey());
        EXPECT_EQ(StoredKey()->data, sealed->data);
        std::string password;
        EXPECT_FALSE(crypt.Decrypt(password, text));
    }
    m_home.UseDataHome(home); // the container is back
    {
        CPasswordCrypt crypt;
        ASSERT_TRUE(OpenCrypt(crypt));
        std::string password;
        EXPECT_TRUE(crypt.Decrypt(password, text));
        EXPECT_EQ(password, "secret");
    }
    // A new password set on the other machine goes under a new key, under which the old text
    // means nothing.
    m_home.UseDataHome(m_home.Root() + "/other-user");
    CPasswordCrypt crypt;
    ASSERT_TRUE(crypt.Open(HKEY_CURRENT_USER, kKeyPath, "Pelio", UnopenableKey::Replace));
    std::string password;
    EXPECT_FALSE(crypt.Decrypt(password, text));
}

// A container that is not a valid key set is deleted and made afresh; a link in its place is
// removed, never written through.
TEST_F(PasswordCryptTest, DamagedContainerIsMadeAfresh)
{
    const std::string outside = m_home.Root() + "/outside";
    WriteFileBytes(outside, "not a key");
    const std::function<void()> damage[] = {
        [&] { WriteFileBytes(m_home.ContainerFile(), "short"); },
        [&] { WriteFileBytes(m_home.ContainerFile(), std::string(64, 'k')); }, // a pair that does not match
        [&] { std::filesystem::create_directory(m_home.ContainerFile()); },
        [&] { std::filesystem::create_symlink(outside, m_home.ContainerFile()); },
    };
    for (std::size_t i = 0; i < std::size(damage); ++i) {
        EncryptWithNewObject("secret");
        std::filesystem::remove(m_home.ContainerFile());
        damage[i]();

        CPasswordCrypt crypt;
        EXPECT_FALSE(OpenCrypt(crypt)) << i; // the old stored key does not open in the new container
        EXPECT_TRUE(EncryptWithNewObject("secret", UnopenableKey::Replace).size() > 0) << i;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(m_home.ContainerFile()))) << i;
        EXPECT_EQ(std::filesystem::file_size(m_home.ContainerFile()), 64u) << i;
        EXPECT_EQ(ModeOf(m_home.ContainerFile()), 0600) << i;
    }
    EXPECT_EQ(ReadFileBytes(outside), "not a key");
}

TEST_F(PasswordCryptTest, LinkedKeysFolderIsNeverFollowed)
{
    const std::string outside = m_home.Root() + "/outside";
    std::filesystem::create_directories(outside);
    // The parent must exist before the link can be made, and it is a real folder, so the link at
    // the last step is what makes Open fail.
    std::filesystem::create_directories(m_home.DataHome() + "/Tolvarin");
    std::filesystem::create_directory_symlink(outside, m_home.KeysFolder());

    CPasswordCrypt crypt;
    EXPECT_FALSE(OpenCrypt(crypt));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    std::string text = "unchanged";
    EXPECT_FALSE(crypt.Encrypt(text, "secret"));
    EXPECT_EQ(text, "unchanged");
    std::string password = "unchanged";
    // "AAAA" is valid Base64, so the text does decode; the refusal does not come from stray
    // characters.
    EXPECT_FALSE(crypt.Decrypt(password, "AAAA"));
    EXPECT_EQ(password, "unchanged");
}

TEST_F(PasswordCryptTest, KeyPathWithoutBackslashFails)
{
    CPasswordCrypt crypt;
    EXPECT_FALSE(crypt.Open(HKEY_CURRENT_USER, "Pelio", "Pelio"));
}

// Another program holds the store's write lock: the new key cannot be stored, Open fails, and yet
// this object encrypts with it.
TEST_F(PasswordCryptTest, NewKeyThatCannotBeStoredStillEncrypts)
{
    {
        // Making the parent key first creates the registry file and leaves the value as the only
        // thing still to be written. The block closes the handle before the lock is taken.
        RegKey parent;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tolvarin", parent), ERROR_SUCCESS);
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_home.RegistryFile().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    CPasswordCrypt crypt;
    // Here a false result does not mean the object is without a key, unlike after a stored key
    // that fails to import. Its texts can be read only while it lives, as no later object can load
    // that key.
    EXPECT_FALSE(OpenCrypt(crypt));
    std::string text;
    EXPECT_TRUE(crypt.Encrypt(text, "secret"));
    std::string password;
    EXPECT_TRUE(crypt.Decrypt(password, text));
    EXPECT_EQ(password, "secret");

    // The lock is given up before the store is read again, so the missing value means that the key
    // was never written, not that the read was blocked.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(StoredKey());
}

} // namespace
} // namespace pelio
