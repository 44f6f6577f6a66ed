// The settings record: the fourteen settings, named after their values in the per-user store.
//
// CPelioApp holds one Settings and touches it only on the main window's thread; the settings
// dialog works on a copy, the workers get copies of the few values they need. Every member starts
// at its default, so a fresh record is what a first run sees. Strings are UTF-8 bytes. The
// password is held in clear here only; LoadSaveSettings (app/SettingsStore.h) stores it in its
// protected form.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pelio {

struct Settings
{
    std::string Password;             // FTP password, in clear in memory only
    std::string Server;               // FTP server: [ftp:// or ftpes://]host, host:port or [v6addr]:port
    std::string User;                 // FTP user name
    std::string FtpFile;              // remote path of the published file
    std::string OnlineFile;           // local online template; "#####" stands for the address
    std::string OfflineFile;          // local offline file, uploaded unchanged when unpublishing
    std::string Trace;                // WAN source: mail server host[:port], or https://host[:port]/path
    std::string IPMode = "WAN";       // which address is published: "WAN" or "LAN" (exact compare)
    std::int32_t Sleep = -1;          // ms between timed lookups; -1 (0xFFFFFFFF) = none
    std::int32_t IsCreateWwwOpen = 0; // 1: publish automatically after start-up
    std::int32_t IsIpGetOnly = 0;     // 1: find and show the addresses only
    std::string FtpMode = "ACTIVE";   // "ACTIVE" or "PASSIVE", for the remote browser's worker
    std::int32_t ExitAuto = 1;        // 1: at exit act on ExitOpen without asking
    std::int32_t ExitOpen = 0;        // with ExitAuto 1: 1 keeps the address published at exit

    bool operator==(const Settings&) const = default;
};

// How a setting is stored: the password as its protected text, the other strings as REG_SZ, the
// 32-bit values as REG_DWORD.
enum class SettingKind
{
    Password,
    String,
    Int32
};

// One row of the settings table: the value name, how it is stored, and its member (the string
// member for Password and String rows, the integer member for Int32 rows; the other is null).
struct SettingField
{
    const char* name;
    SettingKind kind;
    std::string Settings::*text;
    std::int32_t Settings::*number;
};

// The number of rows of SettingsTable().
inline constexpr std::size_t kSettingCount = 14;

// The fourteen settings in the order in which they are read and written.
std::span<const SettingField> SettingsTable();

// One bit per row of SettingsTable(), in its order.
using SettingsMask = std::bitset<kSettingCount>;

// The settings whose values differ between `a` and `b`.
SettingsMask ChangedSettings(const Settings& a, const Settings& b);

// Copies the marked settings of `from` into `to`.
void CopySettings(Settings& to, const Settings& from, const SettingsMask& which);

} // namespace pelio
