// ServiceNotifier: the service manager told of the program's state, as a Type=notify unit
// expects: "READY=1" once the window runs, "STOPPING=1" when the exit begins, and "STATUS=" with
// the one-line state (core/StatusLine.h) whenever it changes, for `systemctl status`. One datagram each
// on the AF_UNIX socket that $NOTIFY_SOCKET names (a path, or "@name" in the abstract
// namespace); nothing where the variable is not set. The variable is taken out of the
// environment when the object is made, so that no program started later sends in its name.
#pragma once

#include <string>
#include <string_view>

namespace pelio {

class ServiceNotifier
{
public:
    ServiceNotifier();

    void Ready() { SendOnce(m_readySent, "READY=1"); }
    void Stopping() { SendOnce(m_stoppingSent, "STOPPING=1"); }
    // Sent only when it differs from the status sent last.
    void Status(const std::string& line);

    bool IsActive() const { return !m_socket.empty(); }

    // Sends `state` to the socket named `socket` (the variable's form), never waiting: a manager
    // that reads nothing costs the message, not the program. False when it could not.
    static bool Send(const std::string& socket, std::string_view state);

private:
    void SendOnce(bool& sent, std::string_view state);

    std::string m_socket;
    bool m_readySent = false;
    bool m_stoppingSent = false;
    std::string m_status;
};

} // namespace pelio
