#include "ftp/protocol/FtpListParser.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace pelio {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (Howard Hinnant's method).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counting the year from March puts the leap day at its end, so the day of the year needs no
    // leap test: 2005-05-06 gives era 5, year 5 of it, day 66 and, in all, 12909 days.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The way back from DaysFromCivil(), as far as the year: 12909 days are day 1892 of era 5, hence
// year 5 of it, day 66 from March, month index 2 (May) and the year 2005.
std::int64_t YearOf(std::int64_t t)
{
    // Integer division truncates toward zero, so a time before 1970 is shifted first to round
    // down: t = -1 gives day -1, the last of 1969, not day 0.
    std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    // Month indexes 10 and 11 are January and February, which belong to the calendar year after
    // the one that began in March.
    return static_cast<std::int64_t>(yoe) + era * 400 + (mp >= 10 ? 1 : 0);
}

// `m` must be 1 to 12, as it indexes the table. A century is a leap year only when 400 divides it:
// February has 28 days in 1900 and 29 in 2000.
unsigned DaysInMonth(std::int64_t y, unsigned m)
{
    static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// The parse's small helpers run several times for each line of a listing. They are inline, so
// that the compiler folds them into the parse, and give their result through a reference with a
// bool that says whether there is one: a returned std::optional of a number goes through the
// stack in a way that stalls the processor on every call.

// Seconds since 1970 of a date and time in UTC; false for one that does not exist.
inline bool UtcTime(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::int64_t& t)
{
    if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 60)
        return false;
    const std::int64_t clock = std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + (s == 60 ? 59 : s);
    t = DaysFromCivil(y, mo, d) * 86400 + clock;
    return true;
}

// ASCII only, without the locale's tables: listings are parsed a character at a time.
constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An empty text is not a number; ToUnsigned() relies on this to tell a missing word from a zero.
bool AllDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

