/*
 * Finds a setting's row by name, then turns its value into text or checks text and stores it.
 * FindSetting() gives the row that SettingValueText() and SetSettingFromText() take; neither
 * checks its range, so it must lie within SettingsTable(). The row's kind picks the settings
 * member and the rules for its text. A refusal returns before anything is assigned, which keeps
 * the settings unchanged.
 */
#include "app/SettingValueText.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <span>

#include "ftp/client/DnsServerAddress.h"
#include "ftp/client/FtpServerAddress.h"
#include "trace/HttpsTraceRules.h"
#include "trace/TraceRules.h"

namespace pelio {

namespace {

// ASCII only and independent of the locale, so setting names compare alike everywhere.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

bool HasLineBreak(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the set; without it the view would end before that
    // character.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A DWORD in decimal, 0 to 4294967295, or -1 for 4294967295 (the settings' "none").
std::optional<std::int32_t> ParseDword(std::string_view text)
{
    if (text == "-1")
        return -1;
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no blanks or plus sign, and no minus for an unsigned value. "12x" stops
    // before the end and 4294967296 is out of range, so both are refused.
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end)
        return std::nullopt;
    // The bits are kept and the sign reinterpreted: 4294967295 becomes -1, the same value as the
    // text "-1".
    return static_cast<std::int32_t>(value);
}

// One of `words`, in any case; the stored form is the word as listed.
std::optional<std::string> ParseWord(std::string_view text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (EqualNoCase(text, word))
            return std::string(word);
    }
    return std::nullopt;
}

bool IsTraceText(std::string_view text)
{
    // The form is chosen first: a text taken for an HTTPS trace is judged by that parser alone and
    // never retried as a mail server.
    if (IsHttpsTrace(text))
        return ParseHttpsTrace(text).has_value();
    return CheckTrace(text) == TraceRefusal::None && !ParseTrace(text).host.empty();
}

// What a text setting accepts beyond having no line break; an empty value always goes (the
// settings dialog keeps an empty field as it is).
std::string CheckText(std::string_view name, std::string_view text)
{
    // Comes before the empty check and applies to every text that gets here, the password
    // included.
    if (HasLineBreak(text))
        return "a line break is not allowed in " + std::string(name);
    if (text.empty())
        return {};
    if (EqualNoCase(name, "Server") && !IsServerText(text))
        return "Server must be host[:port], ftp://host[:port], ftpes://host[:port], sftp://host[:port], "
               "dns://server[:port]/name[@zone][;alg=...] or dyndns2://host[:port]/name";
    if (EqualNoCase(name, "Trace") && !IsTraceText(text))
        return "Trace must be host[:port] (a mail server) or https://host[:port]/path";
    return {};
}

} // namespace

std::optional<std::size_t> FindSetting(std::string_view name)
{
    const std::span<const SettingField> table = SettingsTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (EqualNoCase(name, table[i].name))
            return i;
    }
    return std::nullopt;
}

std::string SettingValueText(const Settings& settings, std::size_t row)
{
    const SettingField& field = SettingsTable()[row];
    switch (field.kind) {
    case SettingKind::Password:
        // Tells only whether a password is there, so printing the settings does not reveal it.
        return (settings.*field.text).empty() ? "(not set)" : "(set)";
    case SettingKind::String:
        return settings.*field.text;
    case SettingKind::Int32:
        return std::to_string(settings.*field.number);
    }
    return {};
}

bool IsServerText(std::string_view text)
{
    // Tried in turn until one parser accepts; the parsed result itself is dropped.
    return ParseFtpServer(text) || ParseDnsServer(text) || ParseDyndns2Server(text);
}

std::string SetSettingFromText(Settings& settings, std::size_t row, std::string_view text)
{
    const SettingField& field = SettingsTable()[row];
    const std::string_view name = field.name;
    if (field.kind == SettingKind::Int32) {
        const std::optional<std::int32_t> number = ParseDword(text);
        // `name` is the table's spelling, not the user's, so an exact comparison is enough here
        // and below.
        if (name == "Sleep") {
            if (!number)
                return "Sleep must be a number of milliseconds (0 to 4294967295) or -1 for none";
        } else if (!number || (*number != 0 && *number != 1)) {
            // Every number but Sleep is a switch, so -1, and 4294967295 with it, is refused here.
            return std::string(name) + " must be 0 or 1";
        }
        settings.*field.number = *number;
        return {};
    }
    if (name == "IPMode" || name == "FtpMode") {
        // The listed spelling is what gets stored: "lan" becomes "LAN". An empty text matches no
        // word and is refused, unlike in the other text settings.
        const std::optional<std::string> word =
            name == "IPMode" ? ParseWord(text, {"WAN", "LAN"}) : ParseWord(text, {"ACTIVE", "PASSIVE"});
        if (!word)
            return std::string(name) + (name == "IPMode" ? " must be WAN or LAN" : " must be ACTIVE or PASSIVE");
        settings.*field.text = *word;
        return {};
    }
    // Password and the remaining texts end here. A refusal names the setting but does not repeat
    // the value, so a rejected password is not echoed.
    if (std::string refusal = CheckText(name, text); !refusal.empty())
        return refusal;
    settings.*field.text = std::string(text);
    return {};
}

} // namespace pelio
