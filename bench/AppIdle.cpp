// Resident cost of the whole program: pelio started offscreen with Sleep -1, left idle after its
// first lookup cycle. Counts the context switches of each of its threads, second by second, over
// the span (60 s unless given: Qt's pixmap cache wakes the window thread once some 30 s after
// start, which a shorter watch would miss or blame) from /proc/<pid>/task/*/status. Goals: at most
// 10 wake-ups in any 10 s over all threads, and no periodic wake-up (a thread that wakes in three
// or more of the 10-s windows). Resident memory is set against a bare Qt widget window started
// the same way in the same run (goal: pelio at most 32 MB), with the largest mappings of each.
//   <build>/bench/app_idle [seconds]
// APP_IDLE_PELIO=<another build's pelio> measures that one instead; APP_IDLE_MAPPINGS=<n> lists
// n of pelio's mappings (16 unless given).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/SettingsStore.h"
#include "tests/support/SmtpPeer.h"

using namespace pelio;
using namespace std::chrono_literals;

namespace {

struct ThreadSample
{
    std::string name;
    long switches = 0;
};

std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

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
        sample.switches = StatusValue(base + "/status", "voluntary_ctxt_switches:") +
                          StatusValue(base + "/status", "nonvoluntary_ctxt_switches:");
        threads[tid.toInt()] = sample;
    }
    return threads;
}

