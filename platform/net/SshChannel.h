// SshChannel: the "sftp" subsystem channel of an SSH connection, client side, as a byte stream
// that the SFTP client speaks its protocol over.
//
// Promises:
// - Open() runs the SSH handshake on a connected socket, checks the server's host key as OpenSSH
//   does with StrictHostKeyChecking yes (the user's known_hosts, hashed entries and [host]:port
//   entries included, then the system's; a key that a "@revoked" line names is refused whatever
//   else they say, and "@cert-authority" lines make no key known), and only for a key found there
//   logs in: with a password, by "password" and then "keyboard-interactive" answering with the
//   same password; without one, by the user's agent (SSH_AUTH_SOCK) and then the default key
//   files that need no passphrase. An unknown, changed or revoked key fails before any
//   authentication, the password never sent.
// - Every step ends by the deadline it is given: the channel watches the socket from a thread of
//   its own and shuts it down when a step outlives its deadline, so nothing inside the SSH library
//   can block past it. Abort() does the same at once from any thread. After either, every call fails.
// - A failure says why in one line ("Connection timed out", the server's refusal of the login).
// - The channel does not own the socket; it must not outlive it. One thread at a time, but Abort().
// - The implementation, on libssh, lives in a module (libpelio_ssh.so, LibsshChannel.cpp) loaded by
//   the first Open(), so that a program that never speaks SFTP does not carry libssh. Where the
//   module cannot be loaded, Open() fails with the loader's reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelio {

// Who logs in where, and the files that say which host keys are known and which keys are ours.
struct SshLogin
{
    std::string host; // as the user wrote it: the name known_hosts is searched for
    std::uint16_t port = 22;
    std::string user;
    std::string password;         // empty: the agent, then the default key files
    std::string sshDir;           // the user's ~/.ssh: id_ed25519, id_ecdsa, id_rsa
    std::string knownHosts;       // the user's known_hosts
    std::string globalKnownHosts; // the system's, /etc/ssh/ssh_known_hosts
};

// The server's host key and what known_hosts says of it.
struct SshHostKey
{
    enum class Verdict
    {
        None,    // no key seen (the handshake failed before it)
        Known,   // found, and it matches
        Unknown, // no key of this host is known
        Changed, // the host is known with another key (or another type of key)
        Revoked  // a "@revoked" line for this host names the key: refused, whatever else is known
    };
    Verdict verdict = Verdict::None;
    std::string type;        // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    std::string fingerprint; // "SHA256:..." as ssh-keygen -l prints it
    std::string entry;       // the key's known_hosts line for this host and port, without line end
};

class SshChannel
{
public:
    using Clock = std::chrono::steady_clock;

    // Inline, so that the module carries the class's vtable itself.
    virtual ~SshChannel() = default;
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // The sftp channel on the connected socket `fd` by `deadline`: handshake, host key, login,
    // channel and subsystem. Null, with `reason`, on any failure; `key` tells the host key's
    // verdict whenever a key was seen.
    static std::unique_ptr<SshChannel> Open(int fd, const SshLogin& login, Clock::time_point deadline, SshHostKey& key,
                                            std::string& reason);

    // Sends all of `data` by `deadline`.
    virtual bool SendAll(std::string_view data, Clock::time_point deadline, std::string& reason) = 0;
    // One read of at most `size` bytes by `deadline`: the count (at least 1), 0 at the end of the
    // channel, -1 on failure or time-out (`reason` says which).
    virtual ssize_t ReceiveSome(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason) = 0;
    // Ends the channel and the connection politely, by `deadline`.
    virtual void Close(Clock::time_point deadline) = 0;
    // Shuts the socket down now; any thread. The call in progress, and every later one, fails.
    virtual void Abort() = 0;

protected:
    SshChannel() = default;
};

// How the reason of a login the server refused (every method tried) begins, so that the caller
// can tell it from a failed connection: trying again cannot mend it.
inline constexpr std::string_view kSshLoginRefused = "login refused: ";

// The module's one entry point, looked up by name: Open() of the libssh channel. Null, with
// `reason`, on failure; never throws.
using SshOpenFunction = SshChannel* (*)(int fd, const SshLogin& login, SshChannel::Clock::time_point deadline,
                                        SshHostKey& key, std::string& reason);
inline constexpr const char* kSshOpenSymbol = "pelio_ssh_open";

} // namespace pelio
