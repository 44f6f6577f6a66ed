/*
 * Runs a real sshd on loopback for a temporary local user, with keys, configuration and log in one
 * temporary folder. Start builds these in order and stops at the first failure, leaving the reason
 * in m_whyNot. The destructor undoes as much as was made, going by m_pid, m_webFolder, m_userMade
 * and m_dir, so each of these is set as soon as there is something to undo. The file helpers work
 * directly on the user's home, without going through SSH.
 */
#include "tests/support/SshdServer.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TmpfsMount.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace pelio::test {

namespace fs = std::filesystem;

namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr auto kStartTimeout = std::chrono::seconds(20);

// sshd answers with its version line once it accepts connections.
bool Greets(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok) {
        // Keeps a server that accepts but says nothing from blocking the start loop for more than
        // two seconds a try.
        timeval wait{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char text[4] = {};
        // MSG_WAITALL gathers all four bytes even if they arrive in pieces.
        ok = ::recv(fd, text, sizeof text, MSG_WAITALL) == 4 && std::string(text, 4) == "SSH-";
    }
    ::close(fd);
    return ok;
}

// "type base64" of an OpenSSH public key file, without its comment.
std::string KeyOf(const std::string& publicFile)
{
    std::istringstream in(ReadWholeFile(publicFile));
    std::string type, base64;
    in >> type >> base64;
    return type + " " + base64;
}

// The output of a command run through the shell.
std::string Output(const std::string& command)
{
    std::string text;
    // The deleter runs pclose on every way out, which also waits for the shell to end.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get()))
        text += buffer;
    return text;
}

bool MakeKey(const std::string& file)
{
    // ssh-keygen also writes the public half to `file` + ".pub", which KeyOf, Fingerprint and the
    // authorized_keys copy read.
    return RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "pelio-test", "-f", file});
}

} // namespace

SshdServer::SshdServer(bool keyboardInteractive) : SshdServer(Options{.keyboardInteractive = keyboardInteractive}) {}

SshdServer::SshdServer(Options options) : m_options(std::move(options))
{
    m_running = Start();
}