// The number that s spells; false unless s is all digits (at least one) and fits 64 bits.
inline bool ToUnsigned(std::string_view s, std::uint64_t& value)
{
    if (s.empty())
        return false;
    std::uint64_t number = 0;
    for (char c : s) {
        if (!IsDigit(c))
            return false;
        const auto digit = static_cast<unsigned>(c - '0');
        // Below 10^19 nothing can overflow; only longer numbers are checked digit by digit.
        if (s.size() > 19 && number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

// The number made of s[pos, pos + len); false when those are not all digits.
inline bool Digits(std::string_view s, std::size_t pos, std::size_t len, unsigned& value)
{
    std::uint64_t number = 0;
    if (pos + len > s.size() || !ToUnsigned(s.substr(pos, len), number))
        return false;
    value = static_cast<unsigned>(number);
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Splits off the next blank-separated word of `rest`; `rest` keeps what follows the blank after it.
// Words are short: a plain loop finds their end sooner than a call to a search would.
inline std::string_view NextWord(std::string_view& rest)
{
    std::size_t start = 0;
    while (start < rest.size() && rest[start] == ' ')
        ++start;
    std::size_t end = start;
    while (end < rest.size() && rest[end] != ' ')
        ++end;
    const std::string_view word = rest.substr(start, end - start);
    rest = rest.substr(end < rest.size() ? end + 1 : end);
    return word;
}

// 1 to 12 for a month's English abbreviation, in any case; 0 for any other word.
inline unsigned MonthNumber(std::string_view word)
{
    if (word.size() != 3)
        return 0;
    static constexpr std::string_view months = "janfebmaraprmayjunjulaugsepoctnovdec";
    const char lower[3] = {LowerAscii(word[0]), LowerAscii(word[1]), LowerAscii(word[2])};
    for (std::size_t i = 0; i < 12; ++i)
        if (months[3 * i] == lower[0] && months[3 * i + 1] == lower[1] && months[3 * i + 2] == lower[2])
            return static_cast<unsigned>(i + 1);
    return 0;
}

// The file-type letters of a Unix listing, and the letters of its permission columns.
constexpr bool IsUnixType(char c)
{
    return c == '-' || c == 'd' || c == 'l' || c == 'b' || c == 'c' || c == 'p' || c == 's' || c == 'D';
}

constexpr bool IsPermission(char c)
{
    return c == 'r' || c == 'w' || c == 'x' || c == 's' || c == 'S' || c == 't' || c == 'T' || c == 'l' || c == '-';
}

// The access bits of a Unix listing's nine permission columns ("rwxr-s--T"), the set-id and
// sticky letters included; nothing where a column holds another letter (an ACL's "l").
std::optional<std::uint32_t> UnixMode(std::string_view columns)
{
    static constexpr std::string_view kLetters = "rwxrwxrwx";
    std::uint32_t mode = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = columns[i];
        const std::uint32_t bit = 1u << (8 - i);
        if (c == kLetters[i]) {
            mode |= bit;
            continue;
        }
        if (c == '-')
            continue;
        if (i % 3 != 2) // only the execute columns hold other letters
            return std::nullopt;
        // s/S in the owner's and the group's columns, t/T in the others': lower case with execute
        const std::uint32_t special = i == 2 ? 04000u : i == 5 ? 02000u : 01000u;
        const char lower = i == 8 ? 't' : 's';
        const char upper = i == 8 ? 'T' : 'S';
        if (c != lower && c != upper)
            return std::nullopt;
        mode |= special | (c == lower ? bit : 0);
    }
    return mode;
}

// "HH:MM" with one or two digits for the hour.
bool ParseClock(std::string_view word, unsigned& hour, unsigned& minute)
{
    const std::size_t colon = word.size() - 3; // "H:MM" or "HH:MM"
    if ((word.size() != 4 && word.size() != 5) || word[colon] != ':')
        return false;
    return Digits(word, 0, colon, hour) && Digits(word, colon + 1, 2, minute);
}

// -rw-r--r--   1 owner group   1234 May  6 23:14 name      (a date without year: within the last year)
// drwxr-xr-x   2 owner group   4096 Jan  1  2020 name
// lrwxrwxrwx   1 owner group      7 Jan  1  2020 link -> target
// The owner and group columns vary in number (none, one or two), so the line is read from the
// month: the word before it is the size.
std::optional<FtpEntry> ParseUnix(std::string_view line, std::int64_t nowUtc)
{
    const char type = line.empty() ? '\0' : line[0];
    if (!IsUnixType(type) || line.size() < 10)
        return std::nullopt;
    for (std::size_t i = 1; i < 10; ++i)
        if (!IsPermission(line[i]))
            return std::nullopt;

    // Only the word before the current one is kept (the size, should the current one be the
    // month): a table of words would be cleared for every line, which costs more than the parse.
    constexpr std::size_t kMostWords = 8;
    std::string_view rest = line;
    std::string_view previous;
    for (std::size_t count = 0; count < kMostWords && !rest.empty(); ++count) {
        const std::string_view word = NextWord(rest);
        const std::string_view before = std::exchange(previous, word);
        const unsigned month = count >= 2 ? MonthNumber(word) : 0;
        std::uint64_t size = 0;
        if (month == 0 || !ToUnsigned(before, size))
            continue;
        std::string_view tail = rest;
        std::uint64_t day = 0;
        const bool haveDay = ToUnsigned(NextWord(tail), day);
        const std::string_view timeWord = NextWord(tail);
        if (!haveDay || day < 1 || day > 31)
            continue;
        unsigned hour = 0, minute = 0;
        std::uint64_t year = 0;
        const bool haveYear = timeWord.size() == 4 && ToUnsigned(timeWord, year);
        if (!haveYear && !ParseClock(timeWord, hour, minute))
            continue;
        if (!haveYear)
            year = static_cast<std::uint64_t>(YearOf(nowUtc));
        const auto d = static_cast<unsigned>(day);
        std::int64_t t = 0;
        bool known = UtcTime(static_cast<std::int64_t>(year), month, d, hour, minute, 0, t);
        // Without a year the date lies within the last twelve months; a day's grace allows for a
        // server clock or time zone ahead of ours.
        if (!haveYear && (!known || t > nowUtc + 86400))
            known = UtcTime(static_cast<std::int64_t>(year) - 1, month, d, hour, minute, 0, t);
        std::string_view name = tail;
        if (type == 'l') {
            const std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos)
                name = name.substr(0, arrow);
        }
        if (!known || name.empty())
            return std::nullopt;
        std::optional<FtpEntry> entry(std::in_place);
        entry->name = std::string(name);
        entry->size = size;
        entry->modified = t;
        entry->isDirectory = type == 'd' || type == 'D';
        entry->isLink = type == 'l';
        entry->mode = UnixMode(line.substr(1, 9));
        return entry;
    }
    return std::nullopt;
}

// 05-06-05  11:14PM       <DIR>          name
// 05-06-2005  23:14              1234 name
std::optional<FtpEntry> ParseDos(std::string_view line)
{
    std::string_view rest = line;
    const std::string_view date = NextWord(rest);
    const std::string_view clock = NextWord(rest);
    const std::string_view sizeWord = NextWord(rest);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if ((date.size() != 8 && date.size() != 10) || date[2] != '-' || date[5] != '-' || rest.empty())
        return std::nullopt;
    unsigned month = 0, day = 0, yearDigits = 0;
    if (!Digits(date, 0, 2, month) || !Digits(date, 3, 2, day) || !Digits(date, 6, date.size() - 6, yearDigits))
        return std::nullopt;
    std::int64_t year = yearDigits;
    if (date.size() == 8)
        year += year < 70 ? 2000 : 1900;

    std::string_view hm = clock;
    bool pm = false, am = false;
    if (hm.size() > 2 &&
        (EqualsNoCase(hm.substr(hm.size() - 2), "PM") || EqualsNoCase(hm.substr(hm.size() - 2), "AM"))) {
        pm = EqualsNoCase(hm.substr(hm.size() - 2), "PM");
        am = !pm;
        hm.remove_suffix(2);
    }
    unsigned hour = 0, minute = 0;
    if (!ParseClock(hm, hour, minute))
        return std::nullopt;
    if (am || pm) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (pm ? 12 : 0);
    }
    std::int64_t t = 0;
    if (!UtcTime(year, month, day, hour, minute, 0, t))
        return std::nullopt;

    FtpEntry entry;
    if (EqualsNoCase(sizeWord, "<DIR>")) {
        entry.isDirectory = true;
    } else {
        if (!ToUnsigned(sizeWord, entry.size))
            return std::nullopt;
    }
    entry.name = std::string(rest);
    entry.modified = t;
    return entry;
}

} // namespace

