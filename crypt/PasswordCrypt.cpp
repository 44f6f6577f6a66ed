/*
 * Keeps a password as Base64 ciphertext under a symmetric key that itself lies wrapped in the
 * registry. Open() comes before Encrypt() and Decrypt(): it fills m_hProv and then m_hKey, which
 * both of them work with. The container's exchange key pair wraps and unwraps the stored key, so
 * the registry value and the container are of use only together. Clear text is worked on in
 * buffers that are wiped when they leave scope.
 */
#include "crypt/PasswordCrypt.h"

#include "crypt/Base64.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace pelio {

namespace {

constexpr DWORD kBlobBufferSize = 512; // a stored key longer than this counts as missing

// A byte buffer that is wiped when it goes: it holds the password in clear.
struct WipedBuffer
{
    std::vector<BYTE> bytes;
    // Wipes size() bytes, not the capacity, so a buffer must not be shrunk while it holds clear
    // text. sodium_memzero is not optimised away, as a plain memset before a free may be.
    ~WipedBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

} // namespace

CPasswordCrypt::~CPasswordCrypt()
{
    m_strContainer.clear();
    m_strKeyPath.clear();
    m_hRootKey = nullptr;
    // The key goes before the provider context it was made in.
    CryptDestroyKey(m_hKey);
    CryptReleaseContext(m_hProv);
}

bool CPasswordCrypt::Open(HKEY rootKey, const std::string& keyPath, const std::string& container,
                          UnopenableKey unopenable)
{
    m_hRootKey = rootKey;
    m_strKeyPath = keyPath;
    m_strContainer = container;
    if (!AcquireProvider())
        return false;

    // The last backslash parts key from value: "Software\App\Key" gives the parent "Software\App"
    // and the value "Key".
    const std::size_t split = m_strKeyPath.rfind('\\');
    if (split == std::string::npos)
        return false;
    const std::string parentPath = m_strKeyPath.substr(0, split);
    const std::string valueName = m_strKeyPath.substr(split + 1);
    RegKey parent;
    if (RegCreateKeyEx(m_hRootKey, parentPath, parent) != ERROR_SUCCESS)
        return false;

    BYTE blob[kBlobBufferSize];
    DWORD type = 0;
    DWORD size = sizeof blob;
    // `Keep` protects only a binary value that was read but does not import. A missing value, one
    // of another type or one too long for the buffer goes on to CreatePasswordKey(), which writes
    // over it.
    if (RegQueryValueEx(parent.get(), valueName, &type, blob, &size) == ERROR_SUCCESS && type == REG_BINARY) {
        if (ImportPasswordKey({blob, size}))
            return true;
        // Another container's key: the password under it comes back with that container.
        if (unopenable == UnopenableKey::Keep)
            return false;
    }
    return CreatePasswordKey(parent.get(), valueName);
}

bool CPasswordCrypt::AcquireProvider()
{
    const DWORD error = CryptAcquireContext(m_hProv, m_strContainer, 0);
    if (error == KEYSTORE_OK)
        return true;
    // Only a missing or unusable key set leads on to the steps below. They may delete the
    // container with its exchange pair, so another error must leave it alone.
    if (error != NTE_BAD_KEYSET)
        return false;
    if (CryptAcquireContext(m_hProv, m_strContainer, CRYPT_NEWKEYSET) == KEYSTORE_OK)
        return true;
    // A damaged container: remove it and start a new one.
    HCRYPTPROV none;
    CryptAcquireContext(none, m_strContainer, CRYPT_DELETEKEYSET);
    return CryptAcquireContext(m_hProv, m_strContainer, CRYPT_NEWKEYSET) == KEYSTORE_OK;
}

bool CPasswordCrypt::ImportPasswordKey(std::span<const BYTE> blob)
{
    return CryptImportKey(m_hProv, blob.data(), static_cast<DWORD>(blob.size()), m_hKey) == KEYSTORE_OK;
}

bool CPasswordCrypt::CreatePasswordKey(HKEY parent, const std::string& valueName)
{
    HCRYPTKEY exchangeKey;
    // A container just made has no exchange pair yet; it gets one here, before there is a key to
    // wrap.
    DWORD error = CryptGetUserKey(m_hProv, AT_KEYEXCHANGE, exchangeKey);
    if (error == NTE_NO_KEY)
        error = CryptGenKey(m_hProv, AT_KEYEXCHANGE, 0, exchangeKey);
    if (error != KEYSTORE_OK)
        return false;
    // Without CRYPT_EXPORTABLE the key could not leave the provider, and ExportPasswordKey() would
    // fail.
    if (CryptGenKey(m_hProv, CALG_SECRETBOX, CRYPT_EXPORTABLE, m_hKey) != KEYSTORE_OK)
        return false;
    const bool stored = ExportPasswordKey(parent, valueName, exchangeKey);
    CryptDestroyKey(exchangeKey);
    return stored;
}

bool CPasswordCrypt::ExportPasswordKey(HKEY parent, const std::string& valueName, const HCRYPTKEY& exchangeKey)
{
    // The first call, without a buffer, only asks for the size; the second fills the blob.
    DWORD size = 0;
    if (CryptExportKey(m_hKey, exchangeKey, SIMPLEBLOB, nullptr, &size) != KEYSTORE_OK)
        return false;
    std::vector<BYTE> blob(size);
    if (CryptExportKey(m_hKey, exchangeKey, SIMPLEBLOB, blob.data(), &size) != KEYSTORE_OK)
        return false;
    // A blob over kBlobBufferSize would be stored but not read back by the next Open().
    return RegSetValueEx(parent, valueName, REG_BINARY, blob.data(), size) == ERROR_SUCCESS;
}

bool CPasswordCrypt::Encrypt(std::string& text, const std::string& password)
{
    // The buffers are never grown in place: a reallocation would free a copy of the password unwiped.
    WipedBuffer buffer;
    // Room for the NUL too, so that neither assign() nor push_back() reallocates.
    buffer.bytes.reserve(password.size() + 1);
    buffer.bytes.assign(password.begin(), password.end());
    buffer.bytes.push_back(0);
    const auto inputLength = static_cast<DWORD>(buffer.bytes.size());
    DWORD length = inputLength;
    DWORD error = CryptEncrypt(m_hKey, buffer.bytes.data(), &length, inputLength);
    // The test for a larger length keeps the copy below inside the new buffer.
    if (error == KEYSTORE_MORE_DATA && length > inputLength) {
        WipedBuffer grown;
        grown.bytes.resize(length);
        std::copy(buffer.bytes.begin(), buffer.bytes.end(), grown.bytes.begin());
        std::swap(buffer.bytes, grown.bytes); // grown now wipes the first buffer
        // `length` goes in as the plaintext's size and comes out as the ciphertext's. "abc" goes
        // in as 4 bytes, while the last argument tells the room there is.
        length = inputLength;
        error = CryptEncrypt(m_hKey, buffer.bytes.data(), &length, static_cast<DWORD>(buffer.bytes.size()));
    }
    if (error != KEYSTORE_OK)
        return false;
    text = Base64Encode(std::span<const BYTE>(buffer.bytes.data(), length));
    return true;
}

bool CPasswordCrypt::Decrypt(std::string& password, const std::string& text)
{
    WipedBuffer buffer;
    buffer.bytes = Base64Decode(text);
    // Decryption works in place and sets `length` to the plaintext's size; the vector keeps its
    // full size, so all of it is wiped.
    auto length = static_cast<DWORD>(buffer.bytes.size());
    if (CryptDecrypt(m_hKey, buffer.bytes.data(), &length) != KEYSTORE_OK)
        return false;
    // Encrypt() put a NUL at the end; without one the search stops at `length`.
    const auto end = std::find(buffer.bytes.begin(), buffer.bytes.begin() + length, BYTE{0});
    // The pointer form copies straight into password; the iterator form goes through a temporary.
    password.assign(reinterpret_cast<const char*>(buffer.bytes.data()),
                    static_cast<std::size_t>(end - buffer.bytes.begin()));
    return true;
}

} // namespace pelio
