// Runs a command at a distance: in a network namespace of its own whose loopback adds the given
// round trip to every exchange (PacketDelay.h), so that a server and a client started by the
// command meet as across a real line. As root:
//   packet_delay ROUND_TRIP_MS COMMAND [ARGS...]
// Exits with the command's status (1 when it could not be started or the delay could not be set).
#include "bench/PacketDelay.h"
#include "tests/support/PrivateNetwork.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROUND_TRIP_MS COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const double ms = std::atof(argv[1]);
    if (!pelio::test::EnterPrivateNetwork()) {
        std::fprintf(stderr, "needs root: no network namespace of its own permitted here\n");
        return 1;
    }
    pelio::bench::PacketDelay delay;
    std::string why;
    if (!delay.SetRoundTrip(std::chrono::microseconds(static_cast<long>(ms * 1000)), why)) {
        std::fprintf(stderr, "no packet delay: %s\n", why.c_str());
        return 1;
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::fprintf(stderr, "%s could not be started\n", argv[2]);
        return 1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
