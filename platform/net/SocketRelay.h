// SocketRelay: a TCP socket read in large pieces on behalf of a library that reads it 4 KiB at a
// time (libssh). The kernel grows a connection's receive window only when a round trip's data is
// taken from the socket as it arrives; small reads leave most of each burst queued, and the window
// stays at its first 64 KB: one round trip per 64 KB however fast the line. The relay moves bytes
// between the socket and one end of a socket pair on a thread of its own, taking whatever the
// socket holds in one read; the library is handed the pair's other end.
//
// Promises:
// - Bytes pass in order both ways; the end of either side is passed on as an end (a half-close),
//   a failure of the socket as the end of both ways, so the library's calls end at once.
// - Shut() ends both ways now, from any thread.
// - The socket is not owned and must outlive the relay. The library may close its end itself (it
//   does on some paths); the destructor closes that end only where its number still names it.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

#include "platform/net/UniqueFd.h"

namespace pelio {

class SocketRelay
{
public:
    // Relays `fd`; null, with `reason`, when the pair or the thread cannot be made.
    static std::unique_ptr<SocketRelay> Start(int fd, std::string& reason);
    ~SocketRelay();
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    // The end to hand to the library, non-blocking.
    int Inner() const { return m_inner; }
    void Shut();

private:
    SocketRelay(int fd, UniqueFd outer, int inner, UniqueFd wake);
    void Run();
    void Relay();

    int m_fd;
    UniqueFd m_outer; // the relay's end of the pair
    int m_inner;      // the library's end: closed by the destructor only while it still names it
    dev_t m_innerDevice = 0;
    ino_t m_innerInode = 0;
    UniqueFd m_wake; // eventfd: the destructor's stop
    std::thread m_thread;
};

} // namespace pelio
