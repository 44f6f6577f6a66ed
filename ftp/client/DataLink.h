// A data connection of the FTP client: its socket and, under PROT P, the TLS channel on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/net/NetCancel.h"
#include "platform/net/Socket.h"
#include "platform/net/TlsChannel.h"

namespace pelio {

struct DataLink
{
    socket_io::Fd fd;
    std::unique_ptr<TlsChannel> tls;
    NetCancel::Watch watch; // shuts `fd` down on the session's cancel; released before `fd` closes

    bool IsOpen() const { return fd.IsOpen(); }
    bool Send(std::string_view data, socket_io::Clock::time_point deadline, std::string& reason);
    ssize_t Receive(char* buffer, std::size_t size, socket_io::Clock::time_point deadline, std::string& reason);
    // Ends an upload whose every byte has been sent and tells whether the server took it whole:
    // it waits until the send queue is empty (its deadline `timeout` from the last byte that left
    // it, never past `cutoff`), ends our side (close_notify first with TLS, then a half-close) and
    // waits, as bounded, for the server's end: with TLS its close_notify or a plain end of its
    // stream, as our close_notify alone marks the upload's end. A reset, a broken pipe, or the
    // server's end before it had taken every byte fails, with `reason`. The wait for the server's
    // end also watches `control` (-1: none): once every byte is taken, a reply there ends it, for
    // a server that answers and keeps the data connection open.
    bool EndUpload(std::chrono::milliseconds timeout, socket_io::Clock::time_point cutoff, int control,
                   std::string& reason);
    // Ends the connection; with TLS, close_notify goes first (it ends an upload) and, when the
    // transfer went well, the server's own close follows before the socket closes.
    void Close(socket_io::Clock::time_point deadline, bool awaitPeer);
    // Ends a transfer that failed on this side with a reset: the peer sees the connection broken,
    // never ended (no FIN, and with TLS no close_notify), so it cannot take a part for the whole.
    void Abort();
};

} // namespace pelio
