// PacketDelay: an added round trip on the loopback of a private network namespace, so that the
// benchmarks can measure at a distance on one machine (this kernel has no netem, nor nftables'
// queue expression). Every packet that comes in on lo is taken through NFQUEUE (an iptables rule
// on INPUT, IPv4 and IPv6) and released half the round trip after it was queued: each way of a
// round trip takes half, so a round trip takes the whole more. Packets leave in the order they
// came and none is dropped while the queue (65,536 packets) has room. They are held on the way in,
// past the sender's accounting: held on the way out, they would still count as the sending
// socket's own, and TCP's small-queue limit would cap a stream at two packets per half round trip.
//
//   if (!pelio::test::EnterPrivateNetwork()) ...  // first, before any thread: never the machine's lo
//   pelio::bench::PacketDelay delay;
//   if (!delay.SetRoundTrip(std::chrono::milliseconds(20), why)) ...
//
// Needs root, iptables and a private network namespace (the rule would delay the whole machine's
// loopback otherwise: the constructor refuses to run in the first namespace). One thread of its
// own releases the packets; the calls are for one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct nfq_handle;
struct nfq_q_handle;
struct nfq_data;
struct nfgenmsg;

namespace pelio::bench {

class PacketDelay
{
public:
    using Clock = std::chrono::steady_clock;

    // Binds the queue and starts the releasing thread; no packet is taken until SetRoundTrip().
    PacketDelay();
    // Removes the rule (packets pass at once again) and releases every packet still held.
    ~PacketDelay();
    PacketDelay(const PacketDelay&) = delete;
    PacketDelay& operator=(const PacketDelay&) = delete;

    // False, with Why(), when the queue could not be bound.
    bool IsRunning() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    // From now on every round trip on lo takes `roundTrip` more; zero takes the rule away, so
    // packets pass without the queue. False with `why` when the rule cannot be set.
    bool SetRoundTrip(std::chrono::microseconds roundTrip, std::string& why);
    // Packets taken through the queue so far.
    std::uint64_t Packets() const;

private:
    struct Held
    {
        std::uint32_t id;
        Clock::time_point due;
    };
    static int Queued(nfq_q_handle* queue, nfgenmsg* message, nfq_data* data, void* self);
    void Run();
    bool SetRule(bool on, std::string& why);

    std::string m_why;
    nfq_handle* m_handle = nullptr;
    nfq_q_handle* m_queue = nullptr;
    int m_fd = -1;
    int m_wake = -1; // eventfd: a new delay or the end
    bool m_ruled = false;

    mutable std::mutex m_mutex;
    Clock::duration m_oneWay{}; // under m_mutex
    bool m_quit = false;        // under m_mutex
    std::uint64_t m_packets = 0;
    std::deque<Held> m_held; // the releasing thread's only
    Clock::time_point m_lastDue{};
    std::thread m_thread;
};

} // namespace pelio::bench
