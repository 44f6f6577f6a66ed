/*
 * Runs a Python script as an HTTPS server and talks to it through files in a temporary directory:
 * SetAnswer writes the answer file, Requests parses the log. The constructor makes both before it
 * starts the process, and the port stays 0 when an earlier step fails. The destructor stops the
 * process before it removes the directory.
 */
#include "tests/support/Dyndns2Server.h"
#include "tests/support/ScriptServer.h"
#include "tests/support/TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelio::test {

namespace fs = std::filesystem;

Dyndns2Server::Dyndns2Server()
{
    std::string pattern = (fs::temp_directory_path() / "pelio-dyndns2-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return;
    m_dir = pattern;
    SetAnswer(200, "good");
    std::ofstream(m_dir + "/requests", std::ios::trunc).flush();

    const TestCertificates certificates(m_dir, {"DNS:localhost"});
    if (!certificates.Ok())
        return;
    const SpawnedServer spawned = SpawnScriptServer(
        {"/usr/bin/python3", PELIO_DYNDNS2_SERVER_SCRIPT, "--cert", certificates.CertFile(), "--key",
         certificates.KeyFile(), "--answer-file", m_dir + "/answer", "--log-file", m_dir + "/requests"});
    m_pid = spawned.pid;
    m_port = spawned.port;
}

Dyndns2Server::~Dyndns2Server()
{
    KillScriptServer(m_pid);
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

std::string Dyndns2Server::ServerText(const std::string& rest) const
{
    return "dyndns2://localhost:" + std::to_string(m_port) + rest;
}

void Dyndns2Server::SetAnswer(int status, const std::string& body) const
{
    const std::string temp = m_dir + "/answer.new";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // rename puts it in place in one step. A reader sees the old answer or the new one, never half
    // of it.
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << status << "\n" << body;
    std::error_code ec;
    fs::rename(temp, m_dir + "/answer", ec);
}

std::vector<Dyndns2Server::Request> Dyndns2Server::Requests() const
{
    std::vector<Request> requests;
    std::ifstream log(m_dir + "/requests");
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        Request request;
        // Fields are separated by tabs; those absent from a short line stay empty.
        std::getline(fields, request.target, '\t');
        std::getline(fields, request.authorization, '\t');
        std::getline(fields, request.userAgent, '\t');
        std::getline(fields, request.host, '\t');
        requests.push_back(request);
    }
    return requests;
}

} // namespace pelio::test
