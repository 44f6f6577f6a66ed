#include "platform/net/SshChannel.h"

#include "platform/module/Module.h"
#include "platform/net/Socket.h"

namespace pelio {

std::unique_ptr<SshChannel> SshChannel::Open(int fd, const SshLogin& login, Clock::time_point deadline, SshHostKey& key,
                                             std::string& reason)
{
    // Loaded once, by the first SFTP connection, and never unloaded: a worker may still be in it
    // while the program's statics go.
    static const Module& module = *new Module(PELIO_SSH_MODULE);
    socket_io::IgnoreBrokenPipes(); // libssh writes with send() without MSG_NOSIGNAL
    const auto open = reinterpret_cast<SshOpenFunction>(module.EntryPoint("SSH", kSshOpenSymbol, reason));
    if (!open)
        return nullptr;
    return std::unique_ptr<SshChannel>(open(fd, login, deadline, key, reason));
}

} // namespace pelio
