/*
 * Runs exim or postfix as a child process that answers SMTP on a free loopback port, and keeps the
 * reason when it cannot. Start() makes the directory and picks the port, leaves the configuration
 * and command line to WriteExim() or WritePostfix(), then spawns the server and polls the port.
 * Postfix also gets a system user and group of its own; their names stay in m_user and m_group
 * only once made, so the destructor deletes just what exists.
 */
#include "tests/support/InteropMailServer.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/RunCommand.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelio::test {

namespace fs = std::filesystem;

namespace {

constexpr char kExim[] = "/usr/sbin/exim4";
constexpr char kUnpacked[] = "/opt/pelio-test-servers";
constexpr auto kStartTimeout = std::chrono::seconds(20);

bool ChownTo(const std::string& path, const char* user)
{
    // getpwnam gives null for an unknown user, so a missing account and a failed chown both come
    // back as false.
    const passwd* entry = ::getpwnam(user);
    return entry && ::chown(path.c_str(), entry->pw_uid, entry->pw_gid) == 0;
}

// The installed postfix, else the unpacked one: the folder its usr/ is in; empty when none.
std::string PostfixRoot()
{
    // The empty root stands for the installed copy and is tried first. It is returned as "/",
    // because an empty result means that no postfix was found.
    for (const std::string& root : {std::string(), std::string(kUnpacked)})
        if (::access((root + "/usr/lib/postfix/sbin/master").c_str(), X_OK) == 0)
            return root.empty() ? std::string("/") : root;
    return {};
}

} // namespace

InteropMailServer::InteropMailServer(Kind kind) : m_kind(kind)
{
    m_running = Start();
}

std::string InteropMailServer::Log() const
{
    // Exim puts the log's kind in place of the %s in log_file_path, hence "mainlog". Postfix logs
    // to its standard output, which goes to the output file.
    return ReadWholeFile(m_dir + (m_kind == Kind::Exim ? "/log/mainlog" : "/output"));
}

bool InteropMailServer::WriteExim(std::vector<std::string>& args)
{
    if (::access(kExim, X_OK) != 0) {
        m_whyNot = "no exim4 (exim4-daemon-light; scripts/setup installs it where installing starts no service)";
        return false;
    }
    fs::create_directories(m_dir + "/spool");
    fs::create_directories(m_dir + "/log");
    // Exim gives up root for this user and must still be able to write its spool and log.
    if (!ChownTo(m_dir + "/spool", "Debian-exim") || !ChownTo(m_dir + "/log", "Debian-exim")) {
        m_whyNot = "no Debian-exim user";
        return false;
    }
    const std::string config = m_dir + "/exim.conf";
    // The leading "<;" makes the semicolon the list separator, since exim's usual colon would
    // split "::1". The ACL denies every RCPT, so no message gets as far as being accepted.
    std::ofstream(config, std::ios::trunc)
        << "primary_hostname = pelio-interop.test\nspool_directory = " << m_dir << "/spool\nlog_file_path = " << m_dir
        << "/log/%slog\npid_file_path = " << m_dir << "/exim.pid\ndaemon_smtp_ports = " << m_port
        << "\nlocal_interfaces = <; 127.0.0.1 ; ::1\n"
        << "keep_environment =\ntls_advertise_hosts =\nhost_lookup =\nrfc1413_hosts =\n"
        << "log_selector = +smtp_connection\nacl_smtp_rcpt = refuse\nbegin acl\nrefuse:\n  deny\n";
    // -bdf runs the daemon in the foreground, so m_pid stays the listener.
    args = {kExim, "-C", config, "-bdf"};
    return true;
}

