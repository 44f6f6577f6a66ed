// ChildProcess: a program a test starts and watches, started with posix_spawn. Standard input is
// /dev/null; standard output goes to a pipe read here whenever the child is asked after (so it
// never blocks on a full pipe while the test waits); standard error is forwarded to the test's
// own or merged into the captured output. The child inherits none of the test's descriptors. A
// child still running when the object goes is killed and reaped.
//
//   ChildProcess child({"/usr/bin/env"}, ChildProcess::CurrentEnvironment({{"LANG", "C"}}));
//   if (child.Start() && child.WaitForFinished(60000) && child.ExitCode() == 0) use(child.Output());
//
// Not QProcess: it starts children by clone(CLONE_VM|CLONE_VFORK), whose child runs
// ThreadSanitizer's fork bookkeeping on the parent's memory and leaves the parent's thread blind.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/net/UniqueFd.h"

namespace pelio::test {

class ChildProcess
{
public:
    enum class ErrorOutput
    {
        Forwarded, // to the test's own standard error
        Merged,    // into the captured output
    };

    // `args[0]` is the program's full path; `environment` is the child's whole environment
    // ("NAME=value" entries).
    ChildProcess(std::vector<std::string> args, std::vector<std::string> environment,
                 ErrorOutput errors = ErrorOutput::Forwarded);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // This process's environment, without the variables `removed` and with `added` set.
    static std::vector<std::string>
    CurrentEnvironment(const std::vector<std::pair<std::string, std::string>>& added = {},
                       const std::vector<std::string>& removed = {});

    // Before Start(): the folder the child starts in; a process group of its own (a signal then
    // goes to the whole group).
    void SetWorkingFolder(std::string folder) { m_folder = std::move(folder); }
    void SetOwnProcessGroup(bool own) { m_ownGroup = own; }

    // False when the program cannot be started (or was started already).
    bool Start();
    pid_t Pid() const { return m_pid; }
    // Reaps the child when it has ended; reads what it wrote meanwhile.
    bool IsRunning();
    // Waits up to `milliseconds` for the child to end, reading its output; true once it has.
    bool WaitForFinished(int milliseconds);
    // After the end: whether it exited (not killed by a signal), and its exit status.
    bool ExitedNormally() const;
    int ExitCode() const;

    // Everything captured so far, and what came since the last ReadAvailableOutput().
    const std::string& Output();
    std::string ReadAvailableOutput();

    // Signals a child still running (nothing once it has been reaped).
    void Signal(int signal) const;
    void Terminate() const;
    void Kill() const;

private:
    void Drain();
    bool Reap(bool block);

    std::vector<std::string> m_args;
    std::vector<std::string> m_environment;
    ErrorOutput m_errors;
    std::string m_folder;
    bool m_ownGroup = false;

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    UniqueFd m_output;
    std::string m_captured;
    std::size_t m_taken = 0; // how much of m_captured ReadAvailableOutput() has handed out
};

} // namespace pelio::test
