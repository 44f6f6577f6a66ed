// Which libraries a process has mapped, from /proc/<pid>/maps: for tests that a library is loaded
// only when needed, or unloaded again.
//
//   EXPECT_FALSE(pelio::test::IsMapped("libssl.so"));                       // this process
//   EXPECT_EQ(pelio::test::MappedAmong({"libsqlite3", "libssl"}, pid), ""); // another one
#pragma once

#include <fstream>
#include <initializer_list>
#include <string>

namespace pelio::test {

// The names among `names` (parts of file names) that the process `pid` maps, in their order,
// separated by spaces; "" when none.
inline std::string MappedAmong(std::initializer_list<const char*> names, const std::string& pid = "self")
{
    std::ifstream maps("/proc/" + pid + "/maps");
    std::string text;
    for (std::string line; std::getline(maps, line);)
        text += line + "\n";
    std::string found;
    for (const char* name : names)
        if (text.find(name) != std::string::npos)
            found += std::string(found.empty() ? "" : " ") + name;
    return found;
}

inline bool IsMapped(const char* name, const std::string& pid = "self")
{
    return !MappedAmong({name}, pid).empty();
}

} // namespace pelio::test
