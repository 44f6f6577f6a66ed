#include "platform/net/TlsChannel.h"

#include "platform/module/Module.h"
#include "platform/net/Socket.h"

namespace pelio {

std::unique_ptr<TlsChannel> TlsChannel::Open(int fd, const std::string& host, Clock::time_point deadline,
                                             std::string& reason)
{
    // Loaded once, by the first TLS connection, and never unloaded: a worker may still be in it
    // while the program's statics go.
    static const Module& module = *new Module(PELIO_TLS_MODULE);
    socket_io::IgnoreBrokenPipes(); // OpenSSL writes with write(), without MSG_NOSIGNAL
    const auto open = reinterpret_cast<TlsOpenFunction>(module.EntryPoint("TLS", kTlsOpenSymbol, reason));
    if (!open)
        return nullptr;
    return std::unique_ptr<TlsChannel>(open(fd, host, deadline, reason));
}

} // namespace pelio