std::optional<FtpEntry> ParseMlsdLine(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank + 1 >= line.size())
        return std::nullopt;
    std::string_view facts = line.substr(0, blank);
    FtpEntry entry;
    entry.name = std::string(line.substr(blank + 1));
    bool haveType = false;
    while (!facts.empty()) {
        const std::size_t semi = facts.find(';');
        const std::string_view fact = facts.substr(0, semi);
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        const std::size_t eq = fact.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = fact.substr(0, eq);
        const std::string_view value = fact.substr(eq + 1);
        if (EqualsNoCase(key, "type")) {
            haveType = true;
            if (EqualsNoCase(value, "dir")) {
                entry.isDirectory = true;
            } else if (EqualsNoCase(value, "cdir")) {
                entry.isDirectory = true;
                entry.name = ".";
            } else if (EqualsNoCase(value, "pdir")) {
                entry.isDirectory = true;
                entry.name = "..";
            } else if (EqualsNoCase(value.substr(0, 14), "OS.unix=slink:") || EqualsNoCase(value, "OS.unix=slink") ||
                       EqualsNoCase(value, "OS.unix=symlink")) {
                entry.isLink = true; // where it leads (a folder or a file) is not said
            }
        } else if (EqualsNoCase(key, "size") || (EqualsNoCase(key, "sizd") && entry.size == 0)) {
            if (!ToUnsigned(value, entry.size))
                return std::nullopt;
        } else if (EqualsNoCase(key, "modify")) {
            // YYYYMMDDHHMMSS[.sss], always UTC
            unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            if (value.size() < 14 || (value.size() > 14 && value[14] != '.') || !Digits(value, 0, 4, y) ||
                !Digits(value, 4, 2, mo) || !Digits(value, 6, 2, d) || !Digits(value, 8, 2, h) ||
                !Digits(value, 10, 2, mi) || !Digits(value, 12, 2, s))
                return std::nullopt;
            std::int64_t t = 0;
            if (!UtcTime(y, mo, d, h, mi, s, t))
                return std::nullopt;
            entry.modified = t;
            entry.modifiedUtc = true;
        } else if (EqualsNoCase(key, "UNIX.mode")) {
            // octal, as "0644" or "644"; a fact that cannot be read leaves the mode untold
            std::uint32_t mode = 0;
            const bool octal = !value.empty() && value.size() <= 5 &&
                               std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '7'; });
            for (const char c : octal ? value : std::string_view())
                mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
            if (octal && mode <= 07777)
                entry.mode = mode;
        }
    }
    if (!haveType)
        return std::nullopt;
    return entry;
}

