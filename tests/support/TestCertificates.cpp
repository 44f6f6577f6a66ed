#include "tests/support/TestCertificates.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelio::test {

namespace {

// Runs openssl with `args`, its output discarded; true when it exits with 0.
bool RunOpenssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TestCertificates::TestCertificates(const std::string& dir, const std::vector<std::string>& names) : m_dir(dir)
{
    std::string altNames;
    for (const std::string& name : names)
        altNames += (altNames.empty() ? "" : ",") + name;
    {
        std::ofstream ext(m_dir + "/server.ext", std::ios::trunc);
        ext << "subjectAltName=" << altNames << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    }
    m_ok = RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       m_dir + "/ca.key", "-out", CaFile(), "-days", "2", "-subj", "/CN=Pelio Test CA", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
           RunOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       KeyFile(), "-out", m_dir + "/server.csr", "-subj", "/CN=Pelio Test Server"}) &&
           RunOpenssl({"x509", "-req", "-in", m_dir + "/server.csr", "-CA", CaFile(), "-CAkey", m_dir + "/ca.key",
                       "-CAcreateserial", "-out", CertFile(), "-days", "2", "-extfile", m_dir + "/server.ext"});
}

} // namespace pelio::test
