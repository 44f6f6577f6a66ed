// SshAgent: an ssh-agent of the test's own on a socket in a temporary folder, holding the keys
// added to it; ended with the object. Socket() is what SSH_AUTH_SOCK names for a client.
//
//   pelio::test::SshAgent agent;
//   ASSERT_TRUE(agent.IsRunning() && agent.Add(server.ClientKey()));
//   ::setenv("SSH_AUTH_SOCK", agent.Socket().c_str(), 1);
#pragma once

#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

namespace pelio::test {

class SshAgent
{
public:
    SshAgent()
    {
        // "SSH_AUTH_SOCK=...; export SSH_AUTH_SOCK;\nSSH_AGENT_PID=1234; export SSH_AGENT_PID;"
        const std::string text = Output("ssh-agent -s -a '" + Socket() + "' 2>/dev/null");
        const std::size_t at = text.find("SSH_AGENT_PID=");
        if (at != std::string::npos)
            m_pid = static_cast<pid_t>(std::stol(text.substr(at + 14)));
    }
    ~SshAgent()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    std::string Socket() const { return m_dir.path().toStdString() + "/agent"; }
    bool Add(const std::string& privateKey) const
    {
        return std::system(("SSH_AUTH_SOCK='" + Socket() + "' ssh-add -q '" + privateKey + "' 2>/dev/null").c_str()) ==
               0;
    }

private:
    static std::string Output(const std::string& command)
    {
        std::string text;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        if (!pipe)
            return text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe.get()))
            text += buffer;
        return text;
    }

    QTemporaryDir m_dir;
    pid_t m_pid = -1;
};

} // namespace pelio::test
