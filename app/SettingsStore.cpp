#include "app/SettingsStore.h"

#include "crypt/PasswordCrypt.h"
#include "platform/registry.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace pelio {

namespace {

constexpr const char* kKeyPath = "Software\\Tolvarin\\Pelio";
constexpr const char* kContainer = "Pelio";

// A REG_SZ value; anything else (REG_EXPAND_SZ and REG_MULTI_SZ included) counts as missing.
void ReadString(HKEY key, const char* name, std::string& value)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(key, name, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return;
    std::vector<BYTE> data(size);
    if (RegQueryValueEx(key, name, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return;
    const auto read = data.begin() + std::min<std::size_t>(size, data.size());
    value.assign(data.begin(), std::find(data.begin(), read, BYTE{0}));
}

void WriteString(HKEY key, const char* name, const std::string& value)
{
    RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>(value.size() + 1));
}

// At most 4 bytes read straight into the value, whatever the stored type, as the registry would
// fill a DWORD: a shorter value replaces only the low bytes.
void ReadNumber(HKEY key, const char* name, std::int32_t& value)
{
    auto bits = static_cast<std::uint32_t>(value);
    std::array<BYTE, 4> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(bits >> (8 * i));
    DWORD size = bytes.size();
    if (RegQueryValueEx(key, name, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
        return;
    bits = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    value = static_cast<std::int32_t>(bits);
}

void WriteNumber(HKEY key, const char* name, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    const std::array<BYTE, 4> bytes = {static_cast<BYTE>(bits), static_cast<BYTE>(bits >> 8),
                                       static_cast<BYTE>(bits >> 16), static_cast<BYTE>(bits >> 24)};
    RegSetValueEx(key, name, REG_DWORD, bytes.data(), bytes.size());
}

void LoadPassword(HKEY key, CPasswordCrypt& crypt, std::string& password)
{
    std::string text;
    ReadString(key, "Password", text);
    crypt.Decrypt(password, text); // on failure the password keeps its value
}

void SavePassword(HKEY key, CPasswordCrypt& crypt, const std::string& password)
{
    std::string text;
    crypt.Encrypt(text, password); // on failure an empty text is stored, never the password
    WriteString(key, "Password", text);
}

} // namespace

void LoadSaveSettings(Settings& settings, bool save)
{
    CPasswordCrypt crypt;
    RegKey key;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key) != ERROR_SUCCESS)
        return;
    // The whole save, a new password key included, is stored together or not at all; a save that
    // cannot begin as one transaction is skipped.
    std::optional<RegTransaction> transaction;
    if (save && !transaction.emplace(key.get()).Active())
        return;
    crypt.Open(HKEY_CURRENT_USER, kKeyPath, kContainer);

    for (const SettingField& field : SettingsTable()) {
        switch (field.kind) {
        case SettingKind::Password:
            if (save)
                SavePassword(key.get(), crypt, settings.*field.text);
            else
                LoadPassword(key.get(), crypt, settings.*field.text);
            break;
        case SettingKind::String:
            if (save)
                WriteString(key.get(), field.name, settings.*field.text);
            else
                ReadString(key.get(), field.name, settings.*field.text);
            break;
        case SettingKind::Int32:
            if (save)
                WriteNumber(key.get(), field.name, settings.*field.number);
            else
                ReadNumber(key.get(), field.name, settings.*field.number);
            break;
        }
    }
    if (transaction)
        transaction->Commit();
}

} // namespace pelio
