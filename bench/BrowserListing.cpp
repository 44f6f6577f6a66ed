// A listing of 10,000 entries in the remote browser: the time from the FTP_LIST start notice to
// its end notice while the dialog builds every row (name, size, type, date, icon), against the
// worker's bare listing of the same directory, in the same run, to an owner that keeps nothing.
// Prints the medians and their ratio (goal: at most 1.25), the dialog's time for a tenth of the
// entries (goal: ten times the entries at most 11 times the time), and the peak resident memory
// each listing adds, per row (goal: the dialog at most 300 bytes a row beyond the bare worker).
// Run by hand:
//   <build>/bench/browser_listing [entries] [rounds]
#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "browser/FtpFileDlg.h"
#include "browser/ListCtrl.h"
#include "ftp/FtpThread.h"
#include "platform/thread/MessageWindow.h"
#include "res/Resource.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PumpUntil.h"

using namespace pelio;
using pelio::test::PumpUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Times one listing from its start notice to its end notice.
struct ListingClock
{
    Clock::time_point begin;
    Clock::time_point end;
    int listings = 0; // end notices seen
    bool ok = false;

    void Notice(UINT msg, WPARAM code, LPARAM value)
    {
        if (msg == WM_FTP_BEGIN && code == FTP_LIST)
            begin = Clock::now();
        if (msg == WM_FTP_NOTIFY && code == FTP_LIST) {
            end = Clock::now();
            ok = value != 0;
            ++listings;
        }
    }
    double Millis() const { return std::chrono::duration<double, std::milli>(end - begin).count(); }
};

class CTimedFileDlg : public CFtpFileDlg
{
public:
    ListingClock clock;
    int connects = 0;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_FTP_NOTIFY && wParam == FTP_CONNECT)
            ++connects;
        const LRESULT result = CFtpFileDlg::WindowProc(msg, wParam, lParam);
        clock.Notice(msg, wParam, lParam);
        return result;
    }
};

// Ten thousand entries over a few rounds may take a while on a loaded machine.
constexpr int kListingLimitMs = 300000;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), 0 when unknown.
long StatusKb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

// How far resident memory rises above its level at Start(): the kernel's high-water mark is reset
// (where it can be), so a peak before Start() does not count.
struct PeakMeter
{
    long before = 0;

    void Start()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        before = StatusKb("VmRSS");
    }
    long PeakKb() const { return StatusKb("VmHWM") - before; }
};

// Runs this program as `--peak <mode>` on `server` and returns the kB it printed, -1 on failure.
long PeakOfChild(const char* self, const char* mode, const test::FtpServer& server)
{
    setenv("PELIO_BENCH_SERVER", server.ServerText().c_str(), 1);
    setenv("PELIO_BENCH_USER", server.User().c_str(), 1);
    setenv("PELIO_BENCH_PASSWORD", server.Password().c_str(), 1);
    const std::string command = std::string("'") + self + "' --peak " + mode;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return -1;
    long kb = -1;
    if (std::fscanf(child, "%ld", &kb) != 1)
        kb = -1;
    return pclose(child) == 0 ? kb : -1;
}

// The child of PeakOfChild: one listing of /big, bare or by the dialog; prints its peak in kB.
int PeakMain(const std::string& mode)
{
    const char* server = std::getenv("PELIO_BENCH_SERVER");
    const char* user = std::getenv("PELIO_BENCH_USER");
    const char* password = std::getenv("PELIO_BENCH_PASSWORD");
    if (!server || !user || !password)
        return 1;
    PeakMeter meter;
    if (mode == "bare") {
        ListingClock clock;
        MessageWindow owner([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            clock.Notice(msg, w, l);
            return 0;
        });
        auto worker = std::make_shared<CFtpThread>();
        worker->m_pMainWnd = owner.Ref();
        worker->CreateThread();
        meter.Start();
        worker->Connect(server, user, password);
        worker->SetDir("/big");
        worker->List();
        const bool ok = PumpUntil([&] { return clock.listings >= 1; }) && clock.ok;
        const long kb = meter.PeakKb();
        worker->Stop();
        worker->WaitForExit(std::chrono::seconds(30));
        if (!ok)
            return 1;
        std::printf("%ld\n", kb);
        return 0;
    }
    CTimedFileDlg dlg;
    dlg.m_strServer = server;
    dlg.m_strUser = user;
    dlg.m_strPassword = password;
    dlg.Create();
    dlg.show();
    dlg.SetDlgItemText(IDC_CUR_DIR, "/big");
    QCoreApplication::processEvents();
    meter.Start();
    dlg.GetDlgItem<QPushButton>(IDC_CONNECT)->click();
    const bool ok = PumpUntil([&] { return dlg.clock.listings >= 1; }) && dlg.clock.ok;
    QCoreApplication::processEvents();
    dlg.m_listFiles->View()->doItemsLayout();
    dlg.repaint();
    const long kb = meter.PeakKb();
    dlg.DestroyWindow();
    if (!ok)
        return 1;
    std::printf("%ld\n", kb);
    return 0;
}

