// Core dumps off: checked in a child process, so the test process itself keeps its own settings.
#include "app/CoreDumps.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(CoreDumps, NoCoreFileAndNotDumpable)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pelio::DisableCoreDumps();
        rlimit limit{};
        const bool noCore = getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0;
        _exit(noCore && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
