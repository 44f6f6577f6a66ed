/*
 * Sends state lines as datagrams to the socket named in the environment when the object is made.
 * SendOnce() and Status() decide whether a message is due, and both pass it to Send(), which
 * builds the address and opens a new socket for each call. An empty m_socket turns both into
 * no-ops.
 */
#include "app/ServiceNotifier.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/net/UniqueFd.h"

namespace pelio {

ServiceNotifier::ServiceNotifier()
{
    // Copied before unsetenv(), after which the pointer from getenv() may no longer be used.
    if (const char* socket = std::getenv("NOTIFY_SOCKET"))
        m_socket = socket;
    ::unsetenv("NOTIFY_SOCKET");
}

void ServiceNotifier::SendOnce(bool& sent, std::string_view state)
{
    if (sent || m_socket.empty())
        return;
    // Set before sending, so a datagram that fails is not tried again.
    sent = true;
    Send(m_socket, state);
}

void ServiceNotifier::Status(const std::string& line)
{
    // The line is remembered only once sent, so a failed one goes out again at the next call.
    if (!m_socket.empty() && line != m_status && Send(m_socket, "STATUS=" + line))
        m_status = line;
}

bool ServiceNotifier::Send(const std::string& socket, std::string_view state)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A lone "/" or "@" names nothing; a name that fills sun_path would leave no room for a path's
    // closing NUL.
    if (socket.size() < 2 || socket.size() >= sizeof address.sun_path || (socket[0] != '/' && socket[0] != '@'))
        return false;
    std::memcpy(address.sun_path, socket.data(), socket.size());
    if (socket[0] == '@')
        address.sun_path[0] = '\0'; // the abstract namespace: the name is the bytes given, no NUL after
    // Counts only the name's bytes: "@abc" gives 4 after the offset, since in the abstract
    // namespace a trailing NUL would belong to the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return fd.IsOpen() &&
           ::sendto(fd.Get(), state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), length) == static_cast<ssize_t>(state.size());
}

} // namespace pelio
