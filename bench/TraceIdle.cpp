// Counts the context switches of the trace thread while it idles with Sleep at -1 after one
// cycle, beside a reference thread blocked on a condition variable (the least a sleeping thread
// can cost) and the same trace thread with a 1 s interval (showing that the count sees wakes).
#include <sys/types.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/PumpUntil.h"
#include "trace/TraceThread.h"

using namespace pelio;
using pelio::test::PumpUntil;
using namespace std::chrono_literals;

namespace {

// Reads the kernel's per-thread switch counters from /proc before and after a sleep and reports
// the difference. The trace thread and the reference thread each publish their kernel id through
// an atomic, which main needs before it can find their counters. Main pumps messages until one
// cycle has ended, lets the thread settle, then measures trace, reference and the 1 s contrast one
// after another. The exit code is 0 when the idle trace thread had no switch at all, 2 when it had
// some, and 1 when the setup failed.
class MeasuredTraceThread : public CTraceThread
{
public:
    // Written by the measured thread and read by main, hence atomic; 0 means that no id has been
    // stored yet.
    std::atomic<pid_t> tid{0};

protected:
    bool InitInstance() override
    {
        // gettid names the calling thread, so it has to be called here and not from main. It is
        // stored before the base class starts its own setup.
        tid = ::gettid();
        return CTraceThread::InitInstance();
    }
};

struct Switches
{
    // Stays -1 when the status file has no such counter or cannot be opened.
    long voluntary = -1;
    long involuntary = -1;
    long Total() const { return voluntary + involuntary; }
};

Switches ReadSwitches(pid_t tid)
{
    Switches result;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string key;
    long value = 0;
    // Goes word by word: a number is extracted only after a matching key, and all other words pass
    // as keys that match nothing.
    while (status >> key) {
        if (key == "voluntary_ctxt_switches:" && status >> value)
            result.voluntary = value;
        else if (key == "nonvoluntary_ctxt_switches:" && status >> value)
            result.involuntary = value;
    }
    return result;
}

// The counters run from the thread's start, so only the difference belongs to the span: 12 before
// and 15 after give 3. The sleep blocks the caller, so main pumps no messages meanwhile.
Switches Over(pid_t tid, std::chrono::seconds span)
{
    const Switches before = ReadSwitches(tid);
    std::this_thread::sleep_for(span);
    const Switches after = ReadSwitches(tid);
    return {after.voluntary - before.voluntary, after.involuntary - before.involuntary};
}

void Print(const char* what, const Switches& s, std::chrono::seconds span)
{
    std::printf("%-52s %6ld switches in %lld s (%ld voluntary, %ld involuntary)\n", what, s.Total(),
                static_cast<long long>(span.count()), s.voluntary, s.involuntary);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Zero, negative or non-numeric input becomes 1 s.
    const std::chrono::seconds span(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10);

    // Reference: a thread that does nothing but wait.
    std::mutex mutex;
    std::condition_variable never;
    bool done = false;
    std::atomic<pid_t> referenceTid{0};
    std::thread reference([&] {
        referenceTid = ::gettid();
        std::unique_lock lock(mutex);
        // The predicate sends a spurious wake-up back to waiting until done is set.
        never.wait(lock, [&] { return done; });
    });

    int cyclesEnded = 0;
    auto window = std::make_unique<MessageWindow>([&](UINT, WPARAM code, LPARAM) -> LRESULT {
        // Failure counts as an end too, so the measurement does not depend on the lookup
        // succeeding.
        if (code == TRACE_LAN_OK || code == TRACE_FAIL)
            ++cyclesEnded;
        return 0;
    });
    auto thread = std::make_shared<MeasuredTraceThread>();
    thread->SetTrace("localhost");
    thread->SetIPMode("LAN");
    // INFINITE is the unsigned form of -1, the setting being measured.
    thread->SetSleep(INFINITE);
    thread->m_pMainWnd = window->Ref();
    if (!thread->CreateThread()) {
        std::fprintf(stderr, "trace thread did not start\n");
        return 1;
    }
    thread->TraceNow();
    PumpUntil([&] { return cyclesEnded >= 1; }, 60000);
    // An id of 0 would point at no thread's status file, so both ids must have arrived.
    if (cyclesEnded < 1 || thread->tid == 0 || referenceTid == 0) {
        std::fprintf(stderr, "the first cycle did not end\n");
        return 1;
    }
    std::this_thread::sleep_for(200ms); // let the thread settle into its wait

    std::printf("idle measurement over %lld s after one cycle\n", static_cast<long long>(span.count()));
    const Switches idleTrace = Over(thread->tid, span);
    Print("trace thread, Sleep -1:", idleTrace, span);
    const Switches idleReference = Over(referenceTid, span);
    Print("reference thread blocked on a condition variable:", idleReference, span);

    // Contrast: the same thread with a 1 s interval, its window gone so that cycles run silently.
    window.reset();
    // The interval is set before the cycle is requested, because a thread in an endless wait has
    // no timeout of its own to bring it to the new value.
    thread->SetSleep(1000);
    thread->TraceNow();
    // This count includes switches made by the lookups themselves, not only the timed wakes.
    const Switches timed = Over(thread->tid, span);
    Print("trace thread, Sleep 1000 (for contrast):", timed, span);
    // A reference count of 0 is handled apart to avoid dividing by it; 4 against 2 prints
    // 2.000000. The temporary string lives until printf returns.
    std::printf("ratio idle trace / reference: %s\n",
                idleReference.Total() > 0
                    ? std::to_string(double(idleTrace.Total()) / double(idleReference.Total())).c_str()
                    : (idleTrace.Total() == 0 ? "both 0 (no wake-ups)" : "reference 0, trace woke"));

    thread->Stop();
    thread->WaitForExit(60s);
    {
        // Setting done under the mutex keeps the change from falling between the waiter's check
        // and its sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        done = true;
    }
    never.notify_all();
    reference.join();
    return idleTrace.Total() == 0 ? 0 : 2;
}