bool InteropMailServer::WritePostfix(std::vector<std::string>& args, std::vector<std::string>& environment)
{
    const std::string root = PostfixRoot();
    if (root.empty()) {
        m_whyNot = "no postfix (scripts/setup unpacks it where installing starts no service)";
        return false;
    }
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(counter++);
    m_group = "peliopg" + tag;
    if (!RunCommandRetried({"groupadd", m_group})) {
        // Cleared so that the destructor does not run groupdel for a group that was not made;
        // m_user is treated likewise below.
        m_group.clear();
        m_whyNot = "groupadd failed";
        return false;
    }
    m_user = "peliopu" + tag;
    if (!RunCommandRetried({"useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", m_user})) {
        m_user.clear();
        m_whyNot = "useradd failed";
        return false;
    }
    // "/" becomes an empty prefix, so the installed libraries are at /usr/lib/postfix and the
    // unpacked ones at /opt/pelio-test-servers/usr/lib/postfix.
    const std::string prefix = root == "/" ? std::string() : root;
    const std::string libs = prefix + "/usr/lib/postfix";
    fs::create_directories(m_dir + "/conf");
    fs::create_directories(m_dir + "/queue/pid");
    // Postfix expects these three to belong to mail_owner; the queue directory itself stays
    // root's.
    for (const char* owned : {"/queue/private", "/queue/public", "/data"}) {
        fs::create_directories(m_dir + owned);
        if (!ChownTo(m_dir + owned, m_user.c_str())) {
            m_whyNot = "chown failed";
            return false;
        }
    }
    // A limit of 0 turns off postfix's caps on connections per client, which tests from one
    // address could reach. import_environment carries the library path on to the daemons, as
    // postfix otherwise strips their environment.
    std::ofstream(m_dir + "/conf/main.cf", std::ios::trunc)
        << "compatibility_level = 3.7\nmyhostname = pelio-interop.test\nmydomain = pelio-interop.test\n"
        << "mydestination =\nalias_maps =\nalias_database =\nlocal_recipient_maps =\n"
        << "queue_directory = " << m_dir << "/queue\ndata_directory = " << m_dir << "/data\n"
        << "command_directory = " << prefix << "/usr/sbin\ndaemon_directory = " << libs
        << "/sbin\nshlib_directory = " << libs << "\nmeta_directory = " << prefix << "/etc/postfix\n"
        << "mail_owner = " << m_user << "\nsetgid_group = " << m_group << "\n"
        << "inet_interfaces = 127.0.0.1, [::1]\ninet_protocols = all\nmaillog_file = /dev/stdout\n"
        << "smtpd_peername_lookup = no\nsmtpd_client_connection_count_limit = 0\n"
        << "smtpd_client_connection_rate_limit = 0\nimport_environment = MAIL_CONFIG TZ LD_LIBRARY_PATH=" << libs
        << "\n";
    // The first field is the port smtpd listens on. The table has only what a session and its
    // logging need; with no cleanup or queue manager, nothing can be queued or delivered.
    std::ofstream(m_dir + "/conf/master.cf", std::ios::trunc)
        << m_port << " inet n - n - - smtpd\nproxymap unix - - n - - proxymap\nanvil unix - - n - 1 anvil\n"
        << "postlog unix-dgram n - n - 1 postlogd\n";
    // -d keeps master from sending its standard output to /dev/null, which would lose the log that
    // Log() reads.
    args = {libs + "/sbin/master", "-d", "-c", m_dir + "/conf"};
    environment.push_back("LD_LIBRARY_PATH=" + libs);
    return true;
}

bool InteropMailServer::Start()
{
    const char* name = m_kind == Kind::Exim ? "exim4" : "postfix";
    if (::geteuid() != 0) {
        m_whyNot = std::string(name) + " needs root";
        return false;
    }
    std::string pattern = (fs::temp_directory_path() / "pelio-mail-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_whyNot = "no temporary directory";
        return false;
    }
    m_dir = pattern;
    ::chmod(m_dir.c_str(), 0755);
    m_port = FreeLoopbackPort();
    std::vector<std::string> args;
    std::vector<std::string> environment;
    if (!(m_kind == Kind::Exim ? WriteExim(args) : WritePostfix(args, environment)))
        return false;
    // Adds the test's own variables behind the one WritePostfix() set; for exim these are the
    // whole list.
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);

    const std::string output = m_dir + "/output";
    m_pid = SpawnServer(args, output, environment);
    if (m_pid < 0) {
        m_whyNot = std::string(name) + " did not start";
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    while (!AcceptsOnLoopback(AF_INET, m_port)) {
        int status = 0;
        // A server that ended is reaped by this call, so m_pid is reset and the destructor neither
        // signals nor waits for it.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_whyNot = std::string(name) + " ended: " + ReadWholeFile(output);
            return false;
        }
        if (std::chrono::steady_clock::now() > until) {
            m_whyNot = std::string(name) + " does not listen: " + ReadWholeFile(output);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Probed only once IPv4 answers. A host without ::1 does not make the start fail; tests ask
    // ListensOnIpv6() instead.
    m_ipv6 = AcceptsOnLoopback(AF_INET6, m_port);
    return true;
}

InteropMailServer::~InteropMailServer()
{
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL); // postfix's master makes a session of its own
        // Waits until the server is gone, again when a signal interrupts, before its user, group
        // and directory are removed.
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!m_user.empty())
        RunCommandRetried({"userdel", "-f", m_user});
    if (!m_group.empty())
        RunCommandRetried({"groupdel", m_group});
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

} // namespace pelio::test
