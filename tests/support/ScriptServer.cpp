/*
 * Starts a server script with its standard output on a pipe and reads from it the port the script
 * listens on. SpawnScriptServer makes the pipe and the child, then ReadPort waits for the first
 * line. A result with a pid but port 0 is a child that still has to be ended with
 * KillScriptServer.
 */
#include "tests/support/ScriptServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelio::test {

namespace {

constexpr int kStartTimeoutMs = 60000; // generous: the machine may be busy with a parallel test run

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
    // Parsing starts after the five characters of "PORT " and stops at the line end: "PORT 2121\n"
    // gives 2121, while 0, 65536 or no digits give 0.
    const long port = std::strtol(text.c_str() + 5, nullptr, 10);
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

} // namespace

SpawnedServer SpawnScriptServer(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnedServer spawned;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return spawned;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // Once the parent's write end is closed too, a script that exits early gives ReadPort an end
    // of file instead of the full time-out.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc == 0) {
        spawned.pid = pid;
        spawned.port = ReadPort(out[0]);
    }
    ::close(out[0]);
    return spawned;
}

void KillScriptServer(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace pelio::test
