// Change to publish: from an address added to an interface to the new page on the FTP server, on
// the real main window (offscreen) with Sleep -1, so that only the network-change watcher can
// start the lookup. The WAN address comes from an HTTPS echo service whose answer moves with each
// change, as a line's outside address does when it reconnects. Runs as root in a network
// namespace of its own (the test address goes on its lo). Median and spread over the changes;
// the goal is at most 0.3 s, beside the mean delay of a peer that polls every 5 minutes (150 s).
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "app/PelioApp.h"
#include "app/SettingsStore.h"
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

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

std::string Page(const std::string& address)
{
    return "<html><body>IP=" + address + "</body></html>\r\n\r\n";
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
    if (!ftp.IsRunning() || !echo.IsRunning()) {
        std::fprintf(stderr, "the FTP server or the HTTPS echo service did not start\n");
        return 1;
    }
    setenv("SSL_CERT_FILE", echo.CaFile().c_str(), 1);
    echo.SetBody("198.51.100.1\n");
    ftp.MakeDir("www");
    const std::string templatePath = home.path().toStdString() + "/ip.html";
    std::ofstream(templatePath, std::ios::binary) << "<html><body>IP=#####</body></html>\n";

    Settings s;
    s.Server = ftp.ServerText();
    s.User = ftp.User();
    s.Password = ftp.Password();
    s.FtpFile = "/www/ip.html";
    s.OnlineFile = templatePath;
    s.Trace = echo.Url("/ip");
    s.Sleep = -1;
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1; // keep the page at the end: nothing more to time
    LoadSaveSettings(s, true);

    CPelioApp app;
    CPelioDlg& dlg = app.m_dlgMain;
    dlg.Create();
    if (!PumpUntil([&] { return ftp.ReadFile("www/ip.html") == Page("198.51.100.1"); })) {
        std::fprintf(stderr, "the first lookup did not publish\n");
        return 1;
    }
    PumpFor(kSettleMs);

    std::vector<double> seconds;
    for (int i = 1; i <= changes; ++i) {
        const std::string wan = "198.51.100." + std::to_string(i + 1);
        const std::string local = "127.0.0." + std::to_string(100 + i) + "/32";
        echo.SetBody(wan + "\n");
        QElapsedTimer clock;
        clock.start();
        if (!test::ChangeLoopbackAddress("add", local)) {
            std::fprintf(stderr, "could not add %s to lo\n", local.c_str());
            return 1;
        }
        if (!PumpUntil([&] { return ftp.ReadFile("www/ip.html") == Page(wan); })) {
            std::fprintf(stderr, "change %d: the new page did not arrive\n", i);
            return 1;
        }
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
        test::ChangeLoopbackAddress("del", local);
        PumpFor(kSettleMs);
    }

    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / double(n);
    double variance = 0;
    for (const double v : sorted)
        variance += (v - mean) * (v - mean);
    const double deviation = n > 1 ? std::sqrt(variance / double(n - 1)) : 0.0;
    const double pollerMean = kPollIntervalSeconds / 2;

    std::printf("change to publish over %zu changes (address added to lo -> new page on the server)\n", n);
    std::printf("  pelio (netlink, Sleep -1): median %.2f s, min %.2f s, max %.2f s, std dev %.2f s\n", median,
                sorted.front(), sorted.back(), deviation);
    std::printf("  peer polling every %.0f s:  mean delay %.0f s\n", kPollIntervalSeconds, pollerMean);
    std::printf("  ratio pelio median / poller mean: %.4f; goal median at most %.1f s: %s\n", median / pollerMean,
                kGoalSeconds, median <= kGoalSeconds ? "met" : "missed");

    dlg.DestroyWindow();
    dlg.EndWorkers();
    return median <= kGoalSeconds ? 0 : 2;
}
