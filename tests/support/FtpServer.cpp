/*
 * Turns a set of options into the command line of a Python FTP server, runs it on a temporary root
 * directory and lets tests work on that root through the local file system. The constructor makes
 * the directories and any certificates first, then starts the process and keeps its pid and port.
 * Pause, Resume and Kill act on that pid, while the file helpers and CommandLog read and write the
 * disk directly and work without an FTP connection.
 */
#include "tests/support/FtpServer.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace pelio::test {

namespace fs = std::filesystem;

FtpServer::FtpServer() : FtpServer(Options{}) {}

FtpServer::FtpServer(Options options) : m_options(std::move(options))
{
    std::string pattern = (fs::temp_directory_path() / "pelio-ftp-XXXXXX").string();
    // Leaving here keeps m_port at 0 and m_dir empty, so the destructor has no directory to
    // remove.
    if (!::mkdtemp(pattern.data()))
        return;
    m_dir = pattern;
    m_root = m_dir + "/root";
    fs::create_directory(m_root);

    std::vector<std::string> args = {"/usr/bin/python3", PELIO_FTP_SERVER_SCRIPT,
                                     "--host",           m_options.host,
                                     "--root",           m_root,
                                     "--user",           m_options.user,
                                     "--password",       m_options.password,
                                     "--command-log",    m_dir + "/commands.log"};
    // The script gets seconds as a decimal number: 1500 ms becomes "1.500000".
    if (m_options.idleTimeout.count() > 0)
        args.insert(args.end(),
                    {"--idle-timeout", std::to_string(std::chrono::duration<double>(m_options.idleTimeout).count())});
    if (!m_options.mlsd)
        args.push_back("--no-mlsd");
    if (m_options.stallData)
        args.push_back("--stall-data");
    if (!m_options.passiveAddress.empty())
        args.insert(args.end(), {"--passive-address", m_options.passiveAddress});
    if (m_options.port != 0)
        args.insert(args.end(), {"--port", std::to_string(m_options.port)});
    if (m_options.tls) {
        fs::create_directory(m_dir + "/tls");
        const TestCertificates certificates(m_dir + "/tls", m_options.certificateNames);
        // Without certificates no process is started, and IsRunning() stays false.
        if (!certificates.Ok())
            return;
        args.insert(args.end(), {"--tls-cert", certificates.CertFile(), "--tls-key", certificates.KeyFile()});
    }
    if (m_options.tlsDataWithoutCloseNotify)
        args.push_back("--tls-data-no-close-notify");
    if (m_options.tlsDataLinger)
        args.push_back("--tls-data-linger");
    if (m_options.tlsDataReset)
        args.push_back("--tls-data-reset");
    if (!m_options.watchFile.empty())
        args.insert(args.end(), {"--watch", m_options.watchFile});
    if (m_options.refuseRenameOver)
        args.push_back("--no-rename-over");
    if (!m_options.refuseStor.empty())
        args.insert(args.end(), {"--refuse-stor", m_options.refuseStor});
    for (const std::string& row : m_options.refuse)
        args.insert(args.end(), {"--refuse", row});
    if (m_options.refuseOverwrite)
        args.push_back("--refuse-overwrite");
    // Zero is a real quota and is passed on; a negative value leaves the option out.
    if (m_options.quotaBytes >= 0)
        args.insert(args.end(), {"--quota", std::to_string(m_options.quotaBytes)});
    if (m_options.umask >= 0) {
        std::ostringstream mask;
        // Written in octal digits without a prefix: 077, which is 63 in decimal, becomes "77".
        mask << std::oct << m_options.umask;
        args.insert(args.end(), {"--umask", mask.str()});
    }
    if (m_options.mlstMode)
        args.push_back("--mlst-mode");
    if (m_options.refuseForeignActive)
        args.push_back("--refuse-foreign-active");
    if (m_options.replyDelay.count() > 0)
        args.insert(args.end(),
                    {"--reply-delay", std::to_string(std::chrono::duration<double>(m_options.replyDelay).count())});
    // The launcher goes in front, so it becomes the program that is run and the Python command its
    // arguments. An empty launcher changes nothing.
    args.insert(args.begin(), m_options.launcher.begin(), m_options.launcher.end());
    const SpawnedServer spawned = SpawnScriptServer(std::move(args));
    m_pid = spawned.pid;
    m_port = spawned.port;
    // Without a port the server cannot be reached, so a process that was started is ended now.
    if (m_port == 0)
        Kill();
}

FtpServer::~FtpServer()
{
    // The process goes first, so that it cannot add files while the directory is being removed.
    Kill();
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

void FtpServer::Kill()
{
    if (m_pid <= 0)
        return;
    KillScriptServer(m_pid);
    // Makes a second call, such as the destructor's after a test's own Kill(), do nothing, and
    // keeps Pause and Resume from signalling a pid the system may have given to another process.
    // m_port keeps its value, so ServerText still names the old address.
    m_pid = -1;
}

void FtpServer::Pause()
{
    // The check matters because kill() treats 0 and -1 as groups of processes, not as a single
    // one.
    if (m_pid > 0)
        ::kill(m_pid, SIGSTOP);
}

void FtpServer::Resume()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

std::string FtpServer::ServerText(const std::string& host) const
{
    const std::string name = host.empty() ? m_options.host : host;
    // A colon marks an IPv6 address, which needs brackets to set it apart from the port: "::1"
    // with port 2121 gives "[::1]:2121".
    const bool v6 = name.find(':') != std::string::npos;
    return (m_options.tls ? "ftpes://" : "") + (v6 ? "[" + name + "]" : name) + ":" + std::to_string(m_port);
}

std::string FtpServer::LocalPath(const std::string& relative) const
{
    return m_root + "/" + relative;
}

void FtpServer::WriteFile(const std::string& relative, const std::string& bytes) const
{
    const fs::path path = LocalPath(relative);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string FtpServer::ReadFile(const std::string& relative) const
{
    std::ifstream in(LocalPath(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FtpServer::Exists(const std::string& relative) const
{
    std::error_code ec;
    // The status of the link itself is taken, so a symbolic link whose target is missing still
    // counts as existing. Errors give false instead of an exception.
    return fs::exists(fs::symlink_status(LocalPath(relative), ec));
}

void FtpServer::MakeDir(const std::string& relative) const
{
    fs::create_directories(LocalPath(relative));
}

std::string FtpServer::CommandLog() const
{
    // Reads the whole log anew at each call, so a later call also shows what the server has added
    // since.
    std::ifstream in(m_dir + "/commands.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace pelio::test