std::optional<FtpEntry> ParseListLine(std::string_view line, std::int64_t nowUtc)
{
    if (line.empty())
        return std::nullopt;
    // No Unix type letter is a digit, while a DOS line starts with its month, so one character
    // decides.
    if (IsDigit(line[0]))
        return ParseDos(line);
    return ParseUnix(line, nowUtc);
}

namespace {

// The lines of a multi-line reply's text between its first and its last line, each without the
// "ddd-" that some servers put before them.
std::vector<std::string_view> InnerLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t pos = text.find('\n');
    while (pos != std::string_view::npos) {
        const std::size_t end = text.find('\n', pos + 1);
        if (end == std::string_view::npos)
            break; // the last line
        std::string_view line = text.substr(pos + 1, end - pos - 1);
        if (line.size() >= 4 && line[3] == '-' && AllDigits(line.substr(0, 3)))
            line.remove_prefix(4);
        lines.push_back(line);
        pos = end;
    }
    return lines;
}

} // namespace

std::optional<FtpEntry> ParseMlstReply(std::string_view text)
{
    for (std::string_view line : InnerLines(text)) {
        if (line.empty() || line.front() != ' ')
            continue;
        line.remove_prefix(1);
        if (std::optional<FtpEntry> entry = ParseMlsdLine(line))
            return entry;
    }
    return std::nullopt;
}

std::optional<FtpEntry> ParseStatReply(std::string_view text, std::string_view name, std::int64_t nowUtc)
{
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::vector<FtpEntry> entries;
    for (std::string_view line : InnerLines(text)) {
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (std::optional<FtpEntry> entry = ParseListLine(line, nowUtc)) {
            if (entry->name == name || entry->name == last)
                return entry;
            entries.push_back(std::move(*entry));
        }
    }
    if (entries.size() == 1)
        return std::move(entries.front());
    return std::nullopt;
}

std::size_t FtpLineEnd(std::string_view text, std::size_t from)
{
    const std::size_t lf = text.find('\n', from);
    const std::size_t cr = text.substr(0, lf == std::string_view::npos ? text.size() : lf).find('\r', from);
    return cr != std::string_view::npos ? cr : lf;
}

std::vector<FtpEntry> ParseListing(std::string_view text, bool mlsd, std::int64_t nowUtc)
{
    std::vector<FtpEntry> entries;
    // Room for an entry per LF: in a listing of LF or CR LF lines the vector never moves them.
    std::size_t lines = 1;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        ++lines;
    entries.reserve(lines);
    while (!text.empty()) {
        const std::size_t end = std::min(FtpLineEnd(text), text.size());
        const std::string_view line = text.substr(0, end);
        // Only one character is skipped, so CR LF leaves an empty line between the two, which both
        // line readers refuse.
        text = end == text.size() ? std::string_view() : text.substr(end + 1);
        auto entry = mlsd ? ParseMlsdLine(line) : ParseListLine(line, nowUtc);
        if (entry)
            entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace pelio
