#include "app/ConfigCommand.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include <termios.h>
#include <unistd.h>

#include "app/SettingValueText.h"
#include "app/SettingsModule.h"
#include "app/SingleInstance.h"
#include "core/LogSafe.h"

namespace pelio {

namespace {

// A carriage return before the line feed counts towards this limit. The refusal text in Set spells
// the number out, so both must change together.
constexpr std::size_t kMaxPasswordLine = 4096;
constexpr int kStoreStatus = 1;

// The terminal as it was, for a signal that ends the program while the echo is off.
int g_echoFd = -1;
termios g_echoSaved = {};

// Restores the echo, then lets the signal take its default action. The disposition is reset before
// raise(), since otherwise the raised signal would run this handler again. The signal is blocked
// while its handler runs, so the raised one takes effect on return.
extern "C" void RestoreEchoAndEnd(int signal)
{
    ::tcsetattr(g_echoFd, TCSANOW, &g_echoSaved); // async-signal-safe
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's echo off for the life of the object, where `fd` is a terminal; a signal that
// ends the program meanwhile (Ctrl+C) turns it back on first.
class EchoOff
{
public:
    explicit EchoOff(int fd) : m_fd(fd)
    {
        if (!::isatty(fd) || ::tcgetattr(fd, &m_saved) != 0)
            return;
        // The order matters: the handler reads these globals, so they are filled before it is
        // installed, and it is installed before the echo goes off.
        g_echoFd = fd;
        g_echoSaved = m_saved;
        struct sigaction restore = {};
        restore.sa_handler = RestoreEchoAndEnd;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &restore, &m_previous[i]);
        m_handlers = true;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards what was typed but not yet read. If the call fails, the handlers
        // stay installed and the destructor still removes them.
        m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        // The echo comes back before the old handlers do; the other way round, a signal in between
        // could end the program with the echo still off.
        if (m_active)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        // Without m_handlers the saved actions are still all zero, and writing them back would
        // reset these signals to their default action.
        for (std::size_t i = 0; m_handlers && i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved = {};
    struct sigaction m_previous[std::size(kEndingSignals)] = {};
    bool m_active = false;
    bool m_handlers = false;
};

// One line of `fd` without its line end; nothing when it is longer than the limit or unreadable,
// or when the input ends before its first byte (no line at all, as from /dev/null: an empty line
// is a line end alone).
std::optional<std::string> ReadLine(int fd)
{
    std::string line;
    char c = 0;
    for (bool any = false;; any = true) {
        ssize_t got = ::read(fd, &c, 1);
        while (got < 0 && errno == EINTR)
            got = ::read(fd, &c, 1);
        if (got < 0 || (got == 0 && !any))
            return std::nullopt;
        if (got == 0 || c == '\n')
            break;
        if (line.size() == kMaxPasswordLine)
            return std::nullopt;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<std::string> ReadPassword(int fd, std::FILE* err)
{
    const bool terminal = ::isatty(fd);
    std::optional<std::string> line;
    {
        const EchoOff quiet(fd); // before the prompt: what is typed after it is never shown
        if (terminal) {
            std::fputs("Password: ", err);
            std::fflush(err);
        }
        line = ReadLine(fd);
    }
    // The Enter that ended the line was not echoed, so the cursor still stands behind the prompt.
    if (terminal)
        std::fputs("\n", err);
    return line;
}

int Fail(std::FILE* err, int status, const std::string& text)
{
    std::fprintf(err, "pelio config: %s\n", text.c_str());
    return status;
}

int Set(SettingsModule& store, const CommandLine& line, std::size_t row, int inFd, std::FILE* err)
{
    const SettingField& field = SettingsTable()[row];
    const bool password = field.kind == SettingKind::Password;
    if (password && line.hasValue)
        return Fail(err, kUsageStatus, "the password is read from standard input, not taken from the command line");
    if (!password && !line.hasValue)
        return Fail(err, kUsageStatus, std::string("config set ") + field.name + ": missing value");
    std::optional<std::string> value = password ? ReadPassword(inFd, err) : line.value;
    if (!value)
        return Fail(err, kUsageStatus,
                    "no password was read from standard input (one line, at most 4096 bytes; an empty line for "
                    "none)");

    Settings settings;
    if (std::string refusal = SetSettingFromText(settings, row, *value); !refusal.empty())
        return Fail(err, kUsageStatus, refusal);
    SettingsMask which;
    which.set(row);
    store.Save(settings, which);

    // The save says nothing of a busy store: read the value back.
    Settings stored;
    SettingsMask read;
    store.Load(stored, &read);
    if (!read[row] || SettingValueText(stored, row) != SettingValueText(settings, row) ||
        (password && stored.Password != settings.Password))
        return Fail(err, kStoreStatus, std::string("the store could not be written: ") + field.name + " is unchanged");
    SingleInstance::Send(InstanceRequest::Reload); // a running copy takes it over
    return 0;
}

// A damaged store found by this command was kept aside: say where, once.
void TellKeptAside(SettingsModule& store, std::FILE* err)
{
    if (const std::string kept = store.KeptAside(); !kept.empty())
        std::fprintf(err, "pelio config: the store was damaged and has been kept aside as %s\n", kept.c_str());
}

} // namespace

int RunConfigCommand(const CommandLine& line, int inFd, std::FILE* out, std::FILE* err)
{
    std::optional<std::size_t> row;
    if (line.action == CommandLine::Action::ConfigGet || line.action == CommandLine::Action::ConfigSet) {
        row = FindSetting(line.name);
        if (!row)
            return Fail(err, kUsageStatus, "unknown setting '" + line.name + "'");
    }
    SettingsModule store;
    if (!store.IsLoaded())
        return Fail(err, kStoreStatus, store.Failure());
    if (line.action == CommandLine::Action::ConfigSet) {
        const int status = Set(store, line, *row, inFd, err);
        TellKeptAside(store, err);
        return status;
    }

    Settings settings;
    SettingsMask read;
    store.Load(settings, &read);
    TellKeptAside(store, err);
    const std::span<const SettingField> table = SettingsTable();
    if (line.action == CommandLine::Action::ConfigGet) {
        if (!read[*row])
            return Fail(err, kStoreStatus, std::string("the store could not be read: ") + table[*row].name);
        std::fprintf(out, "%s\n", SettingValueText(settings, *row).c_str());
        return 0;
    }
    if (!read.all())
        return Fail(err, kStoreStatus, "the store could not be read");
    for (std::size_t i = 0; i < table.size(); ++i)
        std::fprintf(out, "%s=%s\n", table[i].name,
                     LogSafe(SettingValueText(settings, i), LineBreaks::Escape).c_str()); // for a terminal
    return 0;
}

} // namespace pelio
