// FTP transfers and listings, like for like: each one a whole process that connects, logs in, does
// one operation and quits, timed from start to exit, with the CPU time it used. Pelio's side is
// bench/ftp_transfer (the project's FTP client; for listings also through the worker thread, as
// the program lists); the peers are curl and lftp, on the same server, in alternating order.
// Every figure is the median over the rounds with the spread (lowest to highest) after it.
//
// Servers: pyftpdlib without MLSD, so every client lists with LIST, and vsftpd on 127.0.0.1 with
// a throwaway local user where it can run (as root with vsftpd installed; skipped otherwise).
// Operations: download of a MiB-sized file to disk (/tmp) and to a RAM disk (/dev/shm), upload
// from the RAM disk in passive and in active mode, listing of a directory of many entries and of
// one of a single entry (the difference, per entry, is the listing's own CPU cost).
// Goals on vsftpd: upload at least curl's throughput, passive and active; listing, through the
// worker too, at most curl's time for 100,000 entries; the worker's at most 1 us of CPU per entry.
// Run by hand: <build>/bench/ftp_bench [MiB=256] [entries=10000] [rounds=5]
// With FTP_BENCH_BASELINE=<another build's ftp_transfer>, that build runs alongside as "baseline";
// FTP_BENCH_ONLY=<text> keeps the operations whose name holds the text ("upload", "listing").
#include "bench/ProcessTiming.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/FtpServer.h"

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using namespace pelio::bench;

