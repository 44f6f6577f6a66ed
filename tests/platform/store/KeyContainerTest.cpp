/*
 * Exercises the key container calls from making a container file to sealing and opening data with
 * its keys. A provider comes first, keys are made or imported through it, and a data key travels
 * between providers as a blob wrapped for the container's key pair. The tests pin the error code
 * of each refusal as well as the success path, and whether handles and buffers are left empty or
 * unchanged afterwards.
 */
#include "platform/store/KeyContainer.h"

#include "tests/support/FreshHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pelio {
namespace {

using test::FreshHome;

// GoogleTest builds a new fixture for each test, so none of them finds a container left by
// another.
class KeystoreTest : public ::testing::Test
{
protected:
    FreshHome m_home;
};

TEST_F(KeystoreTest, NewKeySetDeleteKeySetAndOpenFollowTheContainerFile)
{
    HCRYPTPROV provider;
    EXPECT_EQ(CryptAcquireContext(provider, "Pelio", 0), NTE_BAD_KEYSET);
    EXPECT_EQ(CryptAcquireContext(provider, "Pelio", CRYPT_DELETEKEYSET), NTE_BAD_KEYSET);
    ASSERT_EQ(CryptAcquireContext(provider, "Pelio", CRYPT_NEWKEYSET), KEYSTORE_OK);
    // The file is there from the start but stays empty until a key pair is made.
    EXPECT_EQ(std::filesystem::file_size(m_home.ContainerFile()), 0u);

    // A refused call leaves the handle empty, and the same handle can then be used for a plain
    // open.
    HCRYPTPROV second;
    EXPECT_EQ(CryptAcquireContext(second, "Pelio", CRYPT_NEWKEYSET), NTE_EXISTS);
    EXPECT_FALSE(second);
    EXPECT_EQ(CryptAcquireContext(second, "Pelio", 0), KEYSTORE_OK);
    EXPECT_TRUE(second);

    HCRYPTPROV none;
    // Deleting succeeds without handing out a provider, so success alone doesn't mean the handle
    // is set.
    EXPECT_EQ(CryptAcquireContext(none, "Pelio", CRYPT_DELETEKEYSET), KEYSTORE_OK);
    EXPECT_FALSE(none);
    EXPECT_FALSE(std::filesystem::exists(m_home.ContainerFile()));
}

TEST_F(KeystoreTest, NamesThatWouldLeaveTheKeysFolderAreRefused)
{
    for (const char* name : {"", ".", "..", "../Pelio", "a/b"}) {
        HCRYPTPROV provider;
        EXPECT_EQ(CryptAcquireContext(provider, name, CRYPT_NEWKEYSET), NTE_BAD_KEYSET_PARAM) << name;
    }
    // One folder above the keys folder, where "../Pelio" would have ended up.
    EXPECT_FALSE(std::filesystem::exists(m_home.DataHome() + "/Tolvarin/Pelio"));
}

TEST_F(KeystoreTest, KeyPairIsMadeOnceAndOnlyItsContainerOpensTheWrappedKey)
{
    HCRYPTPROV provider;
    ASSERT_EQ(CryptAcquireContext(provider, "Pelio", CRYPT_NEWKEYSET), KEYSTORE_OK);
    HCRYPTKEY pair;
    EXPECT_EQ(CryptGetUserKey(provider, AT_KEYEXCHANGE, pair), NTE_NO_KEY);
    ASSERT_EQ(CryptGenKey(provider, AT_KEYEXCHANGE, 0, pair), KEYSTORE_OK);
    EXPECT_EQ(std::filesystem::file_size(m_home.ContainerFile()), 64u);

    HCRYPTKEY password;
    ASSERT_EQ(CryptGenKey(provider, CALG_SECRETBOX, CRYPT_EXPORTABLE, password), KEYSTORE_OK);
    DWORD size = 0;
    // A null buffer asks only for the size. A buffer one byte short is refused as well, and
    // shortSize then holds the full size again.
    ASSERT_EQ(CryptExportKey(password, pair, SIMPLEBLOB, nullptr, &size), KEYSTORE_OK);
    std::vector<BYTE> blob(size);
    DWORD shortSize = size - 1;
    EXPECT_EQ(CryptExportKey(password, pair, SIMPLEBLOB, blob.data(), &shortSize), KEYSTORE_MORE_DATA);
    EXPECT_EQ(shortSize, size);
    ASSERT_EQ(CryptExportKey(password, pair, SIMPLEBLOB, blob.data(), &size), KEYSTORE_OK);

    // The pair itself is never exported, nor a key made without CRYPT_EXPORTABLE.
    EXPECT_EQ(CryptExportKey(pair, pair, SIMPLEBLOB, nullptr, &size), NTE_BAD_KEY);
    HCRYPTKEY fixed;
    ASSERT_EQ(CryptGenKey(provider, CALG_SECRETBOX, 0, fixed), KEYSTORE_OK);
    EXPECT_EQ(CryptExportKey(fixed, pair, SIMPLEBLOB, nullptr, &size), NTE_BAD_KEY_STATE);

    HCRYPTKEY imported;
    ASSERT_EQ(CryptImportKey(provider, blob.data(), size, imported), KEYSTORE_OK);
    BYTE data[64] = "secret";
    // Six letters and the terminating zero. Sealing adds 24 + 16 bytes, so 47 of the 64 are
    // needed.
    DWORD length = 7;
    ASSERT_EQ(CryptEncrypt(password, data, &length, sizeof data), KEYSTORE_OK);
    ASSERT_EQ(CryptDecrypt(imported, data, &length), KEYSTORE_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), std::string("secret\0", 7));

