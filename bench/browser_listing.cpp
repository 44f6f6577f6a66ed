// A listing of 10,000 entries in the remote browser: the time from the FTP_LIST start notice to
// its end notice while the dialog builds every row (name, size, type, date, icon), against the
// worker's bare listing of the same directory, in the same run, to an owner that keeps nothing.
// Prints the medians and their ratio (goal: at most 1.5). Run by hand:
//   <build>/bench/browser_listing [entries] [rounds]
#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browser/FtpFileDlg.h"
#include "browser/ListCtrl.h"
#include "ftp/FtpThread.h"
#include "platform/message.h"
#include "res/resource.h"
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

// One row in ten a directory, the files spread over a few extensions and none.
void Populate(const test::FtpServer& server, int entries)
{
    const char* const extensions[] = {".txt", ".html", ".png", ".tar.gz", "", ".cpp", ".pdf", ".json", ".zip"};
    for (int i = 0; i < entries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "big/entry%05d", i);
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
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    test::FtpServer server;
    if (!server.IsRunning()) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    Populate(server, entries);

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
    std::printf("ratio dialog / bare   %9.2f (goal <= 1.50)\n", bareMs > 0 ? dialogMs / bareMs : 0.0);
    std::printf("ratio drawn / bare    %9.2f\n", bareMs > 0 ? drawnMs / bareMs : 0.0);
    return 0;
}
