// Publish latency: from the WAN report that finds a changed address to the line
// "Msg: 更新作業が終了しました。", on the real main window (offscreen) with its publishing worker,
// against curl doing the same four FTP steps (log in, DELE, STOR, QUIT) on the same server.
// Medians over the runs; the goal is a ratio of at most 1.5.
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/PelioApp.h"
#include "app/SettingsStore.h"
#include "res/resource.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PumpUntil.h"

using namespace pelio;
using pelio::test::PumpUntil;

namespace {

const QString kUpdateEnded = QString::fromUtf8("Msg: 更新作業が終了しました。");

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit().constData(), 1);
    QApplication qtApp(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    test::FtpServer server;
    if (!server.IsRunning()) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    server.MakeDir("www");
    server.WriteFile("www/ip.html", "old");
    const std::string templatePath = home.path().toStdString() + "/ip.html";
    std::ofstream(templatePath, std::ios::binary) << "<html><body>IP=#####</body></html>\n";

    Settings s;
    s.Server = server.ServerText();
    s.User = server.User();
    s.Password = server.Password();
    s.FtpFile = "/www/ip.html";
    s.OnlineFile = templatePath;
    s.ExitOpen = 1; // keep the page at the end: nothing more to time
    LoadSaveSettings(s, true);

    // Pelio: each run reports a new WAN address while published.
    CPelioApp app;
    CPelioDlg& dlg = app.m_dlgMain;
    dlg.Create();
    auto* log = dlg.GetDlgItem<QListWidget>(IDC_LOG_LIST);
    PumpUntil([&] { return dlg.GetMenuCommand(IDM_WWW_OPEN)->isEnabled() && log->count() > 0; });
    app.IsWwwOpen = 1;
    QElapsedTimer clock;
    qint64 endedAt = -1;
    QObject::connect(log->model(), &QAbstractItemModel::rowsInserted, log, [&] {
        if (log->item(0)->text().endsWith(kUpdateEnded))
            endedAt = clock.nsecsElapsed();
    });
    std::vector<double> pelioMs;
    for (int i = 0; i <= runs; ++i) {
        const std::string address = "198.51.100." + std::to_string(i + 1);
        endedAt = -1;
        clock.start();
        SendMessage(dlg.Ref(), WM_TRACE_NOTIFY, TRACE_WAN_OK, reinterpret_cast<LPARAM>(&address));
        if (!PumpUntil([&] { return endedAt >= 0; })) {
            std::fprintf(stderr, "pelio: the update did not end\n");
            return 1;
        }
        if (i > 0) // the first run warms up
            pelioMs.push_back(double(endedAt) / 1e6);
    }
    if (server.ReadFile("www/ip.html") !=
        "<html><body>IP=198.51.100." + std::to_string(runs + 1) + "</body></html>\r\n\r\n") {
        std::fprintf(stderr, "pelio: the server does not hold the last address\n");
        return 1;
    }

    // curl: log in, DELE, STOR of the same file, QUIT.
    const QString url = QString("ftp://127.0.0.1:%1/www/ip.html").arg(server.Port());
    const QStringList curlArgs = {"-s",     "-S",
                                  "--user", QString::fromStdString(s.User + ":" + s.Password),
                                  "-Q",     "DELE /www/ip.html",
                                  "-T",     QString::fromStdString(templatePath + ".tmp"),
                                  url};
    std::vector<double> curlMs;
    for (int i = 0; i <= runs; ++i) {
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        curl.start("curl", curlArgs);
        if (!curl.waitForFinished(60000) || curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            return 1;
        }
        if (i > 0)
            curlMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    const double pelio = Median(pelioMs);
    const double curl = Median(curlMs);
    std::printf("publish latency over %d runs (medians)\n", runs);
    std::printf("  pelio, WAN report to \"更新作業が終了しました\": %8.2f ms\n", pelio);
    std::printf("  curl, log in + DELE + STOR + QUIT:          %8.2f ms\n", curl);
    std::printf("  ratio pelio / curl: %.2f (goal: at most 1.5)\n", curl > 0 ? pelio / curl : 0.0);

    dlg.DestroyWindow();
    dlg.EndWorkers();
    return 0;
}