    // The same container name under another data home is another container. Without a pair the
    // import has nothing to unwrap with; with a pair of its own it fails on the data, and the key
    // that `imported` held before is gone.
    m_home.UseDataHome(m_home.Root() + "/other-user");
    HCRYPTPROV other;
    ASSERT_EQ(CryptAcquireContext(other, "Pelio", CRYPT_NEWKEYSET), KEYSTORE_OK);
    EXPECT_EQ(CryptImportKey(other, blob.data(), size, imported), NTE_NO_KEY);
    HCRYPTKEY otherPair;
    ASSERT_EQ(CryptGenKey(other, AT_KEYEXCHANGE, 0, otherPair), KEYSTORE_OK);
    EXPECT_EQ(CryptImportKey(other, blob.data(), size, imported), NTE_BAD_DATA);
    EXPECT_FALSE(imported);
}

TEST_F(KeystoreTest, EncryptAsksForRoomThenSealsAndDecryptRefusesChangedText)
{
    HCRYPTPROV provider;
    ASSERT_EQ(CryptAcquireContext(provider, "Pelio", CRYPT_NEWKEYSET), KEYSTORE_OK);
    HCRYPTKEY key;
    ASSERT_EQ(CryptGenKey(provider, CALG_SECRETBOX, 0, key), KEYSTORE_OK);

    std::vector<BYTE> data = {'p', 'w', 0};
    DWORD length = 3;
    // Three bytes of room are too few for 24 + 16 + 3 = 43, so the call reports 43 and leaves the
    // text as it was.
    ASSERT_EQ(CryptEncrypt(key, data.data(), &length, 3), KEYSTORE_MORE_DATA);
    EXPECT_EQ(length, 3u + 24 + 16); // nonce, tag, text
    EXPECT_EQ(data, (std::vector<BYTE>{'p', 'w', 0}));
    data.resize(length);
    length = 3;
    ASSERT_EQ(CryptEncrypt(key, data.data(), &length, static_cast<DWORD>(data.size())), KEYSTORE_OK);
    EXPECT_EQ(length, data.size());

    // In the 43 bytes, 0 is the first of the nonce, 24 the first of the tag and 42 the last of the
    // text; one flipped bit in any of them must be noticed.
    for (std::size_t i : {0u, 24u, 42u}) { // nonce, tag, text
        std::vector<BYTE> changed = data;
        changed[i] ^= 1;
        DWORD changedLength = length;
        EXPECT_EQ(CryptDecrypt(key, changed.data(), &changedLength), NTE_BAD_DATA) << i;
    }
    // One byte less than nonce and tag together (40), so there can't be a whole seal. The attempt
    // runs on `data` itself, and the decrypt after it shows that the refusal changed nothing.
    DWORD shortLength = 39;
    EXPECT_EQ(CryptDecrypt(key, data.data(), &shortLength), NTE_BAD_DATA);
    ASSERT_EQ(CryptDecrypt(key, data.data(), &length), KEYSTORE_OK);
    EXPECT_EQ(length, 3u);
}

} // namespace
} // namespace pelio
