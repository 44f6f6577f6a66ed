/*
 * Runs one child per object with its output on a non-blocking pipe, with no helper thread: the
 * pipe is read and the child's end noticed only inside the calls a test makes. Start sets m_pid
 * and m_output; from then on Drain moves bytes from the pipe into m_captured, and Reap turns the
 * child's end into m_reaped and m_status, once. ExitedNormally and ExitCode only look at that
 * stored result, so they have an answer only after IsRunning or WaitForFinished has seen the end.
 */
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelio::test {

namespace {

// A child that writes without end fills no more than this; the rest is read and dropped.
constexpr std::size_t kOutputLimit = 16 * 1024 * 1024;
// How long one wait step lasts at most, between two checks of the child's end.
constexpr int kStepMs = 10;

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> args, std::vector<std::string> environment, ErrorOutput errors)
    : m_args(std::move(args)), m_environment(std::move(environment)), m_errors(errors)
{}

ChildProcess::~ChildProcess()
{
    // SIGKILL can't be caught or ignored, so the blocking Reap comes back; without it the child
    // would stay a zombie as long as the test process lives.
    if (m_pid > 0 && !m_reaped) {
        Kill();
        Reap(true);
    }
}

std::vector<std::string> ChildProcess::CurrentEnvironment(const std::vector<std::pair<std::string, std::string>>& added,
                                                          const std::vector<std::string>& removed)
{
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.emplace_back(*e);
    const auto named = [](const std::string& entry, const std::string& name) {
        // The check for '=' keeps longer names out: "LANG" matches "LANG=C" but not "LANGUAGE=en",
        // whose character at index 4 is 'U'.
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    const auto drop = [&](const std::string& name) {
        std::erase_if(entries, [&](const std::string& entry) { return named(entry, name); });
    };
    for (const std::string& name : removed)
        drop(name);
    for (const auto& [name, value] : added) {
        // Dropping first leaves one entry per added name, so the new value replaces an inherited
        // one and the last of two equal names wins.
        drop(name);
        entries.push_back(name + "=" + value);
    }
    return entries;
}

bool ChildProcess::Start()
{
    // m_pid is never reset, so an object starts one child at most; after a failed spawn it is
    // still -1 and Start may be called again.
    if (m_pid > 0 || m_args.empty())
        return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    UniqueFd readEnd(fds[0]);
    // Closed here when Start returns. A write end left open in this process would keep Drain from
    // ever reading end of file.
    UniqueFd writeEnd(fds[1]);
    (void)::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);

    // The pointers lead into the strings of m_args and m_environment, which must stay unchanged
    // until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : m_args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : m_environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!m_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, m_folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    if (m_errors == ErrorOutput::Merged)
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDERR_FILENO);
    // The child runs these actions in the order added, so this one follows the dup2 steps: the
    // pipe's own descriptor must stay open until it has been copied.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The child starts with no signal blocked and every signal at its default, whatever the test
    // process has set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (m_ownGroup)
        flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setflags(&attributes, flags);
    // 0 makes the child's pid its group id, which Signal relies on when it negates m_pid. It
    // counts only with POSIX_SPAWN_SETPGROUP set.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return false;
    m_pid = pid;
    m_output = std::move(readEnd);
    return true;
}

bool ChildProcess::IsRunning()
{
    Drain();
    return m_pid > 0 && !Reap(false);
}

bool ChildProcess::WaitForFinished(int milliseconds)
{
    if (m_pid <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        Drain();
        if (Reap(false)) {
            Drain(); // what it wrote last
            return true;
        }
        // The cast cuts toward zero, so less than 1 ms left counts as timed out. The test comes
        // after Reap, so even a wait of 0 ms looks at the child once.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Wakes for output at once; the end is seen within a step. With the pipe closed, poll on no
        // descriptor is a plain sleep.
        pollfd output{m_output.Get(), POLLIN, 0};
        (void)::poll(&output, m_output.IsOpen() ? 1 : 0, static_cast<int>(std::min<long long>(left.count(), kStepMs)));
    }
}

bool ChildProcess::ExitedNormally() const
{
    return m_reaped && WIFEXITED(m_status);
}

int ChildProcess::ExitCode() const
{
    return ExitedNormally() ? WEXITSTATUS(m_status) : -1;
}

const std::string& ChildProcess::Output()
{
    Drain();
    return m_captured;
}

std::string ChildProcess::ReadAvailableOutput()
{
    Drain();
    std::string fresh = m_captured.substr(m_taken);
    m_taken = m_captured.size();
    return fresh;
}

void ChildProcess::Signal(int signal) const
{
    // Once reaped, the pid may belong to another process, so nothing is sent. A negative pid
    // addresses the whole group.
    if (m_pid > 0 && !m_reaped)
        (void)::kill(m_ownGroup ? -m_pid : m_pid, signal);
}

void ChildProcess::Terminate() const
{
    Signal(SIGTERM);
}

void ChildProcess::Kill() const
{
    Signal(SIGKILL);
}

void ChildProcess::Drain()
{
    char buffer[65536];
    while (m_output.IsOpen()) {
        const ssize_t n = ::read(m_output.Get(), buffer, sizeof buffer);
        if (n > 0) {
            // At the limit room is 0 and reading goes on, so the child doesn't block. With
            // 16777000 bytes captured, room is 216 and the rest of the block is dropped.
            const std::size_t room = kOutputLimit - std::min(kOutputLimit, m_captured.size());
            m_captured.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        } else if (n == 0) {
            m_output.Reset(); // every writer has closed it
        } else if (errno != EINTR) {
            // EAGAIN means the pipe is empty for now and stays open; other errors close it, which
            // also ends the loop for later calls.
            if (errno != EAGAIN)
                m_output.Reset();
            return;
        }
    }
}

bool ChildProcess::Reap(bool block)
{
    // The status can be collected only once. Callers make sure that m_pid is positive, since
    // waitpid on -1 would take any child of the test process.
    if (m_reaped)
        return true;
    for (;;) {
        const pid_t r = ::waitpid(m_pid, &m_status, block ? 0 : WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            return true;
        }
        if (r == 0)
            return false;
        if (errno != EINTR) {
            m_reaped = true; // not ours to wait for any more: neither an exit nor a signal
            // WIFEXITED is false for -1, as its low seven bits are set, so ExitCode returns -1,
            // which no real exit status (0 to 255) can equal.
            m_status = -1;
            return true;
        }
    }
}

} // namespace pelio::test
