// CFtpThread's listing as its owner sees it when the worker hands entries over in batches: every
// entry still its own message, in the listing's order, and none kept back while the server stalls.
#include "ftp/FtpThread.h"
#include "tests/ftp/FtpOwner.h"
#include "tests/support/FtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

std::string Name(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    return name;
}

// The events of one FTP_LIST, from its BEGIN to its RESULT.
std::vector<std::string> ListingEvents(const FtpOwner& owner)
{
    const auto begin = std::find(owner.events.begin(), owner.events.end(), "BEGIN 15");
    const auto end = std::find(begin, owner.events.end(), "RESULT 15 1");
    return end == owner.events.end() ? std::vector<std::string>() : std::vector<std::string>(begin, end + 1);
}

TEST(FtpThreadListing, ALongListingArrivesOneMessagePerEntryInOrder)
{
    FtpServer::Options options;
    options.mlsd = false;
    FtpServer server(options);
    ASSERT_TRUE(server.IsRunning());
    server.MakeDir("many");
    constexpr int kEntries = 2500; // several batches
    for (int i = 0; i < kEntries; ++i)
        server.WriteFile("many/" + Name(i), std::string(static_cast<std::size_t>(i % 7), 'x'));

    FtpOwner owner;
    // The owner lags now and then, so that the worker reads ahead into its other batch while the
    // owner still takes in one.
    owner.onEvent = [&](const std::string&) {
        if (owner.entries.size() % 1000 == 1)
            std::this_thread::sleep_for(30ms);
    };
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    worker->CreateThread();
    worker->Connect(server.ServerText(), server.User(), server.Password());
    worker->SetDir("/many");
    worker->List();
    ASSERT_TRUE(owner.WaitResults(3));

    const std::vector<std::string> events = ListingEvents(owner);
    ASSERT_EQ(events.size(), 1u + kEntries + 2u);
    EXPECT_EQ(events[kEntries + 1], "LOG Msg: ディレクトリ検索終了");
    std::vector<std::string> names;
    for (int i = 0; i < kEntries; ++i) {
        ASSERT_EQ(events[static_cast<std::size_t>(i) + 1].rfind("ENTRY ", 0), 0u)
            << events[static_cast<std::size_t>(i) + 1];
        names.push_back(events[static_cast<std::size_t>(i) + 1].substr(6));
    }
    std::vector<std::string> expected;
    expected.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i)
        expected.push_back(Name(i));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected); // each entry once

    // Each message's finder stood on its own entry: the sizes belong to the names.
    ASSERT_EQ(owner.entries.size(), static_cast<std::size_t>(kEntries));
    for (const FtpEntry& entry : owner.entries)
        EXPECT_EQ(entry.size, static_cast<std::uint64_t>(std::stoi(entry.name.substr(1, 4)) % 7)) << entry.name;
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
}

// A scripted server on loopback whose LIST sends the first entries, then waits until released
// (or `hold` has passed) before it sends the rest. Passive mode only.
class StallingServer
{
public:
    StallingServer(int before, int after, std::chrono::milliseconds hold)
        : m_before(before), m_after(after), m_hold(hold), m_listener(Listen(m_port))
    {
        m_thread = std::thread([this] { Serve(); });
    }
    ~StallingServer()
    {
        Release();
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    std::string ServerText() const { return "127.0.0.1:" + std::to_string(m_port); }
    void Release() { m_released = true; }
    // True when the rest went out because the hold ran out, not because of Release().
    bool HoldRanOut() const { return m_holdRanOut; }

private:
    static int Listen(std::uint16_t& port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        return fd;
    }
    static void Send(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
    static bool ReadLine(int fd, std::string& line)
    {
        line.clear();
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1) {
            if (c == '\n')
                return true;
            if (c != '\r')
                line += c;
        }
        return false;
    }

    void Serve()
    {
        const int control = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (control < 0)
            return;
        Send(control, "220 stalling\r\n");
        int passive = -1;
        std::string line;
        while (!m_stop && ReadLine(control, line)) {
            const std::string command = line.substr(0, line.find(' '));
            if (command == "USER") {
                Send(control, "331 Password\r\n");
            } else if (command == "PASS") {
                Send(control, "230 In\r\n");
            } else if (command == "PWD") {
                Send(control, "257 \"/\"\r\n");
            } else if (command == "FEAT") {
                Send(control, "211-Features:\r\n EPSV\r\n211 End\r\n");
            } else if (command == "EPSV") {
                std::uint16_t port = 0;
                passive = Listen(port);
                Send(control, "229 Passive (|||" + std::to_string(port) + "|)\r\n");
            } else if (command == "LIST" && passive >= 0) {
                Send(control, "150 Listing\r\n");
                const int data = ::accept4(passive, nullptr, nullptr, SOCK_CLOEXEC);
                ::close(passive);
                passive = -1;
                const auto lines = [&](int from, int to) {
                    std::string text;
                    for (int i = from; i < to; ++i)
                        text += "-rw-r--r-- 1 u g 1 Jan 01 2020 " + Name(i) + "\r\n";
                    Send(data, text);
                };
                lines(0, m_before);
                const auto until = std::chrono::steady_clock::now() + m_hold;
                while (!m_released && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(5ms);
                m_holdRanOut = !m_released;
                lines(m_before, m_before + m_after);
                ::close(data);
                Send(control, "226 Done\r\n");
            } else if (command == "QUIT") {
                Send(control, "221 Bye\r\n");
                break;
            } else {
                Send(control, "200 OK\r\n"); // TYPE, CWD
            }
        }
        if (passive >= 0)
            ::close(passive);
        ::close(control);
    }

    const int m_before, m_after;
    const std::chrono::milliseconds m_hold;
    std::uint16_t m_port = 0;
    const int m_listener;
    std::atomic<bool> m_released = false, m_stop = false, m_holdRanOut = false;
    std::thread m_thread;
};

TEST(FtpThreadListing, EntriesAlreadyReceivedReachTheOwnerWhileTheServerStalls)
{
    // Fewer entries than a batch holds, then a stall: they must still go to the owner at once,
    // all but the last, which the listing holds until it knows whether another follows. The
    // server waits for the owner to have them, or 20 s.
    constexpr int kBefore = 5, kAfter = 3;
    StallingServer server(kBefore, kAfter, 20s);
    FtpOwner owner;
    owner.onEvent = [&](const std::string&) {
        if (owner.entries.size() == kBefore - 1)
            server.Release();
    };
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    worker->m_strFtpMode = "PASSIVE";
    worker->CreateThread();
    worker->Connect(server.ServerText(), "u", "p");
    worker->SetDir("/");
    worker->List();
    ASSERT_TRUE(owner.WaitResults(3));
    EXPECT_FALSE(server.HoldRanOut());
    ASSERT_EQ(owner.entries.size(), static_cast<std::size_t>(kBefore + kAfter));
    for (int i = 0; i < kBefore + kAfter; ++i)
        EXPECT_EQ(owner.entries[static_cast<std::size_t>(i)].name, Name(i));
    EXPECT_EQ(owner.events.back(), "RESULT 15 1");
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
}

} // namespace
