// The settings as `pelio config` reads and writes them: found by name without regard to case,
// shown as text, and taken from text only in the forms the settings dialog and the program read.
// Pure functions over the settings table (core/Settings.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/Settings.h"

namespace pelio {

// The row of SettingsTable() named `name` (ASCII case ignored); nothing for an unknown name.
std::optional<std::size_t> FindSetting(std::string_view name);

// The value of row `row` as `config get` prints it: texts as stored, numbers in decimal (signed,
// so Sleep's "none" is -1), the password only as "(set)" or "(not set)".
std::string SettingValueText(const Settings& settings, std::size_t row);

// Whether `text` names a server in one of the forms publishing goes to: an FTP server
// (host[:port], ftp://, ftpes://, sftp://) as the FTP client reads it (ParseFtpServer), or a DNS
// name (dns://, dyndns2://) as ParseDnsServer and ParseDyndns2Server read it: the one place of the
// settings' checks that knows them.
bool IsServerText(std::string_view text);

// Sets row `row` of `settings` from `text`. Empty when taken; otherwise `settings` is unchanged
// and the result is one line saying why the value is refused.
std::string SetSettingFromText(Settings& settings, std::size_t row, std::string_view text);

} // namespace pelio
