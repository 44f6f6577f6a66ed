// Protection of the stored FTP password with a per-user password key.
//
// Used only by LoadSaveSettings (app/SettingsStore.h), on the main window's thread, for the length
// of one call: construct, Open, then Encrypt or Decrypt; every load and save makes its own object.
// The password key lives in the registry as REG_BINARY value <last part of the key path> under the
// parent key, wrapped under the exchange key pair of the key container (platform/store/KeyContainer.h).
// Nothing is logged or shown; each operation reports only true or false.
#pragma once

#include "platform/store/KeyContainer.h"
#include "platform/store/Registry.h"

#include <span>
#include <string>

namespace pelio {

// What Open() does with a stored password key that does not open here (its key container is
// missing or another's: the store was carried to another machine).
enum class UnopenableKey
{
    Keep,   // leave it as it is, so that the container put back opens it again
    Replace // make a new one in its place: a new password is about to be stored under it
};

class CPasswordCrypt
{
public:
    CPasswordCrypt() = default;
    ~CPasswordCrypt();
    CPasswordCrypt(const CPasswordCrypt&) = delete;
    CPasswordCrypt& operator=(const CPasswordCrypt&) = delete;

    // Acquires the container and loads the stored password key, or makes and stores a new one
    // where none is stored. False without a usable container, for a key path without a
    // backslash, when the parent key cannot be opened, when the stored key does not open here
    // (kept, or replaced as `unopenable` says), and when a new key could not be stored (it is
    // still used by this object).
    bool Open(HKEY rootKey, const std::string& keyPath, const std::string& container,
              UnopenableKey unopenable = UnopenableKey::Keep);

    // On success text holds the stored form of password and a NUL; otherwise text is unchanged.
    bool Encrypt(std::string& text, const std::string& password);

    // On success password holds the text's plaintext up to its first NUL; otherwise unchanged.
    bool Decrypt(std::string& password, const std::string& text);

private:
    bool AcquireProvider();
    bool ImportPasswordKey(std::span<const BYTE> blob);
    bool CreatePasswordKey(HKEY parent, const std::string& valueName);
    bool ExportPasswordKey(HKEY parent, const std::string& valueName, const HCRYPTKEY& exchangeKey);

    HCRYPTPROV m_hProv;
    HCRYPTKEY m_hKey;
    std::string m_strContainer;
    std::string m_strKeyPath;
    HKEY m_hRootKey = nullptr;
};

} // namespace pelio