// Resident kB of `pid` by mapping (a file's path, "[heap]", "[anon]" ...), largest first.
std::vector<std::pair<long, std::string>> ResidentByMapping(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> kb;
    std::string line, current;
    while (std::getline(in, line)) {
        const std::size_t dash = line.find('-');
        if (dash != std::string::npos && dash > 0 && line.find_first_not_of("0123456789abcdef") == dash) {
            // "start-end perms offset dev inode [path]": the path is what follows the fifth field.
            std::size_t at = 0;
            for (int field = 0; field < 5 && at != std::string::npos; ++field)
                at = line.find_first_not_of(' ', line.find(' ', at));
            current = at == std::string::npos ? "[anon]" : line.substr(at);
        } else if (line.rfind("Rss:", 0) == 0) {
            kb[current] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    sorted.reserve(kb.size());
    for (const auto& [path, size] : kb)
        sorted.emplace_back(size, path);
    std::sort(sorted.rbegin(), sorted.rend());
    return sorted;
}

// The peer: a bare Qt widget window, shown, doing nothing.
int BareWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label("Hello");
    label.show();
    return QApplication::exec();
}

// Resident memory of a running process, taken at one moment.
struct Started
{
    qint64 pid = 0;
    long rssKb = 0;
    long anonKb = 0;
    std::vector<std::pair<long, std::string>> mappings;
};

Started Measure(qint64 pid)
{
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    return {pid, StatusValue(status, "VmRSS:"), StatusValue(status, "RssAnon:"), ResidentByMapping(pid)};
}

void PrintMappings(const char* who, const Started& s, std::size_t count)
{
    std::printf("  %s: %.1f MB resident (anonymous %.1f MB, files %.1f MB); largest mappings:\n", who,
                double(s.rssKb) / 1024.0, double(s.anonKb) / 1024.0, double(s.rssKb - s.anonKb) / 1024.0);
    for (std::size_t i = 0; i < std::min(count, s.mappings.size()); ++i)
        std::printf("    %7.1f MB  %s\n", double(s.mappings[i].first) / 1024.0, s.mappings[i].second.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--bare-window")
        return BareWindow(argc, argv);
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;

    QTemporaryDir home;
    const QString config = home.path() + "/config";
    const QString data = home.path() + "/data";
    setenv("XDG_CONFIG_HOME", config.toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", data.toLocal8Bit().constData(), 1);
    test::SmtpPeer peer(test::SmtpPeer::Greeting("250 mail.example Hello [203.0.113.7]\r\n"));
    Settings settings;
    settings.Trace = peer.Trace();
    settings.Sleep = -1;
    LoadSaveSettings(settings, true);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("XDG_DATA_HOME", data);
    env.insert("HOME", home.path());
    QProcess pelio;
    pelio.setProcessEnvironment(env);
    const char* other = std::getenv("APP_IDLE_PELIO");
    pelio.start(other ? QString::fromLocal8Bit(other) : QString(PELIO_EXECUTABLE), {});
    if (!pelio.waitForStarted(60000) || !peer.WaitForClosedConnections(1, 60s)) {
        std::fprintf(stderr, "pelio did not run its first cycle\n");
        return 1;
    }
    std::this_thread::sleep_for(500ms); // the end of the cycle reaches the window
    const qint64 pid = pelio.processId();

    // Second by second: the wake-ups of each thread in each second.
    std::vector<std::map<int, long>> perSecond;
    std::map<int, ThreadSample> last = Sample(pid);
    for (int second = 0; second < seconds; ++second) {
        std::this_thread::sleep_for(1s);
        const std::map<int, ThreadSample> now = Sample(pid);
        std::map<int, long> woke;
        for (const auto& [tid, sample] : now) {
            const auto was = last.find(tid);
            woke[tid] = sample.switches - (was != last.end() ? was->second.switches : 0);
        }
        perSecond.push_back(woke);
        last = now;
    }
    const Started pelioRun = Measure(pid);

    std::printf("pelio idle with Sleep -1 over %d s after its first cycle\n", seconds);
    long total = 0;
    for (const auto& [tid, sample] : last) {
        long woke = 0;
        std::string when;
        std::vector<bool> windows(static_cast<std::size_t>((seconds + 9) / 10), false);
        for (std::size_t s = 0; s < perSecond.size(); ++s) {
            const auto it = perSecond[s].find(tid);
            const long n = it != perSecond[s].end() ? it->second : 0;
            if (n > 0) {
                woke += n;
                windows[s / 10] = true;
                when += (when.empty() ? " at " : ", ") + std::to_string(s + 1) + " s";
            }
        }
        total += woke;
        const auto inWindows = std::count(windows.begin(), windows.end(), true);
        std::printf("  thread %-7d %-16s %6ld switches%s%s%s\n", tid, sample.name.c_str(), woke,
                    tid == pid ? " (the GUI thread)" : "", when.substr(0, 60).c_str(),
                    inWindows >= 3 ? "  PERIODIC" : "");
    }
    long worst = 0;
    for (std::size_t start = 0; start + 10 <= perSecond.size(); ++start) {
        long window = 0;
        for (std::size_t s = start; s < start + 10; ++s)
            for (const auto& [tid, n] : perSecond[s])
                window += n;
        worst = std::max(worst, window);
    }
    std::printf("  all %zu threads: %ld switches in %d s, at most %ld in any 10 s (goal: at most 10, none "
                "periodic)\n",
                last.size(), total, seconds, worst);
    std::printf("  the mail server saw %d connection(s)\n", peer.Connections());

    // The peer, started the same way, given the same first seconds to settle.
    QProcess bare;
    bare.setProcessEnvironment(env);
    bare.start(QCoreApplication::applicationFilePath(), {"--bare-window"});
    Started bareRun;
    if (bare.waitForStarted(60000)) {
        std::this_thread::sleep_for(3s);
        bareRun = Measure(bare.processId());
        bare.kill();
        bare.waitForFinished(30000);
    }
    std::printf("resident memory\n");
    const char* listed = std::getenv("APP_IDLE_MAPPINGS");
    PrintMappings("pelio", pelioRun, listed ? static_cast<std::size_t>(std::atol(listed)) : 16);
    if (bareRun.rssKb > 0) {
        PrintMappings("bare Qt widget window", bareRun, listed ? static_cast<std::size_t>(std::atol(listed)) : 10);
        std::printf("  pelio %.1f MB, bare window %.1f MB, pelio beyond it %.1f MB (goal: pelio at most 32 MB)\n",
                    double(pelioRun.rssKb) / 1024.0, double(bareRun.rssKb) / 1024.0,
                    double(pelioRun.rssKb - bareRun.rssKb) / 1024.0);
    } else {
        std::printf("  the bare window did not start (goal: pelio at most 32 MB)\n");
    }

    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!pelio.waitForFinished(120000))
        pelio.kill();
    return 0;
}
