// HostileFtpPeer: a scripted FTP server on loopback that misbehaves in one chosen way, for the
// bounds of the FTP client: replies cut short, trickled, endless or too long, endless listings,
// a passive reply that names a third party, an active-mode connection from a foreign address.
//
// The peer listens on 127.0.0.1 at a port the system picks, from construction on, and serves each
// connection on a thread of its own. Until its mode says otherwise it behaves: greeting, USER
// (331), PASS (230), TYPE, CWD, PWD, FEAT (EPSV, EPRT and SIZE, no MLST, so listings are LIST),
// EPSV, PASV, EPRT, PORT, LIST (one entry, "good.txt"), MKD, DELE, STOR, SIZE, MLST (every file
// 0644), SITE CHMOD (accepted, changing nothing), RNFR, RNTO, NOOP, ABOR (225 when no transfer is
// left to abort), QUIT; AUTH is refused (502). Files live in memory under the names the client
// gives (File(), PutFile()); an upload whose data connection is reset gets "426" and is not kept,
// as real servers answer it. Any user and password will do. The destructor stops the peer and
// releases every waiting step.
//
//   HostileFtpPeer peer(HostileFtpPeer::Mode::TrickledPreliminary);
//   auto connection = session.GetFtpConnection(peer.ServerText(), "u", "p", true);
//   EXPECT_FALSE(connection->CreateDirectory("x"));   // "120 wait" every 250 ms, never an end
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelio::test {

class HostileFtpPeer
{
public:
    enum class Mode
    {
        Behaved,
        Silent,              // accepts and never says a word
        CutGreeting,         // "220-hello" and then closes
        CutReply,            // answers DELE with "250-deleting" and then closes
        TrickledPreliminary, // answers MKD with "120 wait" every 400 ms for 32 s, then closes
        ManyPreliminary,     // answers MKD with nine "120 wait" and then "257"
        EndlessLine,         // answers MKD with "257 " and then bytes without a line end, for ever
        EndlessReply,        // answers MKD with "257-" and then continuation lines, for ever
        EndlessListing,      // LIST sends entries of ListLineWidth bytes for ever
        LongListingLine,     // LIST sends one line of 70,000 bytes
        ThirdPartyPassive,   // refuses EPSV; PASV names 127.0.0.2, which listens on the same port
        ForeignActive,       // in active mode connects first from 127.0.0.2, then from 127.0.0.1
        SlowReplies,         // behaves, but answers every command after login 1.5 s late
        SilentTls,           // answers AUTH TLS with 234 and then never says a word
        TlsTrailer,          // answers AUTH TLS with 234 and a "230" line after it, in the clear
        StrayReply,          // answers CWD with "550" and a stray "250" after it
        IdleFarewell,        // 200 ms after the login's TYPE says "421 Timeout." unasked, and closes
        EpsvBusy,            // answers EPSV with "425 busy"; PASV works
        EpsvDeadPort,        // EPSV names a port where nothing listens; PASV works
        ActiveRefused,       // in active mode answers LIST and STOR with "150", then "425" unconnected
        ActiveRefusedAtOnce, // in active mode answers LIST and STOR with "425" at once
        ActivePortRefused,   // refuses EPRT and PORT (501), as servers do an address not the client's
        ActiveNeverConnects, // in active mode answers LIST and STOR with "150" and never connects;
                             // ABOR then gets "426" and "226"
        Epsv314,             // answers EPSV with "314", a code EPSV never gives; PASV works
        Epsv200,             // answers EPSV with "200 OK"; PASV works
        EpsvSilentPort,      // EPSV names a port whose backlog is full: SYNs are dropped; PASV works
        EpsvUnanswered,      // EPSV gets no answer at all; PASV works
        OpenGreeting,        // greets with "230" (no login needed); USER gets "503 Already logged in"
        StalledUpload,       // STOR reads kStallAfter bytes, then nothing until the data connection
                             // ends or a command comes; keeps the file only after a FIN (226), not
                             // after a reset (426)
        StalledUploadQuiet,  // the same, but a reset gets no reply and the next ABOR only "226"
        CutUpload,           // STOR reads 10 bytes, closes the data connection unread, answers 226
        DroppedUpload,       // STOR reads every byte and answers 226, but keeps nothing
        SlowUpload,          // STOR reads at kSlowUploadRate through a receive buffer of 64 KiB
    };
    static constexpr std::size_t kSlowUploadRate = 1 << 20; // bytes a second
    static constexpr std::size_t kStallAfter = 4 << 20;     // bytes a stalled upload reads

    // How the data connection of the last upload ended, as the server saw it.
    enum class DataEnd
    {
        None, // no upload yet, or the peer stopped first
        Fin,  // the client ended it: the file was whole, as far as the server can tell
        Reset,
    };

    explicit HostileFtpPeer(Mode mode, std::size_t listLineWidth = 64);
    ~HostileFtpPeer();
    HostileFtpPeer(const HostileFtpPeer&) = delete;
    HostileFtpPeer& operator=(const HostileFtpPeer&) = delete;

    bool IsListening() const { return m_port != 0; }
    std::string ServerText() const { return "127.0.0.1:" + std::to_string(m_port); }

    // Every command line received so far, each ended by LF.
    std::string Commands() const;
    // The bytes of the file `name` holds, or nothing when there is none.
    std::optional<std::string> File(const std::string& name) const;
    void PutFile(const std::string& name, std::string bytes);
    // Control connections accepted so far.
    int Connections() const { return m_connections; }
    // Connections the third party of ThirdPartyPassive took.
    int ThirdPartyConnections() const { return m_thirdParty; }
    DataEnd LastUploadEnd() const { return m_uploadEnd; }
    // Bytes the upload in progress, or the last one, has brought so far.
    std::size_t UploadedBytes() const { return m_uploaded; }

private:
    void Serve();
    void Session(int fd);
    bool ReadLine(int fd, std::string& line);
    bool Send(int fd, std::string_view data);
    bool WaitFor(int fd, short events, int timeoutMs) const; // false when stopped or timed out
    bool Pause(int ms) const;                                // false when stopped
    // -1 on failure, as for the rest
    int Listen(const char* host, std::uint16_t port, int backlog = 8);
    int FullListener();          // a listener on loopback whose backlog is full: SYNs to it are dropped
    int AcceptOne(int listener); // -1 also on stop
    int ConnectFrom(const char* source, const std::string& host, std::uint16_t port);
    void ServeListing(int data);
    std::string ReceiveUpload(int data);
    // StalledUpload's STOR on `data`; `abortReply` is what the next ABOR gets. False when the
    // control connection failed.
    bool ServeStalledUpload(int control, int data, const std::string& name, std::string& abortReply);
    void Track(int fd);
    void CloseNow(int fd); // closed at once (unread bytes make it a reset), no longer tracked

    Mode m_mode;
    std::size_t m_lineWidth;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_thirdParty{0};
    std::atomic<int> m_connections{0};
    std::atomic<DataEnd> m_uploadEnd{DataEnd::None};
    std::atomic<std::size_t> m_uploaded{0};
    mutable std::mutex m_mutex;
    std::string m_commands;
    std::map<std::string, std::string> m_files;
    std::vector<int> m_fds; // every socket opened, closed by the destructor
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

} // namespace pelio::test
