// LibsshChannel: the SshChannel of SshChannel.h on libssh, built into the module libpelio_ssh.so
// together with its entry point pelio_ssh_open (kSshOpenSymbol).
//
// libssh runs in its blocking mode, its own time-outs out of the way; the deadlines are kept by a
// watchdog thread that shuts the socket down when a step outlives its deadline, which makes any
// call inside libssh fail at once. libssh speaks through a SocketRelay, which reads the server's
// socket in large pieces so that its receive window grows; reads ask libssh for a whole channel
// window (4 MiB), so that the channel's window stays that large.
#pragma once

#include "platform/net/SshChannel.h"
#include "platform/net/UniqueFd.h"

#include <condition_variable>
#include <mutex>
#include <thread>

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_callbacks_struct;

namespace pelio {

class SocketRelay;

class LibsshChannel final : public SshChannel
{
public:
    ~LibsshChannel() override;

    static std::unique_ptr<LibsshChannel> Open(int fd, const SshLogin& login, Clock::time_point deadline,
                                               SshHostKey& key, std::string& reason);

    bool SendAll(std::string_view data, Clock::time_point deadline, std::string& reason) override;
    ssize_t ReceiveSome(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason) override;
    void Close(Clock::time_point deadline) override;
    void Abort() override;

private:
    explicit LibsshChannel(int fd);

    bool Connect(const SshLogin& login, SshHostKey& key, std::string& reason);
    bool CheckHostKey(const SshLogin& login, SshHostKey& key, std::string& reason);
    bool Authenticate(const SshLogin& login, std::string& reason);
    bool OpenSubsystem(std::string& reason);

    // The watchdog: Arm() before a step (false when the socket is already shut), Disarm() after.
    bool Arm(Clock::time_point deadline);
    void Disarm();
    void Watch();
    // Why the step failed: the watchdog's or the stop's reason when it fired, else libssh's.
    std::string Failure() const;

    int m_fd;                             // the caller's socket; libssh speaks through the relay
    std::unique_ptr<SocketRelay> m_relay; // set before any other thread can reach the object
    UniqueFd m_agent;                     // our connection to the user's agent (under m_mutex), shut down with m_fd
    int m_agentDuplicate = -1;
    ssh_session_struct* m_session = nullptr;
    ssh_channel_struct* m_channel = nullptr;
    std::unique_ptr<ssh_callbacks_struct> m_callbacks;
    std::unique_ptr<char[]> m_inbox; // what the last read of the channel brought, [m_inboxAt, m_inboxEnd) not handed on
    std::size_t m_inboxAt = 0;
    std::size_t m_inboxEnd = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Clock::time_point m_armed = Clock::time_point::max();
    Clock::time_point m_waiting = Clock::time_point::max(); // what the watchdog waits for
    bool m_timedOut = false;
    bool m_aborted = false;
    bool m_quit = false;
    std::thread m_watchdog;
};

} // namespace pelio
