#include "app/SettingsStore.h"

#include "crypt/PasswordCrypt.h"
#include "platform/store/Registry.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace pelio {

namespace {

constexpr const char* kKeyPath = "Software\\Tolvarin\\Pelio";
constexpr const char* kContainer = "Pelio";
constexpr const char* kWindowKeyPath = R"(Software\Tolvarin\Pelio\Window)";

// Why a save was not made.
constexpr const char* kStoreNotOpened = "設定ファイルを開けませんでした";        // could not be opened
constexpr const char* kStoreHeld = "ほかのプログラムが設定ファイルを使用中です"; // another program holds it
constexpr const char* kStoreNotWritten = "設定ファイルに書き込めませんでした";   // could not be written

// True when the value was read or is missing; false when the store could not tell.
bool Settled(LONG result)
{
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// A REG_SZ value; anything else (REG_EXPAND_SZ and REG_MULTI_SZ included) counts as missing.
bool ReadString(HKEY key, const char* name, std::string& value)
{
    DWORD type = 0;
    DWORD size = 0;
    const LONG result = RegQueryValueEx(key, name, &type, nullptr, &size);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return Settled(result);
    std::vector<BYTE> data(size);
    if (RegQueryValueEx(key, name, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return false;
    const auto read = data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, data.size()));
    value.assign(data.begin(), std::find(data.begin(), read, BYTE{0}));
    return true;
}

void WriteString(HKEY key, const char* name, const std::string& value)
{
    RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>(value.size() + 1));
}

// At most 4 bytes read straight into the value, whatever the stored type, as the registry would
// fill a DWORD: a shorter value replaces only the low bytes.
bool ReadNumber(HKEY key, const char* name, std::int32_t& value)
{
    auto bits = static_cast<std::uint32_t>(value);
    std::array<BYTE, 4> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(bits >> (8 * i));
    DWORD size = bytes.size();
    const LONG result = RegQueryValueEx(key, name, nullptr, bytes.data(), &size);
    if (result != ERROR_SUCCESS)
        return Settled(result) || result == ERROR_MORE_DATA; // too long for 4 bytes: read, and kept
    bits = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    value = static_cast<std::int32_t>(bits);
    return true;
}

void WriteNumber(HKEY key, const char* name, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    const std::array<BYTE, 4> bytes = {static_cast<BYTE>(bits), static_cast<BYTE>(bits >> 8),
                                       static_cast<BYTE>(bits >> 16), static_cast<BYTE>(bits >> 24)};
    RegSetValueEx(key, name, REG_DWORD, bytes.data(), bytes.size());
}

bool LoadPassword(HKEY key, CPasswordCrypt& crypt, std::string& password)
{
    std::string text;
    if (!ReadString(key, "Password", text))
        return false;
    // On failure the password keeps its value. A stored text that does not open here (its key
    // container is missing or another's) counts as not read, so that only a password the user sets
    // replaces it.
    return crypt.Decrypt(password, text) || text.empty();
}

void SavePassword(HKEY key, CPasswordCrypt& crypt, const std::string& password)
{
    std::string text;
    crypt.Encrypt(text, password); // on failure an empty text is stored, never the password
    WriteString(key, "Password", text);
}

} // namespace

bool LoadSettings(Settings& settings, SettingsMask* read)
{
    SettingsMask done;
    if (read)
        read->reset();
    CPasswordCrypt crypt;
    RegKey key;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key) != ERROR_SUCCESS)
        return false;
    crypt.Open(HKEY_CURRENT_USER, kKeyPath, kContainer);

    const std::span<const SettingField> table = SettingsTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingField& field = table[i];
        switch (field.kind) {
        case SettingKind::Password:
            done[i] = LoadPassword(key.get(), crypt, settings.*field.text);
            break;
        case SettingKind::String:
            done[i] = ReadString(key.get(), field.name, settings.*field.text);
            break;
        case SettingKind::Int32:
            done[i] = ReadNumber(key.get(), field.name, settings.*field.number);
            break;
        }
    }
    if (read)
        *read = done;
    return done.all();
}

std::string SaveSettings(const Settings& settings, const SettingsMask& which)
{
    if (which.none())
        return {};
    CPasswordCrypt crypt;
    RegKey key;
    if (const LONG opened = RegCreateKeyEx(HKEY_CURRENT_USER, kKeyPath, key); opened != ERROR_SUCCESS)
        return opened == ERROR_BUSY ? kStoreHeld : kStoreNotOpened;
    // The whole save, a new password key included, is stored together or not at all; a save that
    // cannot begin as one transaction is skipped.
    RegTransaction transaction(key.get());
    if (!transaction.Active())
        return kStoreHeld;
    const std::span<const SettingField> table = SettingsTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingField& field = table[i];
        if (!which[i])
            continue;
        switch (field.kind) {
        case SettingKind::Password:
            // A new password goes under a key of this machine's, in place of one that does not open.
            crypt.Open(HKEY_CURRENT_USER, kKeyPath, kContainer, UnopenableKey::Replace);
            SavePassword(key.get(), crypt, settings.*field.text);
            break;
        case SettingKind::String:
            WriteString(key.get(), field.name, settings.*field.text);
            break;
        case SettingKind::Int32:
            WriteNumber(key.get(), field.name, settings.*field.number);
            break;
        }
    }
    return transaction.Commit() == ERROR_SUCCESS ? std::string() : kStoreNotWritten;
}

bool LoadWindowSize(WindowSize& size)
{
    RegKey key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kWindowKeyPath, key) != ERROR_SUCCESS)
        return false;
    WindowSize read{-1, -1};
    if (!ReadNumber(key.get(), "Width", read.width) || !ReadNumber(key.get(), "Height", read.height) ||
        read.width <= 0 || read.height <= 0)
        return false;
    size = read;
    return true;
}

std::string SaveWindowSize(const WindowSize& size)
{
    RegKey key;
    if (const LONG opened = RegCreateKeyEx(HKEY_CURRENT_USER, kWindowKeyPath, key); opened != ERROR_SUCCESS)
        return opened == ERROR_BUSY ? kStoreHeld : kStoreNotOpened;
    RegTransaction transaction(key.get());
    if (!transaction.Active())
        return kStoreHeld;
    WriteNumber(key.get(), "Width", size.width);
    WriteNumber(key.get(), "Height", size.height);
    return transaction.Commit() == ERROR_SUCCESS ? std::string() : kStoreNotWritten;
}

std::string TakeKeptAsideStore()
{
    return RegTakeKeptAside();
}

void LoadSaveSettings(Settings& settings, bool save)
{
    if (save)
        static_cast<void>(SaveSettings(settings));
    else
        LoadSettings(settings);
}

} // namespace pelio
