// The program's command line, read by a pure parser before anything else starts.
//
//   pelio                      the resident program, as always
//   pelio --tray               the same, its window hidden in the tray where there is one
//   pelio --help | --version   a text on standard output, status 0
//   pelio config show | get NAME | set NAME [VALUE]   the settings, without a window
//   pelio publish | unpublish | status   a request to the copy that runs
//
// Anything else is a usage error: one line naming it and the usage on standard error, status 2.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pelio {

struct CommandLine
{
    enum class Action
    {
        Run,        // the resident program
        Help,       // print the usage
        Version,    // print "Pelio" and the version
        ConfigShow, // print every setting
        ConfigGet,  // print the setting `name`
        ConfigSet,  // store `value` (or, without one, a line of standard input) as setting `name`
        Publish,    // ask the copy that runs to publish, as its window's command does
        Unpublish,  // ask it to unpublish
        Status,     // ask it how it stands
        Error       // `error` says what is wrong
    };

    Action action = Action::Run;
    bool tray = false;     // Run: start hidden in the tray
    std::string name;      // ConfigGet, ConfigSet
    std::string value;     // ConfigSet with hasValue
    bool hasValue = false; // ConfigSet: the value was given on the command line
    std::string error;     // Error: one line, without the program's name or line end
};

// The exit status of a usage error.
inline constexpr int kUsageStatus = 2;

// Reads the arguments after the program's name.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

// The usage text, ending in a line break.
std::string UsageText();

} // namespace pelio
