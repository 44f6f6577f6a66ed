// RunCommand: runs a command (found on PATH) to its end for test fixtures, with standard input
// from the file `input` (none: /dev/null) and its output dropped; true when it exits with 0.
//
//   pelio::test::RunCommand({"openssl", "version"});
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelio::test {

bool RunCommand(std::vector<std::string> args, const std::string& input = {});

// RunCommand() tried a few times: the user database tools give up at once while another process
// holds their lock (such as a parallel test making its own user).
bool RunCommandRetried(const std::vector<std::string>& args, const std::string& input = {});

// Starts the server `args` (the first is its full path) in a process group of its own, so that
// a kill of the group ends its sessions too, with standard input from /dev/null and its output
// into the file `output`; the environment is `environment` (empty: this process's). -1 when it
// cannot be started.
pid_t SpawnServer(std::vector<std::string> args, const std::string& output, std::vector<std::string> environment = {});

// A local user for the server fixtures that log real users in (root only): `user` with `password`
// and the home folder `home`, which is not made. `made` tells once the user exists, so that the
// fixture removes it (userdel -f) even when a later step failed; `whyNot` is empty on success.
struct LocalUser
{
    bool made = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string whyNot;
};
LocalUser MakeLocalUser(const std::string& user, const std::string& password, const std::string& home,
                        const std::string& scratchFolder);

// A file's whole text, empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

} // namespace pelio::test
