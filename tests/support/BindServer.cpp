/*
 * Runs a private BIND server for DNS update tests and queries it through the dig program. The
 * constructor makes a temporary directory and fills it with keys, zone files and a configuration,
 * then starts named and polls it until it answers. Success is carried by m_pid alone: it stays
 * positive only for a server that came up, while every failure leaves a reason in m_whyNot. The
 * query methods each run one dig process against m_port and parse its text, so they see what a
 * client would see. The destructor stops the server before it deletes the directory.
 */
#include "tests/support/BindServer.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/RunCommand.h"

namespace pelio::test {

namespace fs = std::filesystem;

namespace {

constexpr char kNamed[] = "/usr/sbin/named";
constexpr char kTsigKeygen[] = "/usr/sbin/tsig-keygen";
constexpr char kDig[] = "/usr/bin/dig";
constexpr auto kStartTimeout = std::chrono::seconds(60);
// Leaves room for the slowest dig call below, two tries of 5 seconds each.
constexpr int kToolTimeoutMs = 30000;

// The output of a tool run to its end; empty when it fails.
std::string Capture(std::vector<std::string> args)
{
    ChildProcess child(std::move(args), ChildProcess::CurrentEnvironment());
    if (!child.Start() || !child.WaitForFinished(kToolTimeoutMs) || !child.ExitedNormally() || child.ExitCode() != 0)
        return {};
    return child.Output();
}

// The serial starts at 1, which lets Serial() use 0 for "no answer". Names without a final dot are
// relative to the zone, so "ns" in pelio.test means ns.pelio.test, and records without a TTL of
// their own get 300.
std::string ZoneFile(const std::string& zone, const std::string& extra)
{
    return "$TTL 300\n@ IN SOA ns." + zone + ". hostmaster." + zone + ". 1 3600 600 86400 60\n@ IN NS ns." + zone +
           ".\nns IN A 127.0.0.1\n" + extra;
}

} // namespace

BindServer::BindServer()
{
    // mkdtemp() replaces the X characters in place, so pattern holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "pelio-bind-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_whyNot = "no temporary directory";
        return;
    }
    m_dir = pattern;
    // A positive pid after a failed Start() means named is alive but did not answer in time. The
    // negative argument to kill() addresses the process group, and resetting m_pid makes
    // IsRunning() false.
    if (!Start() && m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}

BindServer::~BindServer()
{
    // The guard matters: with m_pid at -1 the negated value would be 1, the pid of init.
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!m_dir.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

bool BindServer::MakeKey(const std::string& name, const std::string& algorithm)
{
    // key "<name>" {\n\talgorithm <algorithm>;\n\tsecret "<base64>";\n};
    const std::string text = Capture({kTsigKeygen, "-a", algorithm, name});
    const std::size_t secret = text.find("secret \"");
    // If the first search fails, end becomes npos too, so one check covers both. The 8 is the
    // length of the marker including its quote: with the marker at 40 and the closing quote at 52,
    // the secret is the 4 characters from 48.
    const std::size_t end = secret == std::string::npos ? secret : text.find('"', secret + 8);
    if (end == std::string::npos)
        return false;
    m_keys.push_back({name, algorithm, text.substr(secret + 8, end - secret - 8)});
    // Appending gathers all the keys in the one file that named.conf includes.
    std::ofstream(m_dir + "/keys.conf", std::ios::app) << text;
    return true;
}

bool BindServer::Start()
{
    for (const char* program : {kNamed, kTsigKeygen, kDig})
        if (::access(program, X_OK) != 0) {
            m_whyNot = std::string(program) + " is not installed (Debian's bind9 and bind9-dnsutils)";
            return false;
        }
    // The order is fixed, since the key accessors index m_keys by position. The last name uses
    // three labels of 63 characters, the DNS maximum for one label.
    if (!MakeKey("pelio-key", "hmac-sha256") || !MakeKey("pelio-512", "hmac-sha512") ||
        !MakeKey("stranger-key", "hmac-sha256") ||
        !MakeKey(std::string(63, 'k') + "." + std::string(63, 'e') + "." + std::string(63, 'y') + ".pelio-long-key",
                 "hmac-sha512")) {
        m_whyNot = "tsig-keygen made no key";
        return false;
    }
    std::ofstream(m_dir + "/" + Zone() + ".db")
        << ZoneFile(Zone(), "two IN A 192.0.2.1\ntwo IN A 192.0.2.2\ntwo IN AAAA 2001:db8::2\ntwo IN TXT \"kept\"\n");
    std::ofstream(m_dir + "/" + HiddenZone() + ".db") << ZoneFile(HiddenZone(), "");

    m_port = FreeLoopbackPort();
    const std::string port = std::to_string(m_port);
    std::string keys; // the granted keys, as an address match list
    for (const Key* key : {&UpdateKey(), &Sha512Key(), &LongKey()})
        keys += "key " + key->name + "; ";
    const std::string policy = "update-policy { grant pelio-key zonesub ANY; grant pelio-512 zonesub ANY; grant " +
                               LongKey().name + " zonesub ANY; };";
    {
        // The enclosing block closes the file, and so flushes it, before named reads it.
        std::ofstream config(m_dir + "/named.conf");
        config << "include \"" << m_dir << "/keys.conf\";\n"
               << "options {\n  directory \"" << m_dir << "\";\n  pid-file \"" << m_dir << "/named.pid\";\n"
               << "  session-keyfile \"" << m_dir << "/session.key\";\n"
               << "  listen-on port " << port << " { 127.0.0.1; };\n  listen-on-v6 port " << port << " { ::1; };\n"
               << "  recursion no;\n  dnssec-validation no;\n  notify no;\n  allow-transfer { none; };\n};\n"
               << "controls { };\n"
               << "zone \"" << Zone() << "\" { type primary; file \"" << m_dir << "/" << Zone() << ".db\"; " << policy
               << " };\n"
               << "zone \"" << HiddenZone() << "\" { type primary; file \"" << m_dir << "/" << HiddenZone()
               << ".db\"; allow-query { " << keys << " }; " << policy << " };\n";
    }
    const std::string output = m_dir + "/output";
    // With -g named stays in the foreground, so m_pid remains the server's own process and
    // waitpid() can notice its end.
    m_pid = SpawnServer({kNamed, "-g", "-n", "1", "-c", m_dir + "/named.conf"}, output);
    if (m_pid < 0) {
        m_whyNot = "named did not start";
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    // Listening on TCP comes with the zones loaded: named listens once it has read its configuration.
    while (!AcceptsOnLoopback(AF_INET, m_port) || Serial() == 0) {
        int status = 0;
        // This call has already reaped the process, so the pid is dropped; the system may reuse
        // it, and a later kill() could hit something else.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_whyNot = "named ended: " + ReadWholeFile(output);
            return false;
        }
        if (std::chrono::steady_clock::now() > until) {
            // m_pid is left set here so that the constructor kills and reaps the process.
            m_whyNot = "named does not answer: " + ReadWholeFile(output);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> BindServer::Dig(const std::string& name, const std::string& type) const
{
    const std::string text = Capture(
        {kDig, "@127.0.0.1", "-p", std::to_string(m_port), "+short", "+norecurse", "+time=5", "+tries=2", name, type});
    std::vector<std::string> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            records.push_back(line);
    // A server may return the records of a set in any order; sorting lets tests compare against a
    // fixed list.
    std::sort(records.begin(), records.end());
    return records;
}

long BindServer::Ttl(const std::string& name, const std::string& type) const
{
    // "<name>. <ttl> IN <type> <data>"
    const std::string text = Capture({kDig, "@127.0.0.1", "-p", std::to_string(m_port), "+noall", "+answer",
                                      "+norecurse", "+time=5", "+tries=2", name, type});
    std::istringstream fields(text);
    std::string owner;
    long ttl = -1;
    fields >> owner >> ttl;
    return ttl;
}

std::uint32_t BindServer::Serial(const std::string& zone) const
{
    // One try of one second keeps each round of the polling in Start() short.
    const std::string text = Capture(
        {kDig, "@127.0.0.1", "-p", std::to_string(m_port), "+short", "+norecurse", "+time=1", "+tries=1", zone, "SOA"});
    // "ns.pelio.test. hostmaster.pelio.test. <serial> 3600 600 86400 60"
    std::istringstream fields(text);
    std::string mname, rname;
    std::uint32_t serial = 0;
    fields >> mname >> rname >> serial;
    return serial;
}

std::string BindServer::Log() const
{
    return ReadWholeFile(m_dir + "/output");
}

} // namespace pelio::test
