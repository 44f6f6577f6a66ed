// The key container and keys, a stand-in for the CryptoAPI calls the password protection makes.
//
// A container is the file $XDG_DATA_HOME/Tolvarin/keys/<name> (~/.local/share when the variable is
// unset, empty or relative), 0600 in 0700 folders. It is empty until its exchange key pair is made,
// then it holds exactly 64 bytes: the crypto_box public key followed by the secret key. Tolvarin,
// keys and the container itself are never followed through a symbolic link.
//
// Keys: the exchange key pair (AT_KEYEXCHANGE, never exported) and password keys
// (CALG_SECRETBOX, random crypto_secretbox keys). A password key's SIMPLEBLOB is crypto_box_seal of
// the key under the container's public key, so only the same container imports it. Its ciphertext
// is a fresh 24-byte nonce followed by the crypto_secretbox_easy output.
//
// Every function returns 0 or an NTE_ / ERROR_ code and throws nothing; handles are owning
// (std::unique_ptr), null meaning none. Key material is wiped when its handle goes. Any thread; a
// handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace pelio {

using DWORD = std::uint32_t;
using BYTE = std::uint8_t;

constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
constexpr DWORD CRYPT_EXPORTABLE = 0x1;

constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD CALG_SECRETBOX = 0x6611; // the password key algorithm of this store
constexpr DWORD SIMPLEBLOB = 0x1;

constexpr DWORD KEYSTORE_OK = 0;
constexpr DWORD KEYSTORE_INVALID_PARAMETER = 87; // ERROR_INVALID_PARAMETER
constexpr DWORD KEYSTORE_MORE_DATA = 234;        // ERROR_MORE_DATA
constexpr DWORD NTE_BAD_UID = 0x80090001;        // no such handle
constexpr DWORD NTE_BAD_DATA = 0x80090005;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_NO_KEY = 0x8009000D;
constexpr DWORD NTE_EXISTS = 0x8009000F;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_BAD_KEYSET_PARAM = 0x8009001F;
constexpr DWORD NTE_FAIL = 0x80090020;

class CryptProvider;
class CryptKey;
struct CryptProviderDeleter
{
    void operator()(CryptProvider* provider) const;
};
struct CryptKeyDeleter
{
    void operator()(CryptKey* key) const;
};
using HCRYPTPROV = std::unique_ptr<CryptProvider, CryptProviderDeleter>;
using HCRYPTKEY = std::unique_ptr<CryptKey, CryptKeyDeleter>;

// Flags 0: a context on the existing container; NTE_BAD_KEYSET when there is none or it is not a
// valid container (a link, another kind of file, a damaged pair). CRYPT_NEWKEYSET: creates the empty
// container and its folders and gives a context; NTE_EXISTS when the name is taken.
// CRYPT_DELETEKEYSET: removes the container (a link in its place is removed, not followed) and
// gives no context. Names that are empty, ".", ".." or contain '/' give NTE_BAD_KEYSET_PARAM.
DWORD CryptAcquireContext(HCRYPTPROV& provider, std::string_view container, DWORD flags);
void CryptReleaseContext(HCRYPTPROV& provider);

// The container's exchange key pair; NTE_NO_KEY while it has none.
DWORD CryptGetUserKey(const HCRYPTPROV& provider, DWORD keySpec, HCRYPTKEY& key);

// AT_KEYEXCHANGE makes (or replaces) the container's key pair; CALG_SECRETBOX makes a new
// password key in memory, exportable when flags has CRYPT_EXPORTABLE.
DWORD CryptGenKey(const HCRYPTPROV& provider, DWORD algorithm, DWORD flags, HCRYPTKEY& key);

// A password key from its SIMPLEBLOB, unwrapped by the container's own key pair; NTE_BAD_DATA when
// it does not open there, NTE_NO_KEY when the container has no pair.
DWORD CryptImportKey(const HCRYPTPROV& provider, const BYTE* data, DWORD length, HCRYPTKEY& key);

// The SIMPLEBLOB of an exportable password key under the exchange key. With data null, *length
// receives the blob's size; a buffer shorter than that gives KEYSTORE_MORE_DATA and the size.
DWORD CryptExportKey(const HCRYPTKEY& key, const HCRYPTKEY& exchangeKey, DWORD blobType, BYTE* data, DWORD* length);

// Encrypts *dataLength bytes at data in one final step, in place. A buffer shorter than the
// ciphertext gives KEYSTORE_MORE_DATA with the needed length in *dataLength, data unchanged.
DWORD CryptEncrypt(const HCRYPTKEY& key, BYTE* data, DWORD* dataLength, DWORD bufferLength);

// Decrypts *dataLength bytes at data in place; *dataLength receives the plaintext's length.
// NTE_BAD_DATA when the text is too short or was not made with this key.
DWORD CryptDecrypt(const HCRYPTKEY& key, BYTE* data, DWORD* dataLength);

void CryptDestroyKey(HCRYPTKEY& key);

} // namespace pelio
