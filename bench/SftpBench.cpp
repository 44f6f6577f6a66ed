// The project's SFTP client (bench/ftp_transfer with an sftp:// server) against OpenSSH's `sftp`
// and lftp, whole process against whole process, on one sshd of the test fixture (as root), at
// each added round trip: downloads and an upload of large files, listings of folders of many
// entries. All log in with the same key (no password) and check the same known_hosts. The round
// trips are real ones on loopback: the benchmark runs in a network namespace of its own whose
// loopback PacketDelay holds (PacketDelay.h). Rounds alternate which client goes first; each ratio
// is pelio's time over the peer's, round by round: median [lowest .. highest]. The goals: at most
// 1.0 against sftp for transfers and against lftp for listings, at every round trip. A publish
// (the page replaced through the worker, connect to disconnect) is timed against curl doing rm and
// upload; its round trips are what each added millisecond of round trip added to its time.
//   sftp_bench [rounds=3] [round trips in ms=0,20,100]
// SFTP_BENCH_ONLY=<text> keeps the operations whose name holds it ("get", "list 10000");
// SFTP_BENCH_BASELINE=<another build's ftp_transfer> runs that one alongside as "baseline".
#include "bench/PacketDelay.h"
#include "bench/ProcessTiming.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/SshClientHome.h"
#include "tests/support/SshdServer.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using namespace pelio::bench;

namespace {

struct Op
{
    std::string name;
    std::string peer; // the client whose time the goal is set against; none: no goal on time
    std::map<std::string, std::vector<std::string>> commands;
    std::vector<std::string> scratch; // files removed before each run (a download's target)
};

void WriteFile(const std::string& path, long mib)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 24);
    for (long i = 0; i < mib; ++i)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

