// HostileSftpPeer: a scripted SFTP server on 127.0.0.1 (libssh's server side, a host key of its
// own, any password let in). Its listing scripts misbehave, for the SFTP client's bounds: they
// answer INIT, REALPATH and OPENDIR as a server would, and then every READDIR as the script says:
//   Endless       - a full SSH_FXP_NAME reply of fresh names, for ever
//   LongName      - one entry whose name is longer than any listing line may be
//   Trickle       - a NAME reply sent one byte every 50 ms
//   Silent        - nothing at all
//   FailsMidway   - three NAME replies of 1000 names, then a failure status ("disk read error")
// The script Files serves files held in memory with their modes (SftpFileStore.h), with the
// refusals of real servers that its options name, and logs every request.
// One client at a time, each in turn, served on a thread of its own until the object goes.
//
//   pelio::test::HostileSftpPeer peer(pelio::test::HostileSftpPeer::Script::Endless);
//   home.Trust(peer.KnownHostsLine());
//
//   pelio::test::HostileSftpPeer files({.posixRename = false, .refuseSetstat = true});
//   files.PutFile("/www/ip.html", "IP=old", 0644);
//   ... EXPECT_EQ(files.Mode("/www/ip.html"), 0644u) << files.Requests();
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/SftpFileStore.h"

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
        Files,
        FailsMidway,
    };
    using Files = SftpFileStore::Options;

    explicit HostileSftpPeer(Script script);
    // The script Files with these options.
    explicit HostileSftpPeer(Files files);
    ~HostileSftpPeer();
    HostileSftpPeer(const HostileSftpPeer&) = delete;
    HostileSftpPeer& operator=(const HostileSftpPeer&) = delete;

    bool IsRunning() const { return m_running; }
    std::string ServerText() const { return "sftp://127.0.0.1:" + std::to_string(m_port); }
    std::string KnownHostsLine() const { return m_knownHostsLine; }
    // NAME replies sent so far.
    std::uint64_t NamesSent() const { return m_namesSent; }

    // The script Files's files (names absolute, "/" the login folder) and requests; see
    // SftpFileStore.h for the lines of Requests().
    std::optional<std::string> File(const std::string& name) const { return m_store->File(name); }
    std::optional<std::uint32_t> Mode(const std::string& name) const { return m_store->Mode(name); }
    void PutFile(const std::string& name, const std::string& bytes, std::uint32_t mode = 0644)
    {
        m_store->PutFile(name, bytes, mode);
    }
    std::string Requests() const { return m_store->Requests(); }

private:
    void Start();
    void Serve();
    void ServeOne();

    Script m_script;
    std::unique_ptr<SftpFileStore> m_store;
    void* m_bind = nullptr; // ssh_bind
    std::uint16_t m_port = 0;
    std::string m_knownHostsLine;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_namesSent{0};
    std::thread m_thread;
};

} // namespace pelio::test
