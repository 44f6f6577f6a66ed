// Resident cost of the whole program: pelio started offscreen with Sleep -1, left idle after its
// first lookup cycle. Counts the context switches of each of its threads over the span (from
// /proc/<pid>/task/*/status) and reads its resident memory. The goals: the two workers wake not
// at all, the program as a whole at most 10 times beside Qt's own threads, under 60 MB resident.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "app/SettingsStore.h"
#include "tests/support/SmtpPeer.h"

using namespace pelio;
using namespace std::chrono_literals;

namespace {

// Starts the program in a temporary home with a local mail peer as its trace target, and takes two
// snapshots of its threads around a sleep. Each snapshot maps thread id to name and summed switch
// count, so the two can be matched by id afterwards. The settings must be stored before the
// process starts, and the first snapshot must wait until the peer has seen a connection close, or
// start-up work would be counted as idle cost. The goals are only printed and do not affect the
// exit code.
struct ThreadSample
{
    std::string name;
    long switches = 0;
};

// Takes the whole line because thread names may contain spaces; an unreadable file gives an empty
// string.
std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Whole words are compared, so the key needs its colon, and "voluntary_ctxt_switches:" does not
// match the "nonvoluntary" line. A missing key or file gives -1.
long StatusValue(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        if (word == key) {
            long value = 0;
            in >> value;
            return value;
        }
    }
    return -1;
}

std::map<int, ThreadSample> Sample(qint64 pid)
{
    std::map<int, ThreadSample> threads;
    const QString taskDir = QString("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string base = (taskDir + "/" + tid).toStdString();
        ThreadSample sample;
        sample.name = ReadLine(base + "/comm");
        // Both kinds are added: 40 voluntary and 2 involuntary switches give 42.
        sample.switches = StatusValue(base + "/status", "voluntary_ctxt_switches:") +
                          StatusValue(base + "/status", "nonvoluntary_ctxt_switches:");
        threads[tid.toInt()] = sample;
    }
    return threads;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // At least 1 s, also for zero or non-numeric input.
    const std::chrono::seconds span(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10);

    QTemporaryDir home;
    const QString config = home.path() + "/config";
    const QString data = home.path() + "/data";
    // Set in this process as well, so that the settings saved below land in the temporary folders
    // the child will use.
    setenv("XDG_CONFIG_HOME", config.toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", data.toLocal8Bit().constData(), 1);
    test::SmtpPeer peer(test::SmtpPeer::Greeting("250 mail.example Hello [203.0.113.7]\r\n"));
    Settings s;
    s.Trace = peer.Trace();
    s.Sleep = -1;
    LoadSaveSettings(s, true);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the GUI start without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("XDG_DATA_HOME", data);
    env.insert("HOME", home.path());
    QProcess pelio;
    pelio.setProcessEnvironment(env);
    pelio.start(PELIO_EXECUTABLE, {});
    // A closed connection at the peer is the outside sign that the lookup has taken place; each
    // wait gives up after 60 s.
    if (!pelio.waitForStarted(60000) || !peer.WaitForClosedConnections(1, 60s)) {
        std::fprintf(stderr, "pelio did not run its first cycle\n");
        return 1;
    }
    std::this_thread::sleep_for(500ms); // the end of the cycle reaches the window
    const qint64 pid = pelio.processId();

    const std::map<int, ThreadSample> before = Sample(pid);
    std::this_thread::sleep_for(span);
    const std::map<int, ThreadSample> after = Sample(pid);
    // VmRSS is in kB, so 61440 would print as 60.0 MB below. It is read once, at the end of the
    // span.
    const long rssKb = StatusValue("/proc/" + std::to_string(pid) + "/status", "VmRSS:");

    std::printf("pelio idle with Sleep -1 over %lld s after its first cycle\n", static_cast<long long>(span.count()));
    long total = 0;
    // Walks the later snapshot, so a thread that ended during the span is left out.
    for (const auto& [tid, sample] : after) {
        const auto was = before.find(tid);
        // A thread that appeared during the span counts from zero: 120 before and 123 after give
        // 3, while a new thread at 7 gives 7.
        const long woke = sample.switches - (was != before.end() ? was->second.switches : 0);
        total += woke;
        // On Linux the main thread's id equals the process id.
        std::printf("  thread %-7d %-16s %6ld switches%s\n", tid, sample.name.c_str(), woke,
                    tid == pid ? " (the GUI thread)" : "");
    }
    std::printf("  all %zu threads: %ld switches (goal: at most 10 beside Qt's own)\n", after.size(), total);
    std::printf("  resident memory: %.1f MB (goal: under 60 MB)\n", double(rssKb) / 1024.0);
    // With Sleep -1 a number above 1 points to connections beyond the first cycle's.
    std::printf("  the mail server saw %d connection(s)\n", peer.Connections());

    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // SIGTERM gets two minutes to take effect before the process is killed outright.
    if (!pelio.waitForFinished(120000))
        pelio.kill();
    return 0;
}