namespace {

// a's time over b's, round by round (runs of one round are next to each other, so a load that
// drifts over the run touches both alike): the median and the spread of those ratios.
Stats Paired(const std::vector<Sample>& a, const std::vector<Sample>& b)
{
    std::vector<double> ratios;
    for (const Sample& x : a)
        for (const Sample& y : b)
            if (x.round == y.round && y.wall > 0)
                ratios.push_back(x.wall / y.wall);
    return Of(ratios);
}

// An FTP server as the clients see it.
struct Server
{
    std::string name;
    std::string host;
    int port = 0;
    std::string user, password;
    // The file relative to the login directory (vsftpd's "/" is the system's root); the
    // directories absolute, as the worker lists them.
    std::string bigFile;  // the file to download
    std::string manyDir;  // a directory of many entries
    std::string emptyDir; // a directory of one entry
};

// One operation as each client does it.
enum class Op
{
    DownloadDisk,
    DownloadRam,
    UploadPassive,
    UploadActive,
    ListMany,
    ListOne
};

struct Paths
{
    std::string transfer; // ftp_transfer
    std::string disk;     // a directory on disk
    std::string ram;      // a directory on the RAM disk
    std::string source;   // the file to upload, on the RAM disk
    std::string baseline; // another build of ftp_transfer to compare with, or empty
};

std::vector<std::string> Command(const std::string& client, Op op, const Server& s, const Paths& p)
{
    const bool active = op == Op::UploadActive;
    const std::string local = (op == Op::DownloadRam ? p.ram : p.disk) + "/down-" + client + ".bin";
    const std::string upload = "up-" + client + ".bin";
    const std::string dir = op == Op::ListMany ? s.manyDir : s.emptyDir;
    const bool download = op == Op::DownloadDisk || op == Op::DownloadRam;
    const bool list = op == Op::ListMany || op == Op::ListOne;
    if (download)
        fs::remove(local); // the project's client never overwrites
    const std::string server = s.host + ":" + std::to_string(s.port);
    if (client.rfind("pelio", 0) == 0 || client.rfind("baseline", 0) == 0) {
        std::vector<std::string> args{client.rfind("baseline", 0) == 0 ? p.baseline : p.transfer};
        if (active)
            args.emplace_back("--active");
        if (client.find("worker") != std::string::npos)
            args.emplace_back("--worker");
        args.insert(args.end(), {server, s.user});
        if (download)
            args.insert(args.end(), {"get", s.bigFile, local});
        else if (list)
            args.insert(args.end(), {"list", dir});
        else
            args.insert(args.end(), {"put", p.source, upload});
        return args;
    }
    if (client == "curl") {
        const std::string url = "ftp://" + s.user + ":" + s.password + "@" + server + "/";
        std::vector<std::string> args{"curl", "-s", "-S", "--fail"};
        if (active)
            args.insert(args.end(), {"--ftp-port", "-"});
        if (download)
            args.insert(args.end(), {"-o", local, url + s.bigFile});
        else if (list)
            args.insert(args.end(), {url + dir + "/"});
        else
            args.insert(args.end(), {"-T", p.source, url + upload});
        return args;
    }
    // lftp: no TLS attempt (neither server offers it), no retries, LIST for listings.
    std::string script = "set cmd:fail-exit yes; set net:max-retries 1; set ftp:ssl-allow no; set xfer:clobber on; ";
    script += std::string("set ftp:passive-mode ") + (active ? "off" : "on") + "; ";
    script += "open --env-password -u " + s.user + " -p " + std::to_string(s.port) + " " + s.host + "; ";
    if (download)
        script += "get " + s.bigFile + " -o " + local;
    else if (list)
        script += "ls " + dir;
    else
        script += "put " + p.source + " -o " + upload;
    return {"lftp", "-c", script};
}

const char* OpName(Op op)
{
    switch (op) {
    case Op::DownloadDisk:
        return "download to disk";
    case Op::DownloadRam:
        return "download to RAM disk";
    case Op::UploadPassive:
        return "upload, passive";
    case Op::UploadActive:
        return "upload, active";
    case Op::ListMany:
        return "listing";
    case Op::ListOne:
        return "listing of one entry";
    }
    return "";
}

// Listings are also timed through the worker thread, as the program lists.
void AddWorkers(std::vector<std::string>& clients)
{
    for (const char* own : {"baseline", "pelio"}) {
        const auto at = std::find(clients.begin(), clients.end(), own);
        if (at != clients.end())
            clients.insert(at + 1, std::string(own) + "-worker");
    }
}

bool Have(const char* program)
{
    return Run({"sh", "-c", std::string("command -v ") + program}).has_value();
}

void Measure(const Server& s, const Paths& p, long mib, long entries, int rounds)
{
    setenv("FTP_PASSWORD", s.password.c_str(), 1);
    setenv("LFTP_PASSWORD", s.password.c_str(), 1);
    std::vector<std::string> peers{"pelio"};
    if (!p.baseline.empty())
        peers.emplace_back("baseline");
    for (const char* peer : {"curl", "lftp"})
        if (Have(peer))
            peers.emplace_back(peer);
    std::printf("\n%s on %s:%d, %d rounds; median [lowest .. highest]\n", s.name.c_str(), s.host.c_str(), s.port,
                rounds);
    std::map<std::pair<int, std::string>, std::vector<Sample>> samples;
    for (Op op : {Op::DownloadDisk, Op::DownloadRam, Op::UploadPassive, Op::UploadActive, Op::ListMany, Op::ListOne}) {
        if (const char* only = std::getenv("FTP_BENCH_ONLY"); only && !std::strstr(OpName(op), only))
            continue;
        std::vector<std::string> clients = peers;
        if (op == Op::ListMany || op == Op::ListOne)
            AddWorkers(clients);
        for (int round = 0; round < rounds; ++round) {
            // Alternating: each round starts with the next client.
            for (std::size_t i = 0; i < clients.size(); ++i) {
                const std::string& client = clients[(i + static_cast<std::size_t>(round)) % clients.size()];
                const auto sample = Run(Command(client, op, s, p));
                if (!sample) {
                    std::printf("  %-22s %-15s failed\n", OpName(op), client.c_str());
                    continue;
                }
                Sample taken = *sample;
                taken.round = round;
                samples[{static_cast<int>(op), client}].push_back(taken);
            }
        }
        const bool list = op == Op::ListMany || op == Op::ListOne;
        // Pelio's own figure to set each peer against: through the worker for the worker runs.
        const auto pelioWallFor = [&](const std::string& client) {
            const bool worker = client.find("-worker") != std::string::npos;
            std::vector<double> wall;
            for (const Sample& x : samples[{static_cast<int>(op), worker ? "pelio-worker" : "pelio"}])
                wall.push_back(x.wall);
            return wall;
        };
        for (const std::string& client : clients) {
            std::vector<double> wall, cpu;
            for (const Sample& x : samples[{static_cast<int>(op), client}]) {
                wall.push_back(x.wall);
                cpu.push_back(x.cpu);
            }
            if (wall.empty())
                continue;
            const Stats w = Of(wall), c = Of(cpu);
            std::printf("  %-22s %-15s %7.3f s [%.3f .. %.3f]  cpu %6.3f s [%.3f .. %.3f]", OpName(op), client.c_str(),
                        w.median, w.low, w.high, c.median, c.low, c.high);
            if (!list)
                std::printf("  %7.1f MiB/s", static_cast<double>(mib) / w.median);
            const std::vector<double> pelioWall = pelioWallFor(client);
            if (client != "pelio" && client != "pelio-worker" && !pelioWall.empty()) {
                const double ratio = Of(pelioWall).median / w.median;
                const char* own = client.find("-worker") != std::string::npos ? "pelio-worker" : "pelio";
                const Stats paired =
                    Paired(samples[{static_cast<int>(op), own}], samples[{static_cast<int>(op), client}]);
                if (list) {
                    std::printf("  %s time / %s %.2f (paired %.2f [%.2f .. %.2f])", own, client.c_str(), ratio,
                                paired.median, paired.low, paired.high);
                    // The program lists through the worker: that, too, against each peer.
                    std::vector<double> workerWall;
                    for (const Sample& x : samples[{static_cast<int>(op), "pelio-worker"}])
                        workerWall.push_back(x.wall);
                    if (client.rfind("pelio", 0) != 0 && client.rfind("baseline", 0) != 0 && !workerWall.empty()) {
                        const Stats workerPaired = Paired(samples[{static_cast<int>(op), "pelio-worker"}],
                                                          samples[{static_cast<int>(op), client}]);
                        std::printf("  pelio-worker time / %s %.2f (paired %.2f [%.2f .. %.2f])%s", client.c_str(),
                                    Of(workerWall).median / w.median, workerPaired.median, workerPaired.low,
                                    workerPaired.high,
                                    client == "curl" && op == Op::ListMany ? " (goal <= 1.0 on vsftpd)" : "");
                    }
                } else {
                    // Throughput is the inverse of time: the paired ratios inverted, low and high swapped.
                    std::printf("  pelio throughput / %s %.2f (paired %.2f [%.2f .. %.2f])", client.c_str(), 1 / ratio,
                                1 / paired.median, 1 / paired.high, 1 / paired.low);
                }
            }
            std::printf("\n");
        }
    }
    // The listing's own CPU per entry: the many-entry listing less the one of one entry.
    std::vector<std::string> listers = peers;
    AddWorkers(listers);
    for (const std::string& client : listers) {
        std::vector<double> many, none;
        for (const Sample& x : samples[{static_cast<int>(Op::ListMany), client}])
            many.push_back(x.cpu);
        for (const Sample& x : samples[{static_cast<int>(Op::ListOne), client}])
            none.push_back(x.cpu);
        if (!many.empty() && !none.empty())
            std::printf("  listing CPU per entry  %-15s %6.2f us%s\n", client.c_str(),
                        (Of(many).median - Of(none).median) / static_cast<double>(std::max(1L, entries - 1)) * 1e6,
                        client == "pelio-worker" ? " (goal <= 1)" : "");
    }
}

void WriteBigFile(const std::string& path, long mib)
{
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream out(path, std::ios::binary);
    for (long i = 0; i < mib; ++i)
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

void MakeEntries(const fs::path& dir, long entries)
{
    fs::create_directories(dir);
    for (long i = 0; i < entries; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "file-%06ld.txt", i);
        std::ofstream(dir / name);
    }
}

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// vsftpd on loopback with a local user made for this run; everything it made is undone by the
// destructor. Running() is false (with Why()) where it cannot run: not root, no vsftpd, no user.
class Vsftpd
{
public:
    Vsftpd(long mib, long entries)
    {
        const char* binary = "/usr/sbin/vsftpd";
        if (::geteuid() != 0) {
            m_why = "needs root for a local user";
            return;
        }
        if (::access(binary, X_OK) != 0) {
            m_why = "not installed";
            return;
        }
        char base[] = "/tmp/pelio-vsftpd-XXXXXX";
        if (!::mkdtemp(base)) {
            m_why = "no temporary directory";
            return;
        }
        m_base = base;
        m_user = "pbench" + std::to_string(::getpid());
        m_password = "pw-" + std::to_string(::getpid()) + "-Bench";
        m_home = m_base + "/home";
        const std::string& home = m_home;
        fs::create_directories(m_base + "/empty"); // vsftpd's secure_chroot_dir: root's, empty
        fs::create_directories(home);
        ::chmod(m_base.c_str(), 0755);
        if (!Run({"useradd", "-M", "-d", home, "-s", "/bin/sh", m_user})) {
            m_why = "useradd failed";
            return;
        }
        m_userMade = true;
        if (!Run({"sh", "-c", "echo '" + m_user + ":" + m_password + "' | chpasswd"})) {
            m_why = "chpasswd failed";
            return;
        }
        WriteBigFile(home + "/big.bin", mib);
        MakeEntries(home + "/many", entries);
        MakeEntries(home + "/one", 1);
        Run({"chown", "-R", m_user + ":", home});

        m_port = pelio::test::FreeLoopbackPort();
        const std::string conf = m_base + "/vsftpd.conf";
        std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port
                            << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
                               "local_umask=022\nchroot_local_user=NO\nconnect_from_port_20=NO\n"
                               "pasv_enable=YES\nport_enable=YES\nseccomp_sandbox=NO\nisolate=NO\n"
                               "isolate_network=NO\nxferlog_enable=NO\nsyslog_enable=NO\n"
                               "dirmessage_enable=NO\nuserlist_enable=NO\ntcp_wrappers=NO\n"
                               "delay_failed_login=0\ndelay_successful_login=0\nmax_clients=0\n"
                               "max_per_ip=0\npam_service_name=vsftpd\nsecure_chroot_dir="
                            << m_base << "/empty\nlocal_root=" << home << "\n";
        std::vector<char*> argv{const_cast<char*>(binary), const_cast<char*>(conf.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&m_pid, binary, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = 0;
            m_why = "could not be started";
            return;
        }
        for (int i = 0; i < 100 && !Accepts(m_port); ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                m_why = "exited at start";
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (!Accepts(m_port))
            m_why = "does not answer";
    }

    ~Vsftpd()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_userMade)
            Run({"userdel", m_user});
        if (!m_base.empty()) {
            std::error_code ignored;
            fs::remove_all(m_base, ignored);
        }
    }
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    bool Running() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    Server AsServer() const
    {
        return {"vsftpd", "127.0.0.1", m_port, m_user, m_password, "big.bin", m_home + "/many", m_home + "/one"};
    }

private:
    std::string m_why;
    std::string m_base;
    std::string m_home;
    std::string m_user, m_password;
    bool m_userMade = false;
    int m_port = 0;
    pid_t m_pid = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 256;
    const long entries = argc > 2 ? std::atol(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    ::signal(SIGPIPE, SIG_IGN);

    Paths paths;
    paths.transfer = Here(argv[0]) + "/ftp_transfer";
    char disk[] = "/tmp/pelio-bench-XXXXXX";
    char ram[] = "/dev/shm/pelio-bench-XXXXXX";
    if (::access(paths.transfer.c_str(), X_OK) != 0 || !::mkdtemp(disk) || !::mkdtemp(ram)) {
        std::fprintf(stderr, "needs ftp_transfer beside it, /tmp and /dev/shm\n");
        return 1;
    }
    paths.disk = disk;
    paths.ram = ram;
    paths.source = paths.ram + "/source.bin";
    if (const char* baseline = std::getenv("FTP_BENCH_BASELINE"))
        paths.baseline = baseline; // another build's ftp_transfer, measured as "baseline"
    WriteBigFile(paths.source, mib);
    std::printf("%ld MiB transfers, listings of %ld entries\n", mib, entries);

    int rc = 0;
    {
        pelio::test::FtpServer::Options options;
        options.mlsd = false; // LIST on every side
        pelio::test::FtpServer server(options);
        if (!server.IsRunning()) {
            std::fprintf(stderr, "pyftpdlib did not start\n");
            rc = 1;
        } else {
            fs::copy_file(paths.source, server.LocalPath("big.bin"));
            MakeEntries(server.LocalPath("many"), entries);
            MakeEntries(server.LocalPath("one"), 1);
            Measure({"pyftpdlib (no MLSD)", "127.0.0.1", server.Port(), server.User(), server.Password(), "big.bin",
                     "/many", "/one"},
                    paths, mib, entries, rounds);
        }
    }
    {
        Vsftpd vsftpd(mib, entries);
        if (vsftpd.Running())
            Measure(vsftpd.AsServer(), paths, mib, entries, rounds);
        else
            std::printf("\nvsftpd skipped: %s\n", vsftpd.Why().c_str());
    }
    std::error_code ignored;
    fs::remove_all(paths.disk, ignored);
    fs::remove_all(paths.ram, ignored);
    return rc;
}
