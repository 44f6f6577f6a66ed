// The project's SFTP client (bench/ftp_transfer with an sftp:// server) against OpenSSH's own
// `sftp` client, whole process against whole process, on one sshd of the test fixture (as root):
// an upload of a large file and a listing of a folder of many entries. Both log in with the same
// key (no password), both check the same known_hosts. Rounds alternate which client goes first;
// the ratio is pelio's time over sftp's, round by round: median [lowest .. highest].
//   sftp_bench [MiB=256] [entries=10000] [rounds=5]
#include "bench/ProcessTiming.h"
#include "tests/support/SshClientHome.h"
#include "tests/support/SshdServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Builds one source file, one folder of entries and two sftp batch files, then turns each
// operation into two complete argument lists, one per client. Every round passes both lists to
// Run, which gives a Sample or nothing, and only rounds where both clients succeed enter the
// series that Of reduces to median, lowest and highest. The server and the client home must exist
// before the lists are built, since port, user, key path and known-hosts path are copied into
// them. A failed round makes the exit code 1, while a slow result does not.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using namespace pelio::bench;

namespace {} // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 256;
    const long entries = argc > 2 ? std::atol(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    ::signal(SIGPIPE, SIG_IGN);
    // Here resolves the running executable itself, so the benchmark can be started from any
    // working directory.
    const std::string transfer = Here(argv[0]) + "/ftp_transfer";
    if (::access(transfer.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "needs ftp_transfer beside it\n");
        return 1;
    }
    pelio::test::SshdServer server;
    if (!server.IsRunning()) {
        std::fprintf(stderr, "sshd did not start: %s\n", server.WhyNot().c_str());
        return 1;
    }
    pelio::test::SshClientHome home; // HOME: the known host and the key, for both clients
    home.Trust(server.KnownHostsLine());
    home.UseKey(server.ClientKey());
    ::setenv("FTP_PASSWORD", "", 1);

    const std::string source = home.Root() + "/source.bin";
    {
        // The inner scope closes the stream, so the whole file is flushed before a client reads
        // it.
        std::ofstream out(source, std::ios::binary);
        std::string block(1 << 20, '\0');
        // Keeps bits 24 to 31 of the product, so neighbouring bytes differ: i = 1 gives 158, i = 2
        // gives 60. The same 1 MiB block is then written mib times.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 24);
        for (long i = 0; i < mib; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fs::create_directory(server.Home() + "/many");
    for (long i = 0; i < entries; ++i)
        std::ofstream(server.Home() + "/many/entry-" + std::to_string(i) + ".html") << "x";
    // Canonical makes the path absolute and free of symlinks, so both clients name the same remote
    // files whatever directory their login starts in.
    const std::string remoteDir = fs::canonical(server.Home()).string();

    // The temporary stream is destroyed at the end of its statement, so the commands are on disk
    // before the path is returned.
    const auto batch = [&](const std::string& name, const std::string& commands) {
        const std::string path = home.Root() + "/" + name;
        std::ofstream(path) << commands;
        return path;
    };
    const std::string putBatch = batch("put.batch", "put " + source + " " + remoteDir + "/up.bin\n");
    const std::string listBatch = batch("list.batch", "ls -1 " + remoteDir + "/many\n");
    // BatchMode and strict host key checking turn any question to the user into a failure, so a
    // run cannot hang on a prompt. With -b a failing put or ls ends sftp with a nonzero status,
    // which Run reports as no sample.
    const auto sftp = [&](const std::string& batchFile) {
        return std::vector<std::string>{"sftp",
                                        "-q",
                                        "-b",
                                        batchFile,
                                        "-P",
                                        std::to_string(server.Port()),
                                        "-o",
                                        "BatchMode=yes",
                                        "-o",
                                        "StrictHostKeyChecking=yes",
                                        "-o",
                                        "UserKnownHostsFile=" + home.KnownHosts(),
                                        "-i",
                                        home.SshDir() + "/id_ed25519",
                                        server.User() + "@127.0.0.1"};
    };
    struct Op
    {
        const char* name;
        std::vector<std::string> pelio, openssh;
    };
    // Both uploads write the same up.bin, so after the very first one each run overwrites an
    // existing file and neither client has the easier case.
    const Op ops[] = {
        {"upload",
         {transfer, server.ServerText(), server.User(), "put", source, remoteDir + "/up.bin"},
         sftp(putBatch)},
        {"listing", {transfer, server.ServerText(), server.User(), "list", remoteDir + "/many"}, sftp(listBatch)},
    };
    std::printf("SFTP on OpenSSH sshd, %ld MiB upload, listing of %ld entries, %d rounds; "
                "median [lowest .. highest]\n",
                mib, entries, rounds);
    int rc = 0;
    for (const Op& op : ops) {
        std::vector<double> ratios, ours, theirs, oursCpu, theirsCpu;
        for (int round = 0; round < rounds; ++round) {
            std::optional<Sample> a, b;
            // Even rounds start with pelio, odd ones with sftp, so a warm cache left by the first
            // run does not favour one side throughout.
            if (round % 2 == 0) {
                a = Run(op.pelio);
                b = Run(op.openssh);
            } else {
                b = Run(op.openssh);
                a = Run(op.pelio);
            }
            // A failure on either side drops the whole round, which keeps the series paired. When
            // both fail, only pelio is named.
            if (!a || !b) {
                std::printf("  %-8s round %d: %s failed\n", op.name, round, !a ? "pelio" : "sftp");
                rc = 1;
                continue;
            }
            ours.push_back(a->wall);
            theirs.push_back(b->wall);
            oursCpu.push_back(a->cpu);
            theirsCpu.push_back(b->cpu);
            // Dividing within the round cancels load that hits both runs. It can differ from the
            // ratio of medians: pelio 1, 2, 6 against sftp 2, 1, 3 gives 0.5, 2, 2, median 2,
            // while both medians are 2 s.
            ratios.push_back(a->wall / b->wall);
        }
        // For an even number of rounds Of takes the upper middle value: ratios 0.9 and 1.1 give
        // 1.1.
        const Stats r = Of(ratios), p = Of(ours), s = Of(theirs);
        std::printf("  %-8s pelio %.3f s [%.3f .. %.3f] (cpu %.3f s), sftp %.3f s [%.3f .. %.3f] (cpu %.3f s)\n",
                    op.name, p.median, p.low, p.high, Of(oursCpu).median, s.median, s.low, s.high,
                    Of(theirsCpu).median);
        std::printf("  %-8s pelio/sftp %.2f [%.2f .. %.2f]%s\n", op.name, r.median, r.low, r.high,
                    r.median <= 1.0 ? "" : "  (slower than sftp)");
    }
    return rc;
}
