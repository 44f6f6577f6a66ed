#include "ftp/client/DataLink.h"

namespace pelio {

using namespace socket_io;

bool DataLink::Send(std::string_view data, Clock::time_point deadline, std::string& reason)
{
    return tls ? tls->SendAll(data, deadline, reason) : SendAll(fd.Get(), data, deadline, reason);
}

ssize_t DataLink::Receive(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason)
{
    return tls ? tls->ReceiveSome(buffer, size, deadline, reason)
               : ReceiveSome(fd.Get(), buffer, size, deadline, reason);
}

void DataLink::Close(Clock::time_point deadline, bool awaitPeer)
{
    if (tls)
        tls->Close(deadline, awaitPeer);
    tls.reset();
    fd.Reset();
}

} // namespace pelio
