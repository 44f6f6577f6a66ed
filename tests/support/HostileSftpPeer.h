// HostileSftpPeer: a scripted SFTP server on 127.0.0.1 (libssh's server side, a host key of its
// own, any password let in) whose listings misbehave, for the SFTP client's bounds. It answers
// INIT, REALPATH and OPENDIR as a server would, and then every READDIR as its script says:
//   Endless       - a full SSH_FXP_NAME reply of fresh names, for ever
//   LongName      - one entry whose name is longer than any listing line may be
//   Trickle       - a NAME reply sent one byte every 50 ms
//   Silent        - nothing at all
//   FailsMidway   - three NAME replies of 1000 names, then a failure status ("disk read error")
// One client at a time, served on a thread of its own until the object goes.
//
//   pelio::test::HostileSftpPeer peer(pelio::test::HostileSftpPeer::Script::Endless);
//   home.Trust(peer.KnownHostsLine());
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace pelio::test {

class HostileSftpPeer
{
public:
    enum class Script
    {
        Endless,
        LongName,
        Trickle,
        Silent,
        FailsMidway,
    };

    explicit HostileSftpPeer(Script script);
    ~HostileSftpPeer();
    HostileSftpPeer(const HostileSftpPeer&) = delete;
    HostileSftpPeer& operator=(const HostileSftpPeer&) = delete;

    bool IsRunning() const { return m_running; }
    std::string ServerText() const { return "sftp://127.0.0.1:" + std::to_string(m_port); }
    std::string KnownHostsLine() const { return m_knownHostsLine; }
    // NAME replies sent so far.
    std::uint64_t NamesSent() const { return m_namesSent; }

private:
    void Serve();

    Script m_script;
    void* m_bind = nullptr; // ssh_bind
    std::uint16_t m_port = 0;
    std::string m_knownHostsLine;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_namesSent{0};
    std::thread m_thread;
};

} // namespace pelio::test
