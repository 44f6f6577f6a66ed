// Change to publish: from an address added to an interface to the new address where the world
// reads it, on the real main window (offscreen) with Sleep -1, so that only the network-change
// watcher can start the lookup. The WAN address comes from an HTTPS echo service whose answer
// moves with each change, as a line's outside address does when it reconnects. Two runs: the
// page on an FTP server (read back from the server's folder), and a dns:// name on a real BIND 9
// (asked with dig from a thread of its own, so that the window's thread is never held up; dig's
// own time, some milliseconds, is part of the figure). Runs as root in a network namespace of its
// own (the test address goes on its lo). Median and spread over the changes of each run; the
// goal is at most 0.3 s for each, beside the mean delay of a peer that polls every 5 minutes
// (150 s).
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/PelioApp.h"
#include "app/SettingsStore.h"
#include "tests/support/BindServer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpsEchoServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/PumpUntil.h"

using namespace pelio;

namespace {

using pelio::test::PumpUntil;

constexpr double kGoalSeconds = 0.3;
constexpr double kPollIntervalSeconds = 300.0; // the usual default of a polling peer
constexpr int kSettleMs = 2500;                // lets the cycle of the removal pass before the next change
const std::string kDnsName = "bench.pelio.test";

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

std::string Page(const std::string& address)
{
    return "<html><body>IP=" + address + "</body></html>\r\n\r\n";
}

std::string Wan(int change)
{
    return "198.51.100." + std::to_string(change + 1);
}

// Whether `address` can be read where the run publishes it; may block, and runs on its own thread.
using Arrived = std::function<bool(const std::string& address)>;

// Asks `arrived` from a thread of its own until it holds, while the caller's thread runs events.
class Watch
{
public:
    Watch(Arrived arrived, std::string address)
        : m_thread([this, arrived = std::move(arrived), address = std::move(address)] {
              while (!m_stop && !arrived(address))
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              m_done = true;
          })
    {}
    ~Watch()
    {
        m_stop = true;
        m_thread.join();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Runs the window's events until the address can be read; false after 30 s.
    bool Wait()
    {
        return PumpUntil([&] { return m_done.load(); }, 30000) && !m_stop;
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

struct Figures
{
    double median = 0, min = 0, max = 0, deviation = 0;
    std::size_t n = 0;
};

Figures Summarise(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    Figures f;
    f.n = seconds.size();
    f.median = f.n % 2 ? seconds[f.n / 2] : (seconds[f.n / 2 - 1] + seconds[f.n / 2]) / 2;
    const double mean = std::accumulate(seconds.begin(), seconds.end(), 0.0) / double(f.n);
    double variance = 0;
    for (const double v : seconds)
        variance += (v - mean) * (v - mean);
    f.deviation = f.n > 1 ? std::sqrt(variance / double(f.n - 1)) : 0.0;
    f.min = seconds.front();
    f.max = seconds.back();
    return f;
}

// One run: the program started with `s`, the first address published, then `changes` changes of
// the machine's addresses, each timed until `arrived` reads the new WAN address. Nothing on failure.
std::optional<Figures> Run(const char* what, Settings s, test::HttpsEchoServer& echo, int changes, int first,
                           const Arrived& arrived)
{
    echo.SetBody(Wan(0) + "\n");
    s.Trace = echo.Url("/ip");
    s.Sleep = -1;
    s.IsCreateWwwOpen = 1;
    s.ExitAuto = 1;
    s.ExitOpen = 1; // keep the address at the end: nothing more to time
    LoadSaveSettings(s, true);

    CPelioApp app;
    CPelioDlg& dlg = app.m_dlgMain;
    dlg.Create();
    const auto end = [&] {
        dlg.DestroyWindow();
        dlg.EndWorkers();
    };
    {
        Watch published(arrived, Wan(0));
        if (!published.Wait()) {
            std::fprintf(stderr, "%s: the first lookup did not publish\n", what);
            end();
            return std::nullopt;
        }
    }
    PumpFor(kSettleMs);

    std::vector<double> seconds;
    for (int i = 1; i <= changes; ++i) {
        const std::string wan = Wan(i);
        const std::string local = "127.0.0." + std::to_string(first + i) + "/32";
        echo.SetBody(wan + "\n");
        Watch watch(arrived, wan);
        QElapsedTimer clock;
        clock.start();
        if (!test::ChangeLoopbackAddress("add", local)) {
            std::fprintf(stderr, "could not add %s to lo\n", local.c_str());
            end();
            return std::nullopt;
        }
        if (!watch.Wait()) {
            std::fprintf(stderr, "%s, change %d: the new address did not arrive\n", what, i);
            end();
            return std::nullopt;
        }
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
        test::ChangeLoopbackAddress("del", local);
        PumpFor(kSettleMs);
    }
    end();
    return Summarise(seconds);
}

void Print(const char* what, const Figures& f)
{
    const double pollerMean = kPollIntervalSeconds / 2;
    std::printf("  %-28s median %.3f s, min %.3f s, max %.3f s, std dev %.3f s; / poller mean %.5f; goal %s\n", what,
                f.median, f.min, f.max, f.deviation, f.median / pollerMean,
                f.median <= kGoalSeconds ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv)
{
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!test::EnterPrivateNetwork()) {
        std::fprintf(stderr, "needs root: no network namespace of its own permitted here\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit().constData(), 1);
    QApplication qtApp(argc, argv);

    test::FtpServer ftp;
    test::HttpsEchoServer echo;
    test::BindServer bind;
    if (!ftp.IsRunning() || !echo.IsRunning()) {
        std::fprintf(stderr, "the FTP server or the HTTPS echo service did not start\n");
        return 1;
    }
    if (!bind.IsRunning()) {
        std::fprintf(stderr, "the DNS server did not start: %s\n", bind.WhyNot().c_str());
        return 1;
    }
    setenv("SSL_CERT_FILE", echo.CaFile().c_str(), 1);
    ftp.MakeDir("www");
    const std::string templatePath = home.path().toStdString() + "/ip.html";
    std::ofstream(templatePath, std::ios::binary) << "<html><body>IP=#####</body></html>\n";

    Settings viaFtp;
    viaFtp.Server = ftp.ServerText();
    viaFtp.User = ftp.User();
    viaFtp.Password = ftp.Password();
    viaFtp.FtpFile = "/www/ip.html";
    viaFtp.OnlineFile = templatePath;
    const std::optional<Figures> page = Run("FTP", viaFtp, echo, changes, 100, [&](const std::string& address) {
        return ftp.ReadFile("www/ip.html") == Page(address);
    });

    Settings viaDns;
    viaDns.Server = "dns://127.0.0.1:" + std::to_string(bind.Port()) + "/" + kDnsName;
    viaDns.User = bind.UpdateKey().name;
    viaDns.Password = bind.UpdateKey().secret;
    const std::optional<Figures> name = Run("DNS", viaDns, echo, changes, 150, [&](const std::string& address) {
        return bind.Dig(kDnsName, "A") == std::vector<std::string>{address};
    });
    if (!page || !name)
        return 1;

    std::printf("change to publish over %zu changes each (address added to lo -> the new address readable)\n", page->n);
    Print("FTP page (read on the server)", *page);
    Print("dns:// name (dig on BIND)", *name);
    std::printf("  peer polling every %.0f s: mean delay %.0f s\n", kPollIntervalSeconds, kPollIntervalSeconds / 2);
    std::printf("  dns:// median / FTP median: %.2f\n", name->median / page->median);
    return page->median <= kGoalSeconds && name->median <= kGoalSeconds ? 0 : 2;
}
