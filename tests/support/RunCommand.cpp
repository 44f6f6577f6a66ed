/*
 * Starts child processes for the test fixtures with posix_spawn and, on top of that, creates a
 * throw-away local user. RunCommand waits for the exit code, RunCommandRetried repeats it, and
 * MakeLocalUser drives useradd and chpasswd through the latter. SpawnServer leaves its child
 * running, so the caller must signal and reap the returned pid.
 */
#include "tests/support/RunCommand.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pelio::test {

bool RunCommand(std::vector<std::string> args, const std::string& input)
{
    if (args.empty())
        return false;
    // The pointers lead into the strings of `args`, a by-value copy that outlives the spawn call.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    // A signal handled during the wait must not abandon the child, so EINTR repeats the call.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunCommandRetried(const std::vector<std::string>& args, const std::string& input)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (RunCommand(args, input))
            return true;
        // Any failure is retried, not just a held lock: a lasting one costs ten runs and 10 x 200
        // ms, about 2 s of sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

pid_t SpawnServer(std::vector<std::string> args, const std::string& output, std::vector<std::string> environment)
{
    if (args.empty())
        return -1;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // With an empty `environment` this holds only the final null, and the spawn call passes
    // `environ` instead.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Duplicated rather than opened again: both streams share one file offset and do not overwrite
    // each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid, so kill(-pid) reaches it and the descendants that stay in
    // its group.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

LocalUser MakeLocalUser(const std::string& user, const std::string& password, const std::string& home,
                        const std::string& scratchFolder)
{
    LocalUser made;
    if (!RunCommandRetried({"useradd", "-M", "-d", home, "-s", "/bin/sh", user})) {
        made.whyNot = "useradd failed";
        return made;
    }
    made.made = true;
    // chpasswd reads the pair from a file of the fixture's own folder, never from the command line.
    const std::string secret = scratchFolder + "/chpasswd";
    // The temporary stream closes at the end of this statement, so the pair is in the file before
    // chpasswd opens it.
    std::ofstream(secret, std::ios::trunc) << user << ":" << password << "\n";
    const bool passwordSet = RunCommandRetried({"chpasswd"}, secret);
    std::filesystem::remove(secret);
    const passwd* entry = ::getpwnam(user.c_str());
    if (!passwordSet || !entry) {
        made.whyNot = "chpasswd failed";
        return made;
    }
    made.uid = entry->pw_uid;
    made.gid = entry->pw_gid;
    return made;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Reads to the end instead of asking for the size, which also suits /proc files, whose size is
    // given as 0.
    text << in.rdbuf();
    return text.str();
}

} // namespace pelio::test