std::vector<int> RoundTrips(const char* text)
{
    std::vector<int> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(std::atoi(item.c_str()));
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<int> roundTrips = RoundTrips(argc > 2 ? argv[2] : "0,20,100");
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it is made: a run takes minutes
    const std::string transfer = Here(argv[0]) + "/ftp_transfer";
    if (::access(transfer.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "needs ftp_transfer beside it\n");
        return 1;
    }
    // First, before any thread: the delay must hold this namespace's loopback, never the machine's.
    if (!pelio::test::EnterPrivateNetwork()) {
        std::fprintf(stderr, "needs root: no network namespace of its own permitted here\n");
        return 1;
    }
    PacketDelay delay;
    pelio::test::SshdServer server;
    if (!server.IsRunning()) {
        std::fprintf(stderr, "sshd did not start: %s\n", server.WhyNot().c_str());
        return 1;
    }
    pelio::test::SshClientHome home; // HOME: the known host and the key, for every client
    home.Trust(server.KnownHostsLine());
    home.UseKey(server.ClientKey());
    ::setenv("FTP_PASSWORD", "", 1);
    const char* baseline = std::getenv("SFTP_BENCH_BASELINE");

    const std::string remoteDir = fs::canonical(server.Home()).string();
    const std::string local = "/dev/shm/pelio-sftp-bench-" + std::to_string(::getpid());
    fs::create_directories(local);
    const std::string source = local + "/source.bin";
    WriteFile(source, 64);
    for (const long mib : {16L, 64L})
        WriteFile(server.Home() + "/get" + std::to_string(mib) + ".bin", mib);
    for (const long entries : {2000L, 10000L}) {
        const std::string dir = server.Home() + "/many" + std::to_string(entries);
        fs::create_directory(dir);
        for (long i = 0; i < entries; ++i)
            std::ofstream(dir + "/entry-" + std::to_string(i) + ".html") << "x";
    }
    pelio::bench::Run({"chown", "-R", server.User() + ":", server.Home()});

    const std::string key = home.SshDir() + "/id_ed25519";
    const std::string port = std::to_string(server.Port());
    const auto batch = [&](const std::string& name, const std::string& commands) {
        const std::string path = home.Root() + "/" + name;
        std::ofstream(path) << commands;
        return path;
    };
    const auto sftp = [&](const std::string& commands) {
        static int count = 0;
        return std::vector<std::string>{"sftp",
                                        "-q",
                                        "-b",
                                        batch("batch" + std::to_string(++count), commands),
                                        "-P",
                                        port,
                                        "-o",
                                        "BatchMode=yes",
                                        "-o",
                                        "StrictHostKeyChecking=yes",
                                        "-o",
                                        "UserKnownHostsFile=" + home.KnownHosts(),
                                        "-i",
                                        key,
                                        server.User() + "@127.0.0.1"};
    };
    const auto lftp = [&](const std::string& command) {
        return std::vector<std::string>{
            "lftp", "-c",
            "set cmd:fail-exit yes; set net:max-retries 1; set sftp:connect-program 'ssh -a -x -o BatchMode=yes "
            "-o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
                home.KnownHosts() + " -i " + key + "'; open -u " + server.User() + ", -p " + port +
                " sftp://127.0.0.1; " + command};
    };
    const auto pelio = [&](const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), {program, server.ServerText(), server.User()});
        return args;
    };

    std::vector<Op> ops;
    for (const long mib : {16L, 64L}) {
        const std::string name = "get" + std::to_string(mib) + ".bin";
        Op op{"get " + std::to_string(mib) + " MiB", "sftp", {}, {}};
        for (const char* client : {"pelio", "baseline", "sftp"})
            op.scratch.push_back(local + "/down-" + client + ".bin");
        op.commands["pelio"] = pelio(transfer, {"get", remoteDir + "/" + name, local + "/down-pelio.bin"});
        if (baseline)
            op.commands["baseline"] = pelio(baseline, {"get", remoteDir + "/" + name, local + "/down-baseline.bin"});
        op.commands["sftp"] = sftp("get " + remoteDir + "/" + name + " " + local + "/down-sftp.bin\n");
        ops.push_back(std::move(op));
    }
    {
        Op op{"put 64 MiB", "sftp", {}, {}};
        op.commands["pelio"] = pelio(transfer, {"put", source, remoteDir + "/up-pelio.bin"});
        if (baseline)
            op.commands["baseline"] = pelio(baseline, {"put", source, remoteDir + "/up-baseline.bin"});
        op.commands["sftp"] = sftp("put " + source + " " + remoteDir + "/up-sftp.bin\n");
        ops.push_back(std::move(op));
    }
    for (const long entries : {2000L, 10000L}) {
        const std::string dir = remoteDir + "/many" + std::to_string(entries);
        Op op{"list " + std::to_string(entries), "lftp", {}, {}};
        op.commands["pelio"] = pelio(transfer, {"list", dir});
        if (baseline)
            op.commands["baseline"] = pelio(baseline, {"list", dir});
        op.commands["lftp"] = lftp("cls -1 " + dir);
        op.commands["sftp"] = sftp("ls -1 " + dir + "\n");
        ops.push_back(std::move(op));
    }

    {
        // The page's replacement as publishing does it (beside, check, rename over), through the
        // worker from connect to disconnect, against curl removing the page and uploading it.
        const std::string page = local + "/page.html";
        std::ofstream(page) << "<html><body>IP=198.51.100.7</body></html>\n";
        std::ofstream(server.Home() + "/page.html") << "old";
        Op op{"publish", "", {}, {}};
        op.commands["pelio"] = pelio(transfer, {"publish", page, remoteDir + "/page.html"});
        op.commands["pelio"].insert(op.commands["pelio"].begin() + 1, "--worker");
        if (baseline) {
            op.commands["baseline"] = pelio(baseline, {"publish", page, remoteDir + "/page.html"});
            op.commands["baseline"].insert(op.commands["baseline"].begin() + 1, "--worker");
        }
        op.commands["curl"] = {"curl",
                               "-s",
                               "-S",
                               "-u",
                               server.User() + ":",
                               "--key",
                               key,
                               "--pubkey",
                               key + ".pub",
                               "-Q",
                               "*rm " + remoteDir + "/page.html",
                               "-T",
                               page,
                               "sftp://127.0.0.1:" + port + remoteDir + "/page.html"};
        ops.push_back(std::move(op));
    }

    std::printf("SFTP on OpenSSH sshd, %d rounds, at added round trips of", rounds);
    for (const int ms : roundTrips)
        std::printf(" %d", ms);
    std::printf(" ms (a packet delay on a private loopback); median [lowest .. highest]\n");
    int rc = 0;
    std::map<std::pair<std::string, std::string>, std::map<int, double>> medians; // (op, client): ms -> s
    for (const int ms : roundTrips) {
        std::string why;
        if (!delay.SetRoundTrip(std::chrono::milliseconds(ms), why)) {
            std::printf("\n%d ms: skipped, %s\n", ms, why.c_str());
            continue;
        }
        std::printf("\n%d ms added round trip\n", ms);
        for (const Op& op : ops) {
            if (const char* only = std::getenv("SFTP_BENCH_ONLY"); only && op.name.find(only) == std::string::npos)
                continue;
            std::vector<std::string> clients;
            for (const auto& [client, command] : op.commands)
                clients.push_back(client);
            std::map<std::string, std::vector<Sample>> samples;
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t i = 0; i < clients.size(); ++i) {
                    const std::string& client = clients[(i + static_cast<std::size_t>(round)) % clients.size()];
                    for (const std::string& file : op.scratch)
                        fs::remove(file);
                    std::optional<Sample> sample = Run(op.commands.at(client));
                    if (!sample) {
                        std::printf("  %-14s %-8s round %d failed\n", op.name.c_str(), client.c_str(), round);
                        rc = 1;
                        continue;
                    }
                    sample->round = round;
                    samples[client].push_back(*sample);
                }
            }
            for (const std::string& client : clients) {
                std::vector<double> wall, cpu;
                for (const Sample& s : samples[client]) {
                    wall.push_back(s.wall);
                    cpu.push_back(s.cpu);
                }
                if (wall.empty())
                    continue;
                const Stats w = Of(wall);
                medians[{op.name, client}][ms] = w.median;
                std::printf("  %-14s %-8s %7.3f s [%.3f .. %.3f]  cpu %6.3f s", op.name.c_str(), client.c_str(),
                            w.median, w.low, w.high, Of(cpu).median);
                if (client != "pelio") {
                    std::vector<double> ratios;
                    for (const Sample& ours : samples["pelio"])
                        for (const Sample& theirs : samples[client])
                            if (ours.round == theirs.round)
                                ratios.push_back(ours.wall / theirs.wall);
                    const Stats r = Of(ratios);
                    if (!ratios.empty())
                        std::printf("  pelio/%s %.2f [%.2f .. %.2f]%s", client.c_str(), r.median, r.low, r.high,
                                    client != op.peer ? ""
                                    : r.median <= 1.0 ? "  (goal <= 1.0)"
                                                      : "  (goal <= 1.0: slower)");
                }
                std::printf("\n");
            }
        }
    }
    // A publish's round trips: what each added millisecond of round trip added to its time.
    for (const auto& [which, byRoundTrip] : medians) {
        if (which.first != "publish" || !byRoundTrip.count(0))
            continue;
        for (const auto& [ms, seconds] : byRoundTrip)
            if (ms > 0)
                std::printf("round trips of one publish at %d ms, connect to quit: %-8s %.1f (goal: at most curl's)\n",
                            ms, which.second.c_str(), (seconds - byRoundTrip.at(0)) * 1000.0 / ms);
    }
    std::string ignored;
    delay.SetRoundTrip(std::chrono::microseconds(0), ignored);
    std::error_code gone;
    fs::remove_all(local, gone);
    return rc;
}