bool SshdServer::Start()
{
    if (::geteuid() != 0) {
        m_whyNot = "sshd with a user of its own needs root";
        return false;
    }
    if (::access(kSshd, X_OK) != 0) {
        m_whyNot = "no /usr/sbin/sshd (Debian openssh-server)";
        return false;
    }
    // mkdtemp writes the final name over the X's in `pattern`. m_dir is set only after that
    // succeeds, so the destructor never removes a folder that was not made here.
    std::string pattern = (fs::temp_directory_path() / "pelio-sshd-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_whyNot = "no temporary directory";
        return false;
    }
    m_dir = pattern;
    ::chmod(m_dir.c_str(), 0755); // the user's session must reach its home below it
    // Only host_ed25519 is named in the configuration. The server never presents other_ed25519, so
    // OtherKeyLine yields a known-hosts line that does not match it.
    if (!MakeKey(m_dir + "/host_ed25519") || !MakeKey(m_dir + "/other_ed25519") || !MakeKey(ClientKey())) {
        m_whyNot = "ssh-keygen failed";
        return false;
    }
    fs::copy_file(ClientKey() + ".pub", m_dir + "/authorized_keys");

    // The process id keeps test processes running at the same time from sharing a user name.
    m_user = "peliossh" + std::to_string(::getpid());
    const std::string home = Home();
    const LocalUser account = MakeLocalUser(m_user, m_password, home, m_dir);
    // Noted before the error check, so that an account which was made is removed even if a later
    // part of its setup failed.
    m_userMade = account.made;
    if (!account.whyNot.empty()) {
        m_whyNot = account.whyNot;
        return false;
    }
    fs::create_directory(home);
    if (::chown(home.c_str(), account.uid, account.gid) != 0) {
        m_whyNot = "chown failed";
        return false;
    }
    if (m_options.webFolderBytes > 0) {
        const std::string web = home + "/public_html";
        fs::create_directory(web);
        // Mounted only after the folder exists, and given the user's ids so that the session can
        // write there.
        m_webFolder = std::make_unique<TmpfsMount>(web, m_options.webFolderBytes, account.uid, account.gid);
        if (!m_webFolder->Ok()) {
            m_whyNot = m_webFolder->WhyNot();
            return false;
        }
    }

    m_port = FreeLoopbackPort();
    const std::string config = m_dir + "/sshd_config";
    {
        // The block closes the stream, so the whole configuration is on disk before sshd reads it.
        std::ofstream out(config, std::ios::trunc);
        // StrictModes is off because sshd would otherwise check the owner and modes of
        // authorized_keys and the folders above it, which here lie outside the user's home. Public
        // keys work in both variants; the option chooses between password and keyboard-interactive
        // login, the latter through PAM.
        out << "Port " << m_port << "\nListenAddress 127.0.0.1\nHostKey " << m_dir
            << "/host_ed25519\nPidFile none\nStrictModes no\nAllowUsers " << m_user
            << "\nPermitRootLogin no\nAuthorizedKeysFile " << m_dir
            << "/authorized_keys\nPubkeyAuthentication yes\nSubsystem sftp " << m_options.sftp
            << "\nMaxStartups 50\nLogLevel ERROR\nUseDNS no\n"
            << (m_options.keyboardInteractive
                    ? "UsePAM yes\nPasswordAuthentication no\nKbdInteractiveAuthentication yes\n"
                    : "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n");
    }
    fs::create_directories("/run/sshd"); // sshd's privilege separation folder

    // sshd wants an absolute path to itself, since it executes itself again. -D keeps it in the
    // foreground, so m_pid remains the server for waitpid and Signal; -e sends its log to standard
    // error instead of syslog.
    std::vector<std::string> args = {kSshd, "-D", "-e", "-f", config};
    const std::string output = m_dir + "/output";
    m_pid = SpawnServer(args, output);
    if (m_pid < 0) {
        m_whyNot = "sshd did not start";
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    while (!Greets(m_port)) {
        int status = 0;
        // An sshd that has ended is reaped here, and its number may then be reused. Setting m_pid
        // to -1 keeps the destructor from signalling or awaiting another process.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_whyNot = "sshd ended: " + ReadWholeFile(output);
            return false;
        }
        if (std::chrono::steady_clock::now() > until) {
            // m_pid stays set, so the destructor still ends this server.
            m_whyNot = "sshd does not listen";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

SshdServer::~SshdServer()
{
    // The server and its sessions are killed before the mount, the user and the folder they use
    // are taken away. SIGKILL also ends processes that Pause has stopped.
    if (m_pid > 0) {
        Signal(SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_webFolder.reset(); // before the folder goes, so that nothing is removed through the mount
    if (m_userMade)
        RunCommandRetried({"userdel", "-f", m_user});
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

std::string SshdServer::KnownHostsLine() const
{
    return "[127.0.0.1]:" + std::to_string(m_port) + " " + KeyOf(m_dir + "/host_ed25519.pub");
}

std::string SshdServer::OtherKeyLine() const
{
    return "[127.0.0.1]:" + std::to_string(m_port) + " " + KeyOf(m_dir + "/other_ed25519.pub");
}

std::string SshdServer::Fingerprint() const
{
    // "256 SHA256:... comment (ED25519)"
    std::istringstream in(Output("ssh-keygen -l -E sha256 -f '" + m_dir + "/host_ed25519.pub'"));
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    return fingerprint;
}

std::string SshdServer::ReadFile(const std::string& relative) const
{
    return ReadWholeFile(Home() + "/" + relative);
}

void SshdServer::WriteFile(const std::string& relative, const std::string& bytes) const
{
    const std::string path = Home() + "/" + relative;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // The server's user must own the file to replace it; a failure shows in the test's log.
    const passwd* entry = ::getpwnam(m_user.c_str());
    if (entry && ::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        std::perror(("chown " + path).c_str());
}

bool SshdServer::FillWebFolder(std::size_t room) const
{
    return m_webFolder && m_webFolder->FillLeaving(room);
}

bool SshdServer::Exists(const std::string& relative) const
{
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still exists here. A
    // failed lookup gives false.
    return fs::exists(fs::symlink_status(Home() + "/" + relative, ec));
}

void SshdServer::Signal(int signal) const
{
    if (m_pid <= 0)
        return;
    // sshd's sessions start sessions of their own (setsid): found by their parents instead
    std::vector<pid_t> tree = {m_pid};
    // The list grows while it is walked, one scan of /proc for each member. With sshd 100, its
    // child 120 and that one's child 130, the first scan adds 120, the second 130, and the third
    // nothing.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // "pid (comm) state ppid ...": the parent follows the last ')'
            const std::string stat = ReadWholeFile(entry.path().string() + "/stat");
            // The command name may itself hold spaces and parentheses: "120 (a) b) S 100" still
            // yields state S and parent 100.
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 1));
            std::string state;
            long parent = 0;
            fields >> state >> parent;
            if (parent == tree[i])
                tree.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    // Signals go out only once the tree is complete, because the children of a killed process get
    // another parent and could no longer be found.
    for (const pid_t pid : tree)
        ::kill(pid, signal);
}

void SshdServer::Pause() const
{
    // The system keeps a stopped server's connections open, so a client sees silence rather than a
    // close until Resume.
    Signal(SIGSTOP);
}

void SshdServer::Resume() const
{
    Signal(SIGCONT);
}

} // namespace pelio::test
