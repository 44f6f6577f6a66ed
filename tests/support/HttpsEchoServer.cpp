#include "tests/support/HttpsEchoServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelio::test {

namespace fs = std::filesystem;

namespace {

constexpr int kStartTimeoutMs = 60000; // generous: key generation on a busy machine

// Reads the "PORT <n>" line the script prints once it listens; 0 when it does not come.
std::uint16_t ReadPort(int fd)
{
    std::string text;
    char buffer[256];
    while (text.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kStartTimeoutMs) <= 0)
            return 0;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.rfind("PORT ", 0) != 0)
        return 0;
    const long port = std::strtol(text.c_str() + 5, nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

} // namespace

HttpsEchoServer::HttpsEchoServer()
{
    std::string pattern = (fs::temp_directory_path() / "pelio-https-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return;
    m_dir = pattern;
    SetBody("");

    std::vector<std::string> args = {"/usr/bin/python3", PELIO_HTTPS_ECHO_SCRIPT, "--dir", m_dir,
                                     "--body-file",      m_dir + "/body"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return;
    }
    m_pid = pid;
    m_port = ReadPort(out[0]);
    ::close(out[0]);
}

HttpsEchoServer::~HttpsEchoServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

std::string HttpsEchoServer::Url(const std::string& path, const std::string& host) const
{
    return "https://" + host + ":" + std::to_string(m_port) + path;
}

void HttpsEchoServer::SetBody(const std::string& body) const
{
    const std::string temp = m_dir + "/body.new";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << body;
    std::error_code ec;
    fs::rename(temp, m_dir + "/body", ec);
}

} // namespace pelio::test
