// FTP transfer and listing speed of the worker, each as a ratio against curl doing the same thing
// against the same pyftpdlib server in the same run:
//   upload and download of a 256 MiB file: Pelio's throughput / curl's (goal: at least 0.9);
//   listing 10,000 entries: Pelio's time to the last FTP_ENTRY / curl's time (goal: at most 1.5).
// Run by hand: <build>/bench/ftp_bench [MiB] [entries] [rounds]
#include "ftp/FtpThread.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PumpUntil.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pelio;
using pelio::test::PumpUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The owner window of the measured worker: counts results and entries.
class Owner
{
public:
    // The window is a member that calls back into this object, so the handler can update the
    // counters directly. It runs while the owner's thread pumps messages, as Run() does.
    Owner()
        : m_window([this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
              if (msg == WM_FTP_NOTIFY && w == FTP_ENTRY) {
                  // Only the entry that finds the count at zero stamps the time, so the count must
                  // be reset before each measured listing.
                  if (entries++ == 0)
                      firstEntry = Clock::now();
              } else if (msg == WM_FTP_NOTIFY && w != FTP_LOG) {
                  // Every notice other than an entry or a log line counts as a result, whichever
                  // request it answers. Requests must therefore run one at a time.
                  lastCode = static_cast<int>(w);
                  lastResult = static_cast<int>(l);
                  ++results;
              }
              return 0;
          })
    {}
    WindowRef Ref() const { return m_window.Ref(); }

    // Runs `request` and pumps until its result has come; false on failure.
    template <class Request> bool Run(Request request)
    {
        // Taken before the request, so the wait is for a change in the count and an earlier result
        // cannot satisfy it.
        const int before = results;
        request();
        return PumpUntil([&] { return results != before; }) && lastResult == 1;
    }

    int results = 0;
    int lastCode = 0;
    int lastResult = 0;
    long entries = 0;
    Clock::time_point firstEntry;

private:
    // Declared last, so the counters are initialised before the window can call the handler and
    // still exist while it is destroyed.
    MessageWindow m_window;
};

// The time covers starting the shell and curl and curl's own login, while the worker is already
// logged in when its spans start.
double TimeCurl(const std::string& args)
{
    const auto start = Clock::now();
    const int rc = std::system(("curl -s -S --fail " + args).c_str());
    const auto end = Clock::now();
    if (rc != 0) {
        std::fprintf(stderr, "curl failed: %s\n", args.c_str());
        std::exit(1);
    }
    return Seconds(end - start);
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; an even count gives
// the upper middle one: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long mib = argc > 1 ? std::atol(argv[1]) : 256;
    const long entryCount = argc > 2 ? std::atol(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    test::FtpServer server;
    QTemporaryDir local;
    if (!server.IsRunning() || !local.isValid()) {
        std::fprintf(stderr, "no FTP server\n");
        return 1;
    }
    const std::string dir = local.path().toStdString();
    const std::string url = "ftp://" + server.User() + ":" + server.Password() + "@" + server.ServerText() + "/";

    // the big file, and a directory of many empty files
    const std::string big = dir + "/big.bin";
    {
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 2654435761u >> 13);
        // The block's end closes the stream, so the whole file is written out before anything
        // uploads it.
        std::ofstream out(big, std::ios::binary);
        for (long i = 0; i < mib; ++i)
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    server.MakeDir("many");
    for (long i = 0; i < entryCount; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "many/file-%06ld.txt", i);
        // The temporary stream creates an empty file and closes it at once, so no handles pile up.
        std::ofstream(server.LocalPath(name));
    }

    Owner owner;
    auto worker = std::make_shared<CFtpThread>();
    // The owner must be set before the first request, as Run() learns of results only through this
    // window.
    worker->m_pMainWnd = owner.Ref();
    worker->m_strFtpMode = "PASSIVE";
    worker->CreateThread();
    if (!owner.Run([&] { worker->Connect(server.ServerText(), server.User(), server.Password()); })) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }

    std::vector<double> upPelio, upCurl, downPelio, downCurl, listPelio, listCurl, listFetch;
    for (int round = 0; round < rounds; ++round) {
        // Both programs run in every round, so a slow drift in the machine's load touches both
        // medians.
        auto start = Clock::now();
        if (!owner.Run([&] { worker->Upload(big, "/up-pelio.bin"); }))
            return std::fprintf(stderr, "upload failed\n"), 1;
        upPelio.push_back(Seconds(Clock::now() - start));
        upCurl.push_back(TimeCurl("-T '" + big + "' '" + url + "up-curl.bin'"));

        const std::string pelioCopy = dir + "/down-pelio.bin", curlCopy = dir + "/down-curl.bin";
        // The worker never overwrites a local file, so from the second round on the last copy must
        // go first. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove(pelioCopy);
        std::filesystem::remove(curlCopy);
        start = Clock::now();
        if (!owner.Run([&] { worker->Download("/up-pelio.bin", pelioCopy); }))
            return std::fprintf(stderr, "download failed\n"), 1;
        downPelio.push_back(Seconds(Clock::now() - start));
        downCurl.push_back(TimeCurl("-o '" + curlCopy + "' '" + url + "up-curl.bin'"));

        // Waited for outside the timed span, so its result cannot be taken for the listing's.
        owner.Run([&] { worker->SetDir("/many"); });
        owner.entries = 0;
        start = Clock::now();
        if (!owner.Run([&] { worker->List(); }) || owner.entries != entryCount)
            return std::fprintf(stderr, "listing failed (%ld entries)\n", owner.entries), 1;
        listPelio.push_back(Seconds(Clock::now() - start));
        // The rest of the listing's time is delivery: 0.30 s in all with 0.10 s to the first entry
        // leaves 20 us each for 10,000 entries.
        listFetch.push_back(Seconds(owner.firstEntry - start));
        listCurl.push_back(TimeCurl("-o /dev/null '" + url + "many/'"));
    }
    owner.Run([&] { worker->Disconnect(); });
    worker->Stop();
    // Polls with a zero wait and keeps pumping: the worker sends to this thread synchronously, so
    // a blocking wait here could leave each waiting for the other.
    PumpUntil([&] { return worker->WaitForExit(0ms); });

    // Sizes are equal, so the throughput ratio is the inverse time ratio: curl 2.0 s and Pelio 2.5
    // s give 0.80.
    const double up = Median(upCurl) / Median(upPelio);
    const double down = Median(downCurl) / Median(downPelio);
    const double list = Median(listPelio) / Median(listCurl);
    std::printf("upload   %ld MiB: pelio %.1f MiB/s, curl %.1f MiB/s, ratio %.2f (goal >= 0.9)\n", mib,
                mib / Median(upPelio), mib / Median(upCurl), up);
    std::printf("download %ld MiB: pelio %.1f MiB/s, curl %.1f MiB/s, ratio %.2f (goal >= 0.9)\n", mib,
                mib / Median(downPelio), mib / Median(downCurl), down);
    std::printf("listing  %ld entries: pelio %.3f s, curl %.3f s, ratio %.2f (goal <= 1.5)\n", entryCount,
                Median(listPelio), Median(listCurl), list);
    // Where the listing's time goes: fetching and parsing up to the first entry, then one
    // synchronous message per entry to the owner's thread.
    std::printf("         pelio: %.3f s to the first entry, then %.1f us per entry delivered\n", Median(listFetch),
                (Median(listPelio) - Median(listFetch)) / std::max(1L, entryCount) * 1e6);
    // A missed goal is only printed; it does not change the exit code.
    return 0;
}
