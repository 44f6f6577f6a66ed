/*
 * Describes the settings record as a table of member pointers, so that comparing and copying are
 * plain loops over its rows. A row's index is also its bit in a SettingsMask, which ties
 * ChangedSettings and CopySettings together: the mask from one can drive the other.
 */
#include "core/Settings.h"

#include <array>

namespace pelio {

namespace {

constexpr SettingField Text(const char* name, std::string Settings::*member)
{
    return {name, SettingKind::String, member, nullptr};
}

constexpr SettingField Number(const char* name, std::int32_t Settings::*member)
{
    return {name, SettingKind::Int32, nullptr, member};
}

// Moving a row changes both the order of reading and writing and the meaning of the mask bits.
constexpr auto kSettings = std::to_array<SettingField>({
    {"Password", SettingKind::Password, &Settings::Password, nullptr},
    Text("Server", &Settings::Server),
    Text("User", &Settings::User),
    Text("FtpFile", &Settings::FtpFile),
    Text("OnlineFile", &Settings::OnlineFile),
    Text("OfflineFile", &Settings::OfflineFile),
    Text("Trace", &Settings::Trace),
    Text("IPMode", &Settings::IPMode),
    Number("Sleep", &Settings::Sleep),
    Number("IsCreateWwwOpen", &Settings::IsCreateWwwOpen),
    Number("IsIpGetOnly", &Settings::IsIpGetOnly),
    Text("FtpMode", &Settings::FtpMode),
    Number("ExitAuto", &Settings::ExitAuto),
    Number("ExitOpen", &Settings::ExitOpen),
});
// The mask has kSettingCount bits, so a new row must raise that count too.
static_assert(kSettings.size() == kSettingCount);

} // namespace

std::span<const SettingField> SettingsTable()
{
    return kSettings;
}

SettingsMask ChangedSettings(const Settings& a, const Settings& b)
{
    SettingsMask changed;
    const std::span<const SettingField> table = SettingsTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingField& field = table[i];
        // Each row has exactly one non-null member pointer, so testing text is enough to choose
        // the type.
        changed[i] = field.text ? a.*field.text != b.*field.text : a.*field.number != b.*field.number;
    }
    return changed;
}

void CopySettings(Settings& to, const Settings& from, const SettingsMask& which)
{
    const std::span<const SettingField> table = SettingsTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SettingField& field = table[i];
        if (!which[i])
            continue;
        if (field.text)
            to.*field.text = from.*field.text;
        else
            to.*field.number = from.*field.number;
    }
}

} // namespace pelio
