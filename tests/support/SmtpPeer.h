// SmtpPeer: a scripted mail-server peer on loopback for tests of the address lookup.
//
// The peer listens on 127.0.0.1 (or ::1) at a port the system picks, from construction on, and serves
// connections one after another on its own thread, playing the same script for each (or one
// script for each connection, chosen by its number). A script is a list of steps: send bytes,
// wait for the client's next line (up to LF), pause, expect silence (a pregreet test: a client
// that speaks early is turned away, as postfix's postscreen does), or close. After
// the last step the peer keeps the connection open and records what arrives until the client
// closes it, so an empty script is a server that accepts and never says a word. Everything each
// client sent is recorded, one entry per connection. The destructor stops the peer and closes
// every socket, and releases a step that is still waiting.
//
//   SmtpPeer peer(SmtpPeer::Greeting("250 mail.example Hello [203.0.113.7]\r\n"));
//   thread->SetTrace(peer.Trace());                 // "127.0.0.1:<port>"
//   ... run a cycle ...
//   EXPECT_EQ(peer.Received().at(0), "HELO 127.0.0.1\r\nQUIT\r\n");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/UniqueFd.h"

namespace pelio::test {

class SmtpPeer
{
public:
    struct Step
    {
        enum class Kind
        {
            Send,      // write `text` in one send call
            AwaitLine, // read until the client has sent a LF (or closed)
            Pause,     // wait `pause`
            Quiet,     // wait `pause` for the client to say nothing; a byte from it meanwhile is a
                       // pregreet: "521 5.5.1 Protocol error" and the connection closed
            Close,     // close the connection at once
        };
        Kind kind;
        std::string text;
        std::chrono::milliseconds pause{0};
    };

    static Step Send(std::string text) { return {Step::Kind::Send, std::move(text), {}}; }
    static Step AwaitLine() { return {Step::Kind::AwaitLine, {}, {}}; }
    static Step Pause(std::chrono::milliseconds pause) { return {Step::Kind::Pause, {}, pause}; }
    static Step Quiet(std::chrono::milliseconds pause) { return {Step::Kind::Quiet, {}, pause}; }
    static Step Close() { return {Step::Kind::Close, {}, {}}; }

    // The usual exchange: "220 mail.example ESMTP\r\n", wait for the HELO line, then `reply`;
    // then wait for the next line (QUIT), answer "221 2.0.0 Bye\r\n" and close.
    static std::vector<Step> Greeting(const std::string& reply);
    // The same up to `reply`, then silence: a server that never answers QUIT.
    static std::vector<Step> GreetingThenSilence(const std::string& reply);

    enum class Loopback
    {
        V4, // 127.0.0.1
        V6, // ::1
    };

    explicit SmtpPeer(std::vector<Step> script, Loopback on = Loopback::V4);
    // A script of its own for each connection (0 for the first), such as a server whose echoed
    // address changes at every lookup.
    using Scripts = std::function<std::vector<Step>(std::size_t connection)>;
    struct PerConnection
    {
        explicit PerConnection(Scripts chosen) : scripts(std::move(chosen)) {}
        Scripts scripts;
    };
    explicit SmtpPeer(PerConnection scripts, Loopback on = Loopback::V4);
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    // False when the peer could not listen; the tests should then fail.
    bool IsListening() const { return m_listenFd.IsOpen(); }
    std::uint16_t Port() const { return m_port; }
    // The address as a Trace setting: "127.0.0.1:<port>" or "[::1]:<port>".
    std::string Trace() const;

    // What each connection's client sent so far, in the order of the connections.
    std::vector<std::string> Received() const;
    // Whether connection `index`'s client sent QUIT as a line of its own.
    bool SawQuit(std::size_t index) const;
    // Whether connection `index`'s client spoke during a Quiet step (and was turned away).
    bool Pregreeted(std::size_t index) const;
    // Number of connections accepted so far.
    int Connections() const;
    // Waits until `count` connections have been closed by either side; false after `timeout`.
    bool WaitForClosedConnections(int count, std::chrono::milliseconds timeout) const;

private:
    void Serve();
    void Play(int fd, std::size_t index);
    bool WaitReadable(int fd, int timeoutMs) const; // false when stopping
    bool ReadInto(int fd, std::size_t index);       // false on close or error

    Scripts m_scripts;
    Loopback m_on;
    UniqueFd m_listenFd;
    UniqueFd m_wakeFd; // eventfd that releases every wait when the peer stops
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_received;
    std::vector<bool> m_pregreeted;
    int m_closed = 0;

    std::thread m_thread;
};

} // namespace pelio::test
