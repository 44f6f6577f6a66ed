/*
 * Brings up a real vsftpd on the loopback address in steps that build on each other: directory,
 * certificate, local user, home, config file, process, then a wait until the port accepts. A step
 * that fails leaves its reason in m_whyNot and m_running false. The directory, the user and the
 * process are each noted in a member once made, so the destructor can undo a start that got only
 * part of the way.
 */
#include "tests/support/VsftpdServer.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TestCertificates.h"

#include <arpa/inet.h>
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

constexpr char kVsftpd[] = "/usr/sbin/vsftpd";
constexpr auto kStartTimeout = std::chrono::seconds(20);

} // namespace

VsftpdServer::VsftpdServer()
{
    m_running = Start();
}

bool VsftpdServer::Start()
{
    if (::geteuid() != 0) {
        m_whyNot = "vsftpd needs root";
        return false;
    }
    if (::access(kVsftpd, X_OK) != 0) {
        m_whyNot = "no vsftpd";
        return false;
    }
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "pelio-vsftpd-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_whyNot = "no temporary directory";
        return false;
    }
    m_dir = pattern;
    ::chmod(m_dir.c_str(), 0755); // the user's session must reach its home below it
    fs::create_directory(m_dir + "/tls");
    const TestCertificates certificates(m_dir + "/tls", {"IP:127.0.0.1"});
    if (!certificates.Ok()) {
        m_whyNot = "no test certificate";
        return false;
    }

    // The process id in the name keeps test processes that run side by side from sharing a user.
    m_user = "pelioftp" + std::to_string(::getpid());
    const std::string home = m_dir + "/home";
    const LocalUser account = MakeLocalUser(m_user, m_password, home, m_dir);
    // Taken over before the error check, so a user that was made is removed even when a reason for
    // failure came with it.
    m_userMade = account.made;
    if (!account.whyNot.empty()) {
        m_whyNot = account.whyNot;
        return false;
    }
    fs::create_directory(home);
    // The directory was just created by root; without the change of owner the user could not write
    // to it.
    if (::chown(home.c_str(), account.uid, account.gid) != 0) {
        m_whyNot = "chown failed";
        return false;
    }

    m_port = FreeLoopbackPort();
    const std::string config = m_dir + "/vsftpd.conf";
    {
        std::ofstream out(config, std::ios::trunc);
        // background=NO keeps the server in the spawned process, so m_pid stays the one to wait
        // for and to kill. The force_local options refuse logins and transfers without TLS, and
        // require_ssl_reuse wants data connections to reuse the control connection's TLS session.
        out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port
            << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
               "ssl_enable=YES\nrsa_cert_file="
            << certificates.CertFile() << "\nrsa_private_key_file=" << certificates.KeyFile()
            << "\nrequire_ssl_reuse=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
               "ssl_ciphers=HIGH\nseccomp_sandbox=NO\npasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
               "xferlog_enable=NO\nsyslog_enable=NO\npam_service_name=vsftpd\nuserlist_enable=NO\n"
               "secure_chroot_dir=/var/run/vsftpd/empty\n";
    }
    fs::create_directories("/var/run/vsftpd/empty");

    std::vector<std::string> args = {kVsftpd, config};
    const std::string output = m_dir + "/output";
    m_pid = SpawnServer(args, output);
    if (m_pid < 0) {
        m_whyNot = "vsftpd did not start";
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    // Tries the port every 20 ms for up to 20 seconds, and checks between tries whether the server
    // has already ended.
    while (!AcceptsOnLoopback(AF_INET, m_port)) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // waitpid has reaped the process, so its id may be given out again; -1 keeps the
            // destructor from signalling it.
            m_pid = -1;
            m_whyNot = "vsftpd ended: " + ReadWholeFile(output);
            return false;
        }
        if (std::chrono::steady_clock::now() > until) {
            m_whyNot = "vsftpd does not listen";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

VsftpdServer::~VsftpdServer()
{
    // The negative id addresses the whole process group rather than one process. Waiting for the
    // server comes before the user is removed.
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_userMade)
        RunCommandRetried({"userdel", "-f", m_user});
    if (!m_dir.empty()) {
        // With an error_code, remove_all reports failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

std::string VsftpdServer::ReadFile(const std::string& relative) const
{
    return ReadWholeFile(m_dir + "/home/" + relative);
}

void VsftpdServer::WriteFile(const std::string& relative, const std::string& bytes) const
{
    const std::string path = m_dir + "/home/" + relative;
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the owner changes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // The server's user must own the file to replace it; a failure shows in the test's log.
    const passwd* entry = ::getpwnam(m_user.c_str());
    if (entry && ::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        std::perror(("chown " + path).c_str());
}

} // namespace pelio::test
