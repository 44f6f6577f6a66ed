/*
 * Sets up a real FTP server for one test and takes it down again. Start() checks for root and the
 * program, then makes a temporary folder, certificates and a local user with a filled home, writes
 * the configuration and waits until the server accepts connections. A step that fails puts its
 * reason in m_whyNot and stops there, and the destructor undoes whatever had been made by then.
 * m_pid ties the parts together: it names the listener and also the process group through which
 * sessions are found and killed.
 */
#include "tests/support/InteropFtpServer.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TmpfsMount.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelio::test {

namespace fs = std::filesystem;

namespace {

constexpr char kUnpacked[] = "/opt/pelio-test-servers";
// How long Start() keeps trying to connect before it gives the server up.
constexpr auto kStartTimeout = std::chrono::seconds(20);

const char* ProgramName(InteropFtpServer::Kind kind)
{
    switch (kind) {
    case InteropFtpServer::Kind::Vsftpd:
        return "vsftpd";
    case InteropFtpServer::Kind::Proftpd:
        return "proftpd";
    case InteropFtpServer::Kind::PureFtpd:
        return "pure-ftpd";
    }
    return "";
}

// The installed program, else the unpacked one; empty when neither is there.
std::string FindProgram(const std::string& name)
{
    // The installed copy wins: "vsftpd" is looked for as /usr/sbin/vsftpd first, then below
    // kUnpacked.
    for (const std::string& dir : {std::string("/usr/sbin/"), std::string(kUnpacked) + "/usr/sbin/"})
        if (::access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return {};
}

// The leading zero is added by hand because std::oct prints none: 022 becomes "022", not "18".
std::string Octal(mode_t bits)
{
    std::ostringstream text;
    text << '0' << std::oct << bits;
    return text.str();
}

} // namespace

// The default options are given here because a default argument in the class could not use the
// member initialisers of the nested Options.
InteropFtpServer::InteropFtpServer(Kind kind, bool tls) : InteropFtpServer(kind, tls, Options{}) {}

InteropFtpServer::InteropFtpServer(Kind kind, bool tls, Options options) : m_kind(kind), m_tls(tls), m_options(options)
{
    // A failed start does not throw; the object stays usable for WhyNot() and for clean-up.
    m_running = Start();
}

std::string InteropFtpServer::ServerText() const
{
    return (m_tls ? "ftpes://127.0.0.1:" : "127.0.0.1:") + std::to_string(m_port);
}

bool InteropFtpServer::MakeHome()
{
    // The process id keeps test programs running at the same time apart, and the counter keeps
    // servers within one program apart, as in "pelioi4321x0" and "pelioi4321x1".
    static std::atomic<int> counter{0};
    m_user = "pelioi" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    const std::string home = m_dir + "/home";
    const LocalUser account = MakeLocalUser(m_user, m_password, home, m_dir);
    // Noted before the error check, so that an account made before a later failure is still
    // removed.
    m_userMade = account.made;
    if (!account.whyNot.empty()) {
        m_whyNot = account.whyNot;
        return false;
    }
    std::error_code ec;
    fs::create_directories(home + "/public_html", ec);
    // The mount must come before index.html is written, or it would hide the file.
    if (m_options.webFolderBytes > 0) {
        m_webFolder =
            std::make_unique<TmpfsMount>(home + "/public_html", m_options.webFolderBytes, account.uid, account.gid);
        if (!m_webFolder->Ok()) {
            m_whyNot = m_webFolder->WhyNot();
            return false;
        }
    }
    fs::create_directories(home + "/My Folder", ec);
    // The target is relative so that the link still resolves once the session is jailed in the
    // home. Errors left in ec are not read here; a missing file or folder shows up as a failed
    // chown below.
    fs::create_directory_symlink("public_html", home + "/www", ec);
    std::ofstream(home + "/public_html/index.html", std::ios::binary) << "<p>index</p>\n";
    std::ofstream(home + "/My Folder/a b.txt", std::ios::binary) << "spaced\n";
    for (const std::string& path : {home, home + "/public_html", home + "/public_html/index.html", home + "/My Folder",
                                    home + "/My Folder/a b.txt"})
        if (::chown(path.c_str(), account.uid, account.gid) != 0) {
            m_whyNot = "chown failed";
            return false;
        }
    // lchown changes the link itself, where chown would follow it to public_html.
    if (::lchown((home + "/www").c_str(), account.uid, account.gid) != 0) {
        m_whyNot = "lchown failed";
        return false;
    }
    return true;
}

// Writes the server's configuration where it takes one; returns its path (empty: none).
std::string InteropFtpServer::WriteConfig(const std::string& program)
{
    // Start() must have made the certificates and picked m_port by now, since the paths and the
    // port go into the text.
    const std::string cert = m_dir + "/tls/server.pem";
    const std::string key = m_dir + "/tls/server.key";
    if (m_kind == Kind::Vsftpd) {
        const std::string config = m_dir + "/vsftpd.conf";
        // The stream closes when this block returns, so the file is complete before the server is
        // spawned.
        std::ofstream out(config, std::ios::trunc);
        // background=NO keeps the listener in the process that was spawned, which m_pid relies on.
        // allow_writeable_chroot is needed because the user owns the home it is jailed in, and
        // vsftpd refuses such a login otherwise.
        out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port
            << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask="
            << Octal(m_options.umask)
            << "\nchroot_local_user=YES\nallow_writeable_chroot=YES\nidle_session_timeout=" << m_idleSeconds
            << "\nseccomp_sandbox=NO\npasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
            << (m_options.renames ? "" : "cmds_denied=RNFR,RNTO\n")
            << "xferlog_enable=NO\nsyslog_enable=NO\npam_service_name=vsftpd\nuserlist_enable=NO\n"
               "secure_chroot_dir=/var/run/vsftpd/empty\n";
        // With require_ssl_reuse a data connection must resume the TLS session of the control
        // connection, or the transfer fails.
        if (m_tls)
            out << "ssl_enable=YES\nrsa_cert_file=" << cert << "\nrsa_private_key_file=" << key
                << "\nrequire_ssl_reuse=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\nssl_ciphers=HIGH\n";
        fs::create_directories("/var/run/vsftpd/empty");
        return config;
    }
    if (m_kind == Kind::Proftpd) {
        // Goes up from the program to its prefix, so that an unpacked copy finds its own modules:
        // /opt/pelio-test-servers/usr/sbin/proftpd gives /opt/pelio-test-servers/usr/lib/proftpd.
        const std::string modules = fs::path(program).parent_path().parent_path().string() + "/lib/proftpd";
        const std::string config = m_dir + "/proftpd.conf";
        std::ofstream out(config, std::ios::trunc);
        // An upload-only server turns overwriting off as well, whatever `overwrite` says.
        // mod_auth_unix checks logins against the system accounts, where MakeHome() put the user.
        out << "ServerType standalone\nServerName \"Pelio interop\"\nDefaultServer on\nPort " << m_port
            << "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\nUser nobody\nGroup nogroup\n"
            << "PidFile " << m_dir << "/proftpd.pid\nScoreboardFile " << m_dir << "/proftpd.scoreboard\n"
            << "SystemLog " << m_dir << "/system.log\nTransferLog NONE\nDelayTable none\nWtmpLog off\n"
            << "UseReverseDNS off\nTimeoutIdle " << m_idleSeconds
            << "\nRequireValidShell off\nDefaultRoot ~\nAllowOverwrite "
            << (m_options.overwrite && !m_options.uploadOnly ? "on" : "off") << "\nUmask " << Octal(m_options.umask)
            << "\nAuthOrder mod_auth_unix.c\n";
        // The upload-only limit already covers both rename commands, so `renames` matters only
        // without it.
        if (m_options.uploadOnly)
            out << "<Limit DELE RNFR RNTO>\nDenyAll\n</Limit>\n";
        else if (!m_options.renames)
            out << "<Limit RNFR RNTO>\nDenyAll\n</Limit>\n";
        if (m_tls)
            out << "ModulePath " << modules << "\nLoadModule mod_tls.c\nTLSEngine on\nTLSRequired on\n"
                << "TLSECCertificateFile " << cert << "\nTLSECCertificateKeyFile " << key
                << "\nTLSProtocol TLSv1.2 TLSv1.3\nTLSVerifyClient off\nTLSRenegotiate none\nTLSLog " << m_dir
                << "/tls.log\n";
        return config;
    }
    // pure-ftpd takes its options on the command line; it counts idle time in minutes.
    m_idleSeconds = 0;
    return {};
}

bool InteropFtpServer::Start()
{
    const char* name = ProgramName(m_kind);
    // Making an account, mounting a tmpfs and changing owners all need root.
    if (::geteuid() != 0) {
        m_whyNot = std::string(name) + " needs root";
        return false;
    }
    const std::string program = FindProgram(name);
    if (program.empty()) {
        m_whyNot =
            std::string("no ") + name + " (scripts/setup installs or unpacks it where installing starts no service)";
        return false;
    }
    // mkdtemp writes the final name over the X's in place. m_dir is set only after it succeeds, so
    // the destructor has no folder to remove before that.
    std::string pattern = (fs::temp_directory_path() / "pelio-interop-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_whyNot = "no temporary directory";
        return false;
    }
    m_dir = pattern;
    ::chmod(m_dir.c_str(), 0755); // the user's session must reach its home below it
    fs::create_directory(m_dir + "/tls");
    // Clients connect by address, so the certificate has to name the IP address rather than a
    // host.
    const TestCertificates certificates(m_dir + "/tls", {"IP:127.0.0.1"});
    if (!certificates.Ok()) {
        m_whyNot = "no test certificate";
        return false;
    }
    if (!MakeHome())
        return false;

    m_port = FreeLoopbackPort();
    const std::string config = WriteConfig(program);
    std::vector<std::string> args;
    if (m_kind == Kind::Vsftpd) {
        args = {program, config};
    } else if (m_kind == Kind::Proftpd) {
        // -n keeps proftpd from turning into a daemon, so m_pid stays the listener's.
        args = {program, "-n", "-q", "-c", config};
    } else {
        // "-l unix" takes system accounts, -E refuses anonymous logins and -A jails every user in
        // the home.
        args = {program, "-S", "127.0.0.1," + std::to_string(m_port), "-l", "unix", "-E", "-A", "-H", "-4"};
        if (m_tls) {
            // Level 3 demands TLS on both the control and the data connections.
            args.insert(args.end(), {"-Y", "3", "-2", m_dir + "/tls/server.pem," + m_dir + "/tls/server.key"});
        }
        // pure-ftpd takes one mask for files and one for folders. 027 gives "0137:027": files lose
        // the execute bits too, folders keep theirs. The default 022 would give 0133 and 022,
        // which pure-ftpd uses anyway.
        if (m_options.umask != Options{}.umask)
            args.insert(args.end(), {"-U", Octal(m_options.umask | 0111) + ":" + Octal(m_options.umask)});
        if (!m_options.renames)
            args.emplace_back("-G");
    }
    const std::string output = m_dir + "/output";
    m_pid = SpawnServer(args, output);
    if (m_pid < 0) {
        m_whyNot = std::string(name) + " did not start";
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    while (!AcceptsOnLoopback(AF_INET, m_port)) {
        int status = 0;
        // Notices a server that ended early, so that its output is reported at once instead of
        // after the time-out. The process is reaped here, so m_pid is cleared to keep the
        // destructor from signalling a number that may be in use again.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_whyNot = std::string(name) + " ended: " + ReadWholeFile(output);
            return false;
        }
        // m_pid is kept here, so the destructor still kills the server.
        if (std::chrono::steady_clock::now() > until) {
            m_whyNot = std::string(name) + " does not listen: " + ReadWholeFile(output);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void InteropFtpServer::EndSessions() const
{
    if (m_pid <= 0)
        return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pidText = entry.path().filename().string();
        // Only the all-digit names in /proc are processes; "self" and the like are skipped.
        if (pidText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pidText));
        // Sessions are recognised by the server's process group, and the listener itself is
        // spared. For a process that has just gone getpgid gives -1, which never matches.
        if (pid != m_pid && ::getpgid(pid) == m_pid)
            ::kill(pid, SIGKILL);
    }
}

InteropFtpServer::~InteropFtpServer()
{
    // The guard matters: with m_pid at -1 the negated number would be 1, a real process. The group
    // goes first, so that no session still uses the home or the account.
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_webFolder.reset(); // before the folder goes, so that nothing is removed through the mount
    if (m_userMade)
        RunCommandRetried({"userdel", "-f", m_user});
    if (!m_dir.empty()) {
        // Errors are collected here rather than thrown, as a destructor must not throw.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

std::string InteropFtpServer::ReadFile(const std::string& relative) const
{
    return ReadWholeFile(m_dir + "/home/" + relative);
}

void InteropFtpServer::WriteFile(const std::string& relative, const std::string& bytes) const
{
    const std::string path = Home() + "/" + relative;
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the owner changes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // The server's user must own the file to replace it; a failure shows in the test's log.
    const passwd* entry = ::getpwnam(m_user.c_str());
    if (entry && ::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        std::perror(("chown " + path).c_str());
}

bool InteropFtpServer::FillWebFolder(std::size_t room) const
{
    // Without webFolderBytes there is no mount, and the answer is false.
    return m_webFolder && m_webFolder->FillLeaving(room);
}

bool InteropFtpServer::Exists(const std::string& relative) const
{
    std::error_code ec;
    // The link itself is looked at, so one whose target is gone still exists.
    return fs::exists(fs::symlink_status(m_dir + "/home/" + relative, ec));
}

} // namespace pelio::test
