/*
 * Runs a scripted HTTPS server as a child process, with its certificate and its answer in a
 * temporary directory. The constructor makes the directory, the body and the certificate before it
 * spawns the server, and each early return leaves the port 0, which IsRunning() reads as not
 * running. The destructor kills the server before it removes the directory.
 */
#include "tests/support/HttpsEchoServer.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace pelio::test {

namespace fs = std::filesystem;

HttpsEchoServer::HttpsEchoServer()
{
    std::string pattern = (fs::temp_directory_path() / "pelio-https-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return;
    m_dir = pattern;
    SetBody("");

    const TestCertificates certificates(m_dir, {"DNS:localhost"});
    if (!certificates.Ok())
        return;
    std::vector<std::string> args = {
        "/usr/bin/python3",     PELIO_HTTPS_ECHO_SCRIPT, "--cert",       certificates.CertFile(), "--key",
        certificates.KeyFile(), "--body-file",           m_dir + "/body"};
    const SpawnedServer spawned = SpawnScriptServer(std::move(args));
    m_pid = spawned.pid;
    m_port = spawned.port;
}

HttpsEchoServer::~HttpsEchoServer()
{
    KillScriptServer(m_pid);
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
    // The rename swaps the body in one step, so a request served meanwhile never reads a
    // half-written one.
    const std::string temp = m_dir + "/body.new";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << body;
    std::error_code ec;
    fs::rename(temp, m_dir + "/body", ec);
}

} // namespace pelio::test
