/*
 * Turns the argument words into one CommandLine value, or into an Error with its message at the
 * first word that does not fit; nothing is printed or looked up here. ParseCommandLine walks the
 * words from left to right. An option just sets a field and the walk goes on, so a bad word after
 * it still makes the whole line an error. A command as the first word ends the walk: ParseConfig
 * gets the words behind it, and a request allows none.
 */
#include "app/CommandLine.h"

#include <optional>
#include <utility>

namespace pelio {

namespace {

CommandLine Failure(std::string error)
{
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = std::move(error);
    return line;
}

// Checks how many words follow `config` and copies them; whether a setting of that name exists is
// decided later by RunConfigCommand, so `config get Foo` parses.
CommandLine ParseConfig(std::span<const std::string_view> args)
{
    if (args.empty())
        return Failure("config: missing command (show, get or set)");
    const std::string_view command = args[0];
    const std::span<const std::string_view> rest = args.subspan(1);
    CommandLine line;
    if (command == "show") {
        if (!rest.empty())
            return Failure("config show: unexpected argument '" + std::string(rest[0]) + "'");
        line.action = CommandLine::Action::ConfigShow;
        return line;
    }
    if (command == "get") {
        // Past the empty case there are at least two words, so rest[1] exists and is the first one
        // too many.
        if (rest.size() != 1)
            return Failure(rest.empty() ? "config get: missing setting name"
                                        : "config get: unexpected argument '" + std::string(rest[1]) + "'");
        line.action = CommandLine::Action::ConfigGet;
        line.name = rest[0];
        return line;
    }
    if (command == "set") {
        // The value may be left out: `config set Password` gives hasValue false, on which Set()
        // reads standard input, or refuses a setting that is not a password.
        if (rest.empty() || rest.size() > 2)
            return Failure(rest.empty() ? "config set: missing setting name"
                                        : "config set: unexpected argument '" + std::string(rest[2]) + "'");
        line.action = CommandLine::Action::ConfigSet;
        line.name = rest[0];
        // Tells an empty value from a missing one: `set User ""` has two words and so gives true
        // with an empty string.
        line.hasValue = rest.size() == 2;
        if (line.hasValue)
            line.value = rest[1];
        return line;
    }
    return Failure("config: unknown command '" + std::string(command) + "'");
}

// The requests to the copy that runs, by their words.
constexpr std::pair<std::string_view, CommandLine::Action> kRequests[] = {
    {"publish", CommandLine::Action::Publish},
    {"unpublish", CommandLine::Action::Unpublish},
    {"status", CommandLine::Action::Status},
};

// Nothing found is no error yet: the caller goes on to its option and argument errors.
std::optional<CommandLine::Action> RequestAction(std::string_view word)
{
    for (const auto& [known, action] : kRequests) {
        if (known == word)
            return action;
    }
    return std::nullopt;
}

CommandLine Request(CommandLine::Action action)
{
    CommandLine line;
    line.action = action;
    return line;
}

} // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args)
{
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Help wins over version in either order: `--version --help` overwrites Version, `--help
        // --version` keeps Help. Commands count at index 0 alone, so `--tray status` ends as an
        // unexpected argument.
        if (arg == "--help" || arg == "-h")
            line.action = CommandLine::Action::Help;
        else if (arg == "--version")
            line.action = line.action == CommandLine::Action::Help ? line.action : CommandLine::Action::Version;
        else if (arg == "--tray")
            line.tray = true;
        else if (arg == "config" && i == 0)
            return ParseConfig(args.subspan(1));
        else if (const std::optional<CommandLine::Action> request = RequestAction(arg); request && i == 0)
            return args.size() > 1 ? Failure(std::string(arg) + ": unexpected argument '" + std::string(args[1]) + "'")
                                   : Request(*request);
        else if (arg.starts_with("-"))
            return Failure("unknown option '" + std::string(arg) + "'");
        else
            return Failure("unexpected argument '" + std::string(arg) + "'");
    }
    // Reached without words or with options alone; no words leave Run with tray false.
    return line;
}

// The names and values are written out by hand, so a change to the settings or the parser has to
// be repeated here.
std::string UsageText()
{
    return "Usage: pelio [--tray]\n"
           "       pelio config show | get NAME | set NAME [VALUE]\n"
           "       pelio publish | unpublish | status\n"
           "       pelio --help | --version\n"
           "\n"
           "Finds this machine's LAN and WAN address and publishes it as a web page by FTP.\n"
           "\n"
           "  --tray            start with the window hidden in the notification area\n"
           "                    (shown as usual where there is none)\n"
           "  --help, -h        print this text and exit\n"
           "  --version         print the version and exit\n"
           "  config show       print every setting as Name=value (the password only as set or not)\n"
           "  config get NAME   print the value of one setting\n"
           "  config set NAME VALUE\n"
           "                    store one setting; a running copy takes it over at once\n"
           "  config set Password\n"
           "                    read the FTP password from standard input (one line) and store it\n"
           "                    encrypted\n"
           "  publish           ask the copy that runs to publish the address now\n"
           "  unpublish         ask it to put the offline page up instead\n"
           "  status            print its state in one line: published or not, the address, the last\n"
           "                    publish that landed, the cause of failed tries and the next try;\n"
           "                    status 0 when published, 3 when not, 1 when no copy runs\n"
           "\n"
           "Settings: Server, User, Password, FtpFile, OnlineFile, OfflineFile, Trace, IPMode (WAN, LAN),\n"
           "Sleep (milliseconds, -1 for none), IsCreateWwwOpen, IsIpGetOnly, FtpMode (ACTIVE, PASSIVE),\n"
           "ExitAuto, ExitOpen (0 or 1). Names are matched without regard to case.\n";
}

} // namespace pelio
