// A per-test user home: XDG_CONFIG_HOME and XDG_DATA_HOME point into a new temporary folder for
// the life of the object, so each test starts as a first run and never touches the real home.
#pragma once

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace pelio::test {

class FreshHome
{
public:
    FreshHome() : m_oldConfig(Get("XDG_CONFIG_HOME")), m_oldData(Get("XDG_DATA_HOME"))
    {
        UseConfigHome(Root() + "/config");
        UseDataHome(Root() + "/data");
    }
    ~FreshHome()
    {
        Restore("XDG_CONFIG_HOME", m_oldConfig);
        Restore("XDG_DATA_HOME", m_oldData);
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

    std::string Root() const { return m_dir.path().toStdString(); }
    std::string ConfigHome() const { return m_config; }
    std::string DataHome() const { return m_data; }
    std::string RegistryFile() const { return m_config + "/Tolvarin/registry.sqlite"; }
    std::string KeysFolder() const { return m_data + "/Tolvarin/keys"; }
    std::string ContainerFile() const { return KeysFolder() + "/Pelio"; }

    // Another user's key store: a second data home below the same root.
    void UseDataHome(const std::string& path)
    {
        m_data = path;
        setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    void UseConfigHome(const std::string& path)
    {
        m_config = path;
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }

private:
    static std::optional<std::string> Get(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    QTemporaryDir m_dir;
    std::optional<std::string> m_oldConfig;
    std::optional<std::string> m_oldData;
    std::string m_config;
    std::string m_data;
};

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Permission bits of a file or folder, not following a final link; -1 when it does not exist.
inline int ModeOf(const std::string& path)
{
    struct stat info
    {};
    return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

} // namespace pelio::test
