#include "platform/store/UserDirs.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelio {
namespace {

// $HOME when it is an absolute path, else the user's home folder in the password database: a
// relative value would put the store below whatever the current folder is.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string BaseFolder(const char* variable, const char* belowHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + belowHome;
}

} // namespace

std::string XdgConfigHome()
{
    return BaseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string XdgDataHome()
{
    return BaseFolder("XDG_DATA_HOME", "/.local/share");
}

bool MakeFolders(const std::string& path)
{
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), 0700) == 0)
            chmod(prefix.c_str(), 0700);
        else if (errno != EEXIST)
            return false;
        if (end == std::string::npos)
            break;
    }
    struct stat info
    {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace pelio
