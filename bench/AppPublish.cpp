// Publish latency: from the WAN report that finds a changed address to the line
// "Msg: 更新作業が終了しました。", on the real main window (offscreen) with its publishing worker.
// The comparison is like for like, whole process against whole process on the same server:
// bench/ftp_transfer publishing through the FTP worker as the program does (log in, the page's
// replacement: the page's STAT, STOR beside, its STAT, RNFR and RNTO together; QUIT) against curl doing log in, DELE,
// STOR, QUIT, in alternating runs. The in-process latency is shown beside them. Medians over the runs, with the spread;
// the goal is a ratio of at most 1.5. Then the round trips of one publish of each, counted from the server's command
// log: every reply waited for (the greeting, each command's but that of a command sent together with the one before,
// the transfer's closing one) and the data connection's connect; the goal is at most curl's. Run by hand:
// <build>/bench/app_publish [runs=20]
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
#include "res/Resource.h"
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

    // Whole processes, alternating: ftp_transfer publishing through the worker, and curl deleting
    // and uploading the same file.
    const QString url = QString("ftp://127.0.0.1:%1/www/ip.html").arg(server.Port());
    const QString page = QString::fromStdString(templatePath + ".tmp");
    const QStringList curlArgs = {
        "-s", "-S", "--user", QString::fromStdString(s.User + ":" + s.Password), "-Q", "DELE /www/ip.html",
        "-T", page, url};
    const QString transfer = QCoreApplication::applicationDirPath() + "/ftp_transfer";
    const QStringList transferArgs = {
        "--worker",    QString::fromStdString(server.ServerText()), QString::fromStdString(s.User), "publish", page,
        "/www/ip.html"};
    setenv("FTP_PASSWORD", s.Password.c_str(), 1);
    const auto timed = [](const QString& program, const QStringList& args, double& ms) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(program, args);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", program.toLocal8Bit().constData(),
                         process.readAllStandardError().constData());
            return false;
        }
        ms = double(timer.nsecsElapsed()) / 1e6;
        return true;
    };
    std::vector<double> curlMs, transferMs;
    for (int i = 0; i <= runs; ++i) {
        double curlRun = 0, transferRun = 0;
        const bool curlFirst = i % 2 == 0;
        if (!(curlFirst ? timed("curl", curlArgs, curlRun) && timed(transfer, transferArgs, transferRun)
                        : timed(transfer, transferArgs, transferRun) && timed("curl", curlArgs, curlRun)))
            return 1;
        if (i > 0) { // the first round warms up
            curlMs.push_back(curlRun);
            transferMs.push_back(transferRun);
        }
    }

    // One more publish of each, its commands counted in the server's log, and of them those the
    // client sent together with the one before (no round trip of their own).
    const auto commandsOf = [&](const QString& program, const QStringList& args, int& commands, int& together) {
        const auto count = [&](const char* marker) {
            const std::string commandLog = server.CommandLog();
            int n = 0;
            for (std::size_t at = 0; at < commandLog.size();) {
                const std::size_t end = std::min(commandLog.find('\n', at), commandLog.size());
                const std::string_view line(commandLog.data() + at, end - at);
                n += marker ? line == marker : !line.empty() && line.front() != '#';
                at = end + 1;
            }
            return n;
        };
        const int before = count(nullptr);
        const int togetherBefore = count("# next sent with it");
        double ms = 0;
        if (!timed(program, args, ms))
            return false;
        commands = count(nullptr) - before;
        together = count("# next sent with it") - togetherBefore;
        return true;
    };
    int pelioCommands = 0, curlCommands = 0, pelioTogether = 0, curlTogether = 0;
    if (!commandsOf(transfer, transferArgs, pelioCommands, pelioTogether) ||
        !commandsOf("curl", curlArgs, curlCommands, curlTogether))
        return 1;
    constexpr int kBesideCommands = 3; // the greeting, the transfer's closing reply, the data connect

    const auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[64] = "";
        if (!v.empty())
            std::snprintf(text, sizeof text, "[%.2f .. %.2f]", v.front(), v.back());
        return std::string(text);
    };
    const double pelio = Median(pelioMs);
    const double curl = Median(curlMs);
    const double whole = Median(transferMs);
    std::printf("publish latency over %d runs (medians, lowest .. highest)\n", runs);
    std::printf("  pelio in process, WAN report to \"更新作業が終了しました\": %8.2f ms %s\n", pelio,
                spread(pelioMs).c_str());
    std::printf("  ftp_transfer process, worker: log in + replace + QUIT:      %8.2f ms %s\n", whole,
                spread(transferMs).c_str());
    std::printf("  curl process, log in + DELE + STOR + QUIT:                 %8.2f ms %s\n", curl,
                spread(curlMs).c_str());
    std::printf("  ratio ftp_transfer / curl, process against process: %.2f (goal: at most 1.5)\n",
                curl > 0 ? whole / curl : 0.0);
    std::printf("round trips of one publish: pelio %d (%d commands), curl %d (%d commands) (goal: at most curl's)\n",
                pelioCommands - pelioTogether + kBesideCommands, pelioCommands,
                curlCommands - curlTogether + kBesideCommands, curlCommands);

    dlg.DestroyWindow();
    dlg.EndWorkers();
    return 0;
}
