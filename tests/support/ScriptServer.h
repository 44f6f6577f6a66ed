// Starting a test server script (pyftpdlib, the HTTPS echo service) as a child process: its
// standard output goes to a pipe, and the "PORT <n>" line it prints once it listens gives the
// port. The child inherits none of the test's own descriptors, so no connection stays open in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pelio::test {

struct SpawnedServer
{
    pid_t pid = -1;         // -1: it could not be started
    std::uint16_t port = 0; // 0: it printed no port in time (the process may still run)
};

// Runs `args` (args[0] a full path) and waits up to a minute for its port line.
SpawnedServer SpawnScriptServer(std::vector<std::string> args);

// Ends a process started so: SIGKILL, then reaps it. Nothing for pid <= 0.
void KillScriptServer(pid_t pid);

} // namespace pelio::test