// One row in ten a directory, the files spread over a few extensions and none.
void Populate(const test::FtpServer& server, const char* dir, int entries)
{
    const char* const extensions[] = {".txt", ".html", ".png", ".tar.gz", "", ".cpp", ".pdf", ".json", ".zip"};
    for (int i = 0; i < entries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/entry%05d", dir, i);
        if (i % 10 == 0)
            server.MakeDir(name);
        else
            server.WriteFile(std::string(name) + extensions[i % 9],
                             std::string(static_cast<std::size_t>(i % 3000), 'x'));
    }
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "--peak")
        return PeakMain(argv[2]);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    test::FtpServer server;
    if (!server.IsRunning()) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    Populate(server, "big", entries);
    Populate(server, "tenth", entries / 10);

    // The bare worker: an owner window that keeps nothing.
    ListingClock bareClock;
    int bareConnects = 0;
    MessageWindow bareOwner([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_FTP_NOTIFY && w == FTP_CONNECT)
            ++bareConnects;
        bareClock.Notice(msg, w, l);
        return 0;
    });
    auto bare = std::make_shared<CFtpThread>();
    bare->m_pMainWnd = bareOwner.Ref();
    bare->CreateThread();
    bare->Connect(server.ServerText(), server.User(), server.Password());
    bare->SetDir("/big");

    // The dialog, shown, connected by its button with /big as the starting directory.
    CTimedFileDlg dlg;
    dlg.m_strServer = server.ServerText();
    dlg.m_strUser = server.User();
    dlg.m_strPassword = server.Password();
    dlg.Create();
    dlg.show();
    dlg.SetDlgItemText(IDC_CUR_DIR, "/big");
    dlg.GetDlgItem<QPushButton>(IDC_CONNECT)->click();
    if (!PumpUntil([&] { return dlg.clock.listings >= 1 && bareConnects >= 1; }, kListingLimitMs)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }

    std::vector<double> dialogTimes;
    std::vector<double> bareTimes;
    std::vector<double> drawnTimes;
    std::vector<double> tenthTimes;
    int rows = 0;
    for (int round = 0; round < rounds; ++round) {
        const int bareBefore = bareClock.listings;
        bare->List();
        if (!PumpUntil([&] { return bareClock.listings > bareBefore; }, kListingLimitMs) || !bareClock.ok)
            return 1;
        bareTimes.push_back(bareClock.Millis());
        const int dialogBefore = dlg.clock.listings;
        dlg.m_ftpThread->List();
        if (!PumpUntil([&] { return dlg.clock.listings > dialogBefore; }, kListingLimitMs) || !dlg.clock.ok)
            return 1;
        dialogTimes.push_back(dlg.clock.Millis());
        // Beyond the end notice: the one layout and drawing of the finished list.
        QCoreApplication::processEvents();
        dlg.m_listFiles->View()->doItemsLayout();
        dlg.repaint();
        drawnTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - dlg.clock.begin).count());
        rows = dlg.m_listFiles->GetItemCount();

        // The same dialog listing a tenth of the entries.
        const int tenthBefore = dlg.clock.listings;
        dlg.m_ftpThread->SetDir("/tenth");
        dlg.m_ftpThread->List();
        if (!PumpUntil([&] { return dlg.clock.listings > tenthBefore; }) || !dlg.clock.ok)
            return 1;
        dlg.m_ftpThread->SetDir("/big");
        tenthTimes.push_back(dlg.clock.Millis());
    }
    bare->Stop();
    dlg.DestroyWindow();
    bare->WaitForExit(std::chrono::seconds(30));

    const double bareMs = Median(bareTimes);
    const double dialogMs = Median(dialogTimes);
    std::printf("entries %d, rows built %d, rounds %d\n", entries, rows, rounds);
    std::printf("bare worker listing   %9.1f ms (median)\n", bareMs);
    std::printf("dialog building rows  %9.1f ms (median)\n", dialogMs);
    const double drawnMs = Median(drawnTimes);
    std::printf("  ... and drawn       %9.1f ms (median)\n", drawnMs);
    std::printf("ratio dialog / bare   %9.2f (goal <= 1.25)\n", bareMs > 0 ? dialogMs / bareMs : 0.0);
    std::printf("ratio drawn / bare    %9.2f\n", bareMs > 0 ? drawnMs / bareMs : 0.0);
    const double tenthMs = Median(tenthTimes);
    std::printf("dialog, a tenth       %9.1f ms (median, %d entries)\n", tenthMs, entries / 10);
    std::printf("ratio entries x10     %9.2f (goal <= 11)\n", tenthMs > 0 ? dialogMs / tenthMs : 0.0);

    // Peak memory: each listing once in a fresh process of its own, alternating, on this server.
    std::vector<double> bareKb;
    std::vector<double> dialogKb;
    for (int round = 0; round < rounds; ++round) {
        for (const char* mode : {"bare", "dialog"}) {
            const long kb = PeakOfChild(argv[0], mode, server);
            if (kb < 0) {
                std::printf("peak memory: not measured (%s listing failed)\n", mode);
                return 0;
            }
            (mode[0] == 'b' ? bareKb : dialogKb).push_back(static_cast<double>(kb));
        }
    }
    const double perRow = rows > 0 ? 1024.0 / rows : 0;
    const double bareRow = Median(bareKb) * perRow;
    const double dialogRow = Median(dialogKb) * perRow;
    std::printf("bare worker peak      %9.0f bytes a row (median)\n", bareRow);
    std::printf("dialog peak           %9.0f bytes a row (median)\n", dialogRow);
    std::printf("dialog beyond bare    %9.0f bytes a row (goal <= 300)\n", dialogRow - bareRow);
    return 0;
}
