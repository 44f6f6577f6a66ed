// The per-user folders as the environment names them: only absolute values count, as the
// base-directory rules ask, so a relative HOME or XDG_* value never puts the store below the
// current folder.
#include "platform/store/UserDirs.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace pelio;

namespace {

// Sets (or, for nothing, unsets) a variable for the life of the object.
class ScopedEnv
{
public:
    // Keeps the name as a bare pointer, so the string passed must outlive the object; the tests
    // here pass literals.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // The old value is copied before the variable changes, because setenv() may overwrite or
        // free the text getenv() returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that was unset is unset again rather than left empty, as the two are separate
        // states.
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    // A copy would restore the variable a second time, perhaps over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Gives an empty string when the lookup fails, the user has no entry or the entry has no folder.
// getpwuid_r() returns 0 for a missing entry too, so `found` is checked as well.
std::string PasswordDatabaseHome()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

TEST(UserDirs, OnlyAbsoluteValuesCount)
{
    // Where HOME is relative, empty or unset, the expected folders are built from this entry, so
    // the test is skipped without a usable one.
    const std::string own = PasswordDatabaseHome();
    if (own.empty() || own[0] != '/')
        GTEST_SKIP() << "no absolute home folder for this user in the password database";
    const struct
    {
        std::optional<std::string> home;
        std::optional<std::string> config;
        std::optional<std::string> data;
        std::string configHome;
        std::string dataHome;
    } cases[] = {
        {"/home/u", "/cfg", "/dat", "/cfg", "/dat"},
        {"/home/u", std::nullopt, std::nullopt, "/home/u/.config", "/home/u/.local/share"},
        {"/home/u", "", "", "/home/u/.config", "/home/u/.local/share"},
        {"/home/u", "rel/cfg", "./dat", "/home/u/.config", "/home/u/.local/share"},
        {"relative", std::nullopt, std::nullopt, own + "/.config", own + "/.local/share"},
        {"./here", "cfg", "dat", own + "/.config", own + "/.local/share"},
        {"", std::nullopt, std::nullopt, own + "/.config", own + "/.local/share"},
        {std::nullopt, std::nullopt, std::nullopt, own + "/.config", own + "/.local/share"},
        {"relative", "/cfg", "/dat", "/cfg", "/dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.config.value_or("(unset)"));
        // The three objects are destroyed at the end of each pass, so every case starts from the
        // original environment.
        const ScopedEnv home("HOME", c.home);
        const ScopedEnv config("XDG_CONFIG_HOME", c.config);
        const ScopedEnv data("XDG_DATA_HOME", c.data);
        EXPECT_EQ(XdgConfigHome(), c.configHome);
        EXPECT_EQ(XdgDataHome(), c.dataHome);
    }
}

} // namespace
