// SshClientHome: HOME points into a new temporary folder for the life of the object, with an empty
// ~/.ssh (0700) and no SSH_AUTH_SOCK, so an SFTP client under test finds only the known hosts,
// keys and agent the test gives it, never the real user's.
//
//   pelio::test::SshClientHome home;
//   home.Trust(server.KnownHostsLine());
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

class SshClientHome
{
public:
    SshClientHome() : m_oldHome(Get("HOME")), m_oldAgent(Get("SSH_AUTH_SOCK"))
    {
        ::setenv("HOME", Root().c_str(), 1);
        ::unsetenv("SSH_AUTH_SOCK");
        std::filesystem::create_directory(SshDir());
        ::chmod(SshDir().c_str(), 0700);
    }
    ~SshClientHome()
    {
        Restore("HOME", m_oldHome);
        Restore("SSH_AUTH_SOCK", m_oldAgent);
    }
    SshClientHome(const SshClientHome&) = delete;
    SshClientHome& operator=(const SshClientHome&) = delete;

    std::string Root() const { return m_dir.path().toStdString(); }
    std::string SshDir() const { return Root() + "/.ssh"; }
    std::string KnownHosts() const { return SshDir() + "/known_hosts"; }

    // Adds a line to ~/.ssh/known_hosts.
    void Trust(const std::string& line) const { std::ofstream(KnownHosts(), std::ios::app) << line << "\n"; }
    std::string KnownHostsText() const
    {
        std::ifstream in(KnownHosts(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Puts a private key (and its public half beside it) where the default key files are looked for.
    void UseKey(const std::string& privateKey, const std::string& name = "id_ed25519") const
    {
        const std::string target = SshDir() + "/" + name;
        std::filesystem::copy_file(privateKey, target, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(privateKey + ".pub", target + ".pub",
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0600);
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
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    QTemporaryDir m_dir;
    std::optional<std::string> m_oldHome;
    std::optional<std::string> m_oldAgent;
};

} // namespace pelio::test
