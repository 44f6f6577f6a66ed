// A data connection of the FTP client: its socket and, under PROT P, the TLS channel on it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/net/Socket.h"
#include "platform/net/TlsChannel.h"

namespace pelio {

struct DataLink
{
    socket_io::Fd fd;
    std::unique_ptr<TlsChannel> tls;

    bool IsOpen() const { return fd.IsOpen(); }
    bool Send(std::string_view data, socket_io::Clock::time_point deadline, std::string& reason);
    ssize_t Receive(char* buffer, std::size_t size, socket_io::Clock::time_point deadline, std::string& reason);
    // Ends the connection; with TLS, close_notify goes first (it ends an upload) and, when the
    // transfer went well, the server's own close follows before the socket closes.
    void Close(socket_io::Clock::time_point deadline, bool awaitPeer);
};

} // namespace pelio
