// The command line read as a table: each row its arguments and what they ask for.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"

using namespace pelio;
using Action = CommandLine::Action;

namespace {

// Rows fill the members by position, so a new member goes at the end, with a default, or the rows
// below change meaning. The defaults stand for what a form leaves unset.
struct Row
{
    std::vector<std::string_view> args;
    Action action;
    bool tray = false;
    std::string name = {};
    std::string value = {};
    // Tells an empty value from a missing one: `config set Trace ""` expects value "" with true,
    // `config set Password` expects value "" with false.
    bool hasValue = false;
};

// Gives a braced list such as {"--bogus"} a vector that lasts for the call; the views in it point
// at string literals, which outlive it.
CommandLine Parse(const std::vector<std::string_view>& args)
{
    return ParseCommandLine(args);
}

TEST(CommandLineTest, EachFormAsksForItsAction)
{
    // Three rows fix precedence: --help wins over --version, --tray stays set beside --help, and
    // after `config set User` the text "--tray" is the value, so tray stays false.
    const Row rows[] = {
        {{}, Action::Run},
        {{"--tray"}, Action::Run, true},
        {{"--help"}, Action::Help},
        {{"-h"}, Action::Help},
        {{"--version"}, Action::Version},
        {{"--version", "--help"}, Action::Help},
        {{"--tray", "--help"}, Action::Help, true},
        {{"config", "show"}, Action::ConfigShow},
        {{"config", "get", "server"}, Action::ConfigGet, false, "server"},
        {{"config", "set", "Sleep", "6000"}, Action::ConfigSet, false, "Sleep", "6000", true},
        {{"config", "set", "Trace", ""}, Action::ConfigSet, false, "Trace", "", true},
        {{"config", "set", "Password"}, Action::ConfigSet, false, "Password"},
        {{"config", "set", "User", "--tray"}, Action::ConfigSet, false, "User", "--tray", true},
        {{"publish"}, Action::Publish},
        {{"unpublish"}, Action::Unpublish},
        {{"status"}, Action::Status},
    };
    for (const Row& row : rows) {
        const CommandLine line = Parse(row.args);
        // The first row has no arguments, so args[0] may only be read after the empty check.
        SCOPED_TRACE(row.args.empty() ? "(none)" : std::string(row.args[0]) + "...");
        EXPECT_EQ(line.action, row.action) << line.error;
        EXPECT_EQ(line.tray, row.tray);
        EXPECT_EQ(line.name, row.name);
        EXPECT_EQ(line.value, row.value);
        EXPECT_EQ(line.hasValue, row.hasValue);
        EXPECT_EQ(line.error, "");
    }
}

TEST(CommandLineTest, AnythingElseIsOneErrorLineNamingIt)
{
    // Near misses of accepted forms: "Publish" fails on case alone, --tray is refused before a
    // subcommand, and --help does not excuse an unknown option after it.
    const std::vector<std::vector<std::string_view>> rows = {
        {"--bogus"},
        {"-x"},
        {"-platform", "offscreen"},
        {"show"},
        {"--tray", "config", "show"},
        {"config"},
        {"config", "list"},
        {"config", "show", "extra"},
        {"config", "get"},
        {"config", "get", "Server", "Trace"},
        {"config", "set"},
        {"config", "set", "Server", "a", "b"},
        {"--help", "--bogus"},
        {"status", "now"},
        {"--tray", "publish"},
        {"Publish"},
        {"config", "status"},
    };
    for (const auto& args : rows) {
        const CommandLine line = Parse(args);
        SCOPED_TRACE(std::string(args[0]));
        EXPECT_EQ(line.action, Action::Error);
        EXPECT_FALSE(line.error.empty());
        // The error carries no line end of its own, whereas the usage text must finish with one.
        EXPECT_EQ(line.error.find('\n'), std::string::npos);
    }
    EXPECT_NE(Parse({"--bogus"}).error.find("--bogus"), std::string::npos);
}

TEST(CommandLineTest, UsageNamesEveryOption)
{
    const std::string usage = UsageText();
    for (const char* option :
         {"--tray", "--help", "--version", "config show", "config get", "config set", "publish", "unpublish", "status"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    EXPECT_EQ(usage.back(), '\n');
}

} // namespace
