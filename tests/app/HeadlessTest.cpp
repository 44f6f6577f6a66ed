// The program as a service runs it, without a display, in a throwaway home: its log on standard
// error (plain and in the journal's form), a standard error that is full or closed, the options,
// `pelio config` against tables of names and values, the password from standard input, a value
// set while a copy runs, one copy per user, and the service manager's READY=1 and STOPPING=1.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sqlite3.h>

#include "app/SettingValueText.h"
#include "tests/app/AppHarness.h"

extern char** environ;

using namespace pelio;
using namespace pelio::test;

namespace {

using namespace std::chrono_literals;

// How soon a second start must have handed over: a second, as a user waits; a sanitizer's own
// start-up takes part of it, so there more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kHandOverLimit = 3s;
#else
constexpr auto kHandOverLimit = 1s;
#endif

// A pipe whose ends close themselves.
struct Pipe
{
    Pipe()
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    void CloseRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void CloseWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read = -1;
    int write = -1;
};

// What a child's standard error is.
enum class ErrorSink
{
    Read,   // a pipe the test reads
    Full,   // a small pipe nobody reads
    Filled, // the same, full before the program starts (a stalled journal)
    Gone,   // a pipe whose reader has closed
    Closed, // no descriptor 2 at all
};

// The program in the throwaway home `home`, with `args`, `extra` added to its environment and
// standard input from `input`.
class Program
{
public:
    Program(const FreshHome& home, const std::string& runtimeDir, std::vector<std::string> args,
            std::map<std::string, std::string> extra = {}, ErrorSink sink = ErrorSink::Read,
            const std::string& input = "", int stdinFd = -1)
        : m_sink(sink)
    {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos)
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "JOURNAL_STREAM", "XDG_RUNTIME_DIR"})
            env.erase(name);
        env["XDG_CONFIG_HOME"] = home.ConfigHome();
        env["XDG_DATA_HOME"] = home.DataHome();
        env["HOME"] = home.Root();
        if (!runtimeDir.empty())
            env["XDG_RUNTIME_DIR"] = runtimeDir;
        if (sink == ErrorSink::Full || sink == ErrorSink::Filled)
            ::fcntl(m_err.write, F_SETPIPE_SZ, 4096);
        if (sink == ErrorSink::Filled) {
            ::fcntl(m_err.write, F_SETFL, O_NONBLOCK);
            const std::string filler(4096, 'f');
            while (::write(m_err.write, filler.data(), filler.size()) > 0) {
            }
            ::fcntl(m_err.write, F_SETFL, 0); // the child's standard error blocks, as a pipe's does
        }
        if (sink == ErrorSink::Gone)
            m_err.CloseRead();
        struct stat status = {};
        ::fstat(m_err.write, &status);
        for (auto& [name, value] : extra) {
            if (value == "@stderr") // the journal's variable naming the child's standard error
                value = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
            env[name] = value;
        }

        std::vector<std::string> entries;
        for (const auto& [name, value] : env)
            entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), PELIO_EXECUTABLE);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdinFd >= 0 ? stdinFd : m_in.read, 0);
        posix_spawn_file_actions_adddup2(&actions, m_out.write, 1);
        if (sink == ErrorSink::Closed)
            posix_spawn_file_actions_addclose(&actions, 2);
        else
            posix_spawn_file_actions_adddup2(&actions, m_err.write, 2);
        const int failed = ::posix_spawn(&m_pid, PELIO_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0)
            m_pid = -1;
        m_in.CloseRead();
        m_out.CloseWrite();
        if (sink == ErrorSink::Read || sink == ErrorSink::Closed)
            m_err.CloseWrite(); // the child's only: its end shows as end of file
        if (!input.empty() && ::write(m_in.write, input.data(), input.size()) < 0)
            ADD_FAILURE() << "no input";
        m_in.CloseWrite();
        ::fcntl(m_out.read, F_SETFL, O_NONBLOCK);
        if (m_err.read >= 0)
            ::fcntl(m_err.read, F_SETFL, O_NONBLOCK);
    }

    ~Program()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            Wait(30s);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int signal) const { ::kill(m_pid, signal); }

    // The exit status once the program has ended within `limit`; nothing otherwise (or killed).
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!m_status) {
            Drain();
            int status = 0;
            const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (std::chrono::steady_clock::now() >= until)
                return std::nullopt;
            else
                PumpUntil([] { return false; }, 5); // the fixtures' servers run on this thread's events too
        }
        Drain();
        return m_status;
    }
    bool Running()
    {
        Drain();
        siginfo_t info = {};
        return !m_status && ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    const std::string& Out()
    {
        Drain();
        return m_outText;
    }
    const std::string& Err()
    {
        Drain();
        return m_errText;
    }
    // The lines of standard error so far.
    std::vector<std::string> ErrLines()
    {
        std::vector<std::string> lines;
        const std::string& text = Err();
        for (std::size_t at = 0, end = 0; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

private:
    void Drain()
    {
        char buffer[8192];
        for (ssize_t n; (n = ::read(m_out.read, buffer, sizeof buffer)) > 0;)
            m_outText.append(buffer, static_cast<std::size_t>(n));
        if (m_sink != ErrorSink::Read && m_sink != ErrorSink::Closed)
            return;
        for (ssize_t n; m_err.read >= 0 && (n = ::read(m_err.read, buffer, sizeof buffer)) > 0;)
            m_errText.append(buffer, static_cast<std::size_t>(n));
    }

    ErrorSink m_sink;
    Pipe m_in;
    Pipe m_out;
    Pipe m_err;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_outText;
    std::string m_errText;
};

// A runtime folder of the test's own, 0700 as a login's.
class RuntimeDir
{
public:
    RuntimeDir() { QFile::setPermissions(Path().c_str(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    std::string Path() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
};

// A socket of the test's own as the service manager's, for $NOTIFY_SOCKET: a path, or "@name" in
// the abstract namespace.
class NotifySocket
{
public:
    explicit NotifySocket(std::string name) : m_name(std::move(name))
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_name.data(), m_name.size());
        if (m_name.starts_with("@"))
            address.sun_path[0] = '\0';
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address),
                                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_name.size())) == 0;
    }
    ~NotifySocket()
    {
        ::close(m_fd);
        if (!m_name.starts_with("@"))
            ::unlink(m_name.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool IsBound() const { return m_bound; }
    const std::string& Name() const { return m_name; }
    // What came so far, but for the STATUS= lines, which Statuses() has.
    const std::vector<std::string>& Received()
    {
        Drain();
        return m_received;
    }
    const std::vector<std::string>& Statuses()
    {
        Drain();
        return m_statuses;
    }

private:
    void Drain()
    {
        char buffer[8192];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;) {
            const std::string datagram(buffer, static_cast<std::size_t>(n));
            (datagram.starts_with("STATUS=") ? m_statuses : m_received).push_back(datagram);
        }
    }

    std::string m_name;
    int m_fd = -1;
    bool m_bound = false;
    std::vector<std::string> m_received;
    std::vector<std::string> m_statuses;
};

// The program's result for a short command.
struct Result
{
    std::optional<int> status;
    std::string out;
    std::string err;
};

Result RunToEnd(const FreshHome& home, const RuntimeDir& runtime, std::vector<std::string> args,
                const std::string& input = "")
{
    Program program(home, runtime.Path(), std::move(args), {}, ErrorSink::Read, input);
    Result result;
    result.status = program.Wait(60s);
    result.out = program.Out();
    result.err = program.Err();
    return result;
}

Settings StoredSettings()
{
    Settings s;
    LoadSaveSettings(s, false);
    return s;
}

// The bytes of every stored value, as another tool sees them.
std::string StoreDump(const FreshHome& home)
{
    sqlite3* db = nullptr;
    std::string dump;
    if (sqlite3_open_v2(home.RegistryFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT key, name, type, hex(data) FROM \"values\" ORDER BY key, name", -1, &query,
                           nullptr);
        while (query && sqlite3_step(query) == SQLITE_ROW) {
            for (int column = 0; column < 4; ++column)
                dump += std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, column))) + "|";
            dump += "\n";
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return dump;
}

// The messages of a publish, in the order the log gets them.
const std::vector<std::string> kPublishMessages = {
    kWanOk, kWanChanged, "Msg: 接続中", "Msg: 接続しました", kUploadStarts, "Msg: 切断しました。", kUpdateEnded};

// Whether `lines`, each read with `message`, hold `wanted` in this order (other lines between).
template <class Read>
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted, Read message)
{
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < wanted.size() && message(line) == wanted[next])
            ++next;
    }
    return next == wanted.size();
}

bool IsStamped(const std::string& line)
{
    return MessageOf(line) != line;
}

class HeadlessTest : public ::testing::Test
{
protected:
    // Settings that publish at start-up and keep the page at exit.
    void StoreSite(int exitOpen = 1)
    {
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 1;
        s.ExitOpen = exitOpen;
        LoadSaveSettings(s, true);
    }

    Site site;
    FreshHome home;
    RuntimeDir runtime;
};

TEST_F(HeadlessTest, StandardErrorCarriesAPublishsLinesInOrder)
{
    StoreSite();
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "plain");
        std::map<std::string, std::string> env;
        if (journal)
            env["JOURNAL_STREAM"] = "@stderr";
        Program program(home, runtime.Path(), {}, env);
        ASSERT_TRUE(PumpUntil([&] { return CountOf(program.Err(), kUpdateEnded) == 1; }, 60000)) << program.Err();
        program.Signal(SIGTERM);
        ASSERT_EQ(program.Wait(60s), 0);
        std::vector<std::string> logLines;
        for (const std::string& line : program.ErrLines()) {
            // In the journal every line has its priority, Qt's own messages (<4> and so on) too.
            if (journal) {
                EXPECT_TRUE(line.starts_with("<")) << line;
            }
            if (journal ? line.starts_with("<3>") || line.starts_with("<6>") : IsStamped(line))
                logLines.push_back(line);
        }
        if (journal) {
            EXPECT_TRUE(InOrder(logLines, kPublishMessages, [](const std::string& line) { return line.substr(3); }))
                << program.Err();
            for (const std::string& line : logLines) {
                EXPECT_TRUE(line.starts_with(line.substr(3).starts_with("Err:") ? "<3>" : "<6>")) << line;
                EXPECT_FALSE(IsStamped(line.substr(3))) << line;
            }
        } else {
            EXPECT_TRUE(InOrder(logLines, kPublishMessages, MessageOf)) << program.Err();
            EXPECT_EQ(CountOf(program.Err(), "<6>"), 0);
        }
        EXPECT_GE(logLines.size(), kPublishMessages.size());
        site.server.WriteFile(Site::kRemote, "");
    }
}

// Standard error full (a pipe nobody reads), gone (its reader closed) or not open at all: the
// program publishes, withdraws on SIGTERM and ends as usual.
TEST_F(HeadlessTest, AFullOrClosedStandardErrorHoldsNothingUp)
{
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.Sleep = 0; // one lookup cycle after the other: far more lines than the pipe holds
    LoadSaveSettings(s, true);
    for (const ErrorSink sink : {ErrorSink::Full, ErrorSink::Gone, ErrorSink::Closed}) {
        SCOPED_TRACE(static_cast<int>(sink));
        site.server.WriteFile(Site::kRemote, "");
        Program program(home, runtime.Path(), {}, {}, sink);
        ASSERT_TRUE(PumpUntil([&] { return site.Remote() == "IP=203.0.113.7\r\n\r\n"; }, 60000));
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < until)
            PumpUntil([] { return false; }, 20);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(60s), 0);
        EXPECT_EQ(site.Remote(), "offline\r\n");
        if (sink == ErrorSink::Closed) {
            EXPECT_EQ(program.Err(), ""); // nothing went into a file that took descriptor 2
        }
    }
}

// Standard error full before the program starts (a stalled journal): Qt's own first warning, at
// the window's showing, waits in the log's queue with the log's lines, so the program publishes,
// a second start hands over without stopping it, and SIGTERM withdraws the page.
TEST_F(HeadlessTest, AStandardErrorFullFromTheStartHoldsNothingUp)
{
    StoreSite(0);
    Program first(home, runtime.Path(), {}, {}, ErrorSink::Filled);
    ASSERT_TRUE(PumpUntil([&] { return site.Remote() == "IP=203.0.113.7\r\n\r\n"; }, 60000)) << "nothing published";
    Program second(home, runtime.Path(), {});
    EXPECT_EQ(second.Wait(30s), 0) << second.Err();
    EXPECT_TRUE(first.Running());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(60s), 0);
    EXPECT_EQ(site.Remote(), "offline\r\n");
}

TEST_F(HeadlessTest, HelpVersionAndAnUnknownOptionEndAtOnceWithoutAWindow)
{
    struct Row
    {
        std::vector<std::string> args;
        int status;
        std::string outHas;
        std::string errFirstLine;
    } rows[] = {
        {{"--help"}, 0, "--tray", ""},
        {{"-h"}, 0, "config set NAME", ""},
        {{"--version"}, 0, "Pelio 1.30\n", ""},
        {{"--bogus"}, 2, "", "pelio: unknown option '--bogus'"},
        {{"--tray", "extra"}, 2, "", "pelio: unexpected argument 'extra'"},
        {{"config"}, 2, "", "pelio: config: missing command (show, get or set)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        const auto start = std::chrono::steady_clock::now();
        const Result result = RunToEnd(home, runtime, row.args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(result.status, row.status);
        if (row.status == 0) {
            EXPECT_NE(result.out.find(row.outHas), std::string::npos) << result.out;
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.substr(0, result.err.find('\n')), row.errFirstLine);
            EXPECT_NE(result.err.find("Usage: pelio"), std::string::npos);
        }
    }
    EXPECT_EQ(RunToEnd(home, runtime, {"--version"}).out, "Pelio 1.30\n");
    // No window ran: nothing looked up, nothing published, no store made.
    EXPECT_EQ(site.peer.Connections(), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.RegistryFile())));
}

TEST_F(HeadlessTest, ConfigShowPrintsTheFourteenSettingsAndNeverThePassword)
{
    Settings s = site.MakeSettings();
    s.Sleep = 6000;
    LoadSaveSettings(s, true);
    const Result shown = RunToEnd(home, runtime, {"config", "show"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::string expected;
    for (const SettingField& field : SettingsTable())
        expected += std::string(field.name) + "=" + SettingValueText(s, *FindSetting(field.name)) + "\n";
    EXPECT_EQ(shown.out, expected);
    EXPECT_NE(shown.out.find("Password=(set)\n"), std::string::npos);
    EXPECT_EQ(shown.out.find(s.Password), std::string::npos);
    EXPECT_EQ(RunToEnd(home, runtime, {"config", "get", "sleep"}).out, "6000\n");
    EXPECT_EQ(RunToEnd(home, runtime, {"config", "get", "PASSWORD"}).out, "(set)\n");
}

// Whether `text` holds a control byte other than the line ends of its lines.
bool HoldsControlBytes(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\n') || u == 0x7f;
    });
}

// A value that another tool stored with a terminal's escape sequence in it is shown as escapes.
TEST_F(HeadlessTest, ConfigShowShowsAStoredValuesControlBytesAsEscapes)
{
    Settings s = site.MakeSettings();
    s.FtpFile = "/www/\x1b]2;owned\x07ip.html\n\x1b[2J";
    LoadSaveSettings(s, true);
    const Result shown = RunToEnd(home, runtime, {"config", "show"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_FALSE(HoldsControlBytes(shown.out)) << shown.out;
    EXPECT_NE(shown.out.find("=/www/\\x1b]2;owned\\x07ip.html\\x0a\\x1b[2J\n"), std::string::npos) << shown.out;
}

// A mail server and an FTP server whose texts carry escape sequences that would retitle and clear
// a terminal: standard error, plain and in the journal's form, shows them as visible escapes and
// carries no control byte of theirs.
TEST_F(HeadlessTest, APeersEscapeSequencesNeverReachStandardError)
{
    FtpServer::Options refusing;
    refusing.refuse = {"^STOR =553 \x1b]2;owned\x07 \x1b[2J denied"};
    Site hostile("203.0.113.7", refusing);
    // (the reply's first '[' opens the address: the sequences come after it)
    SmtpPeer mail({SmtpPeer::Send("220 mail.example \x1b]0;owned\x07"
                                  "ESMTP\r\n"),
                   SmtpPeer::AwaitLine(),
                   SmtpPeer::Send("250 Hello [203.0.113.7] \x1b[2J\xc2\x9b"
                                  "0m\r\n"),
                   SmtpPeer::AwaitLine(), SmtpPeer::Send("221 Bye\r\n"), SmtpPeer::Close()});
    Settings s = hostile.MakeSettings();
    s.Trace = mail.Trace();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    LoadSaveSettings(s, true);
    for (const bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "journal" : "plain");
        std::map<std::string, std::string> env;
        if (journal)
            env["JOURNAL_STREAM"] = "@stderr";
        Program program(home, runtime.Path(), {}, env);
        ASSERT_TRUE(PumpUntil([&] { return CountOf(program.Err(), kUpdateEnded) >= 1; }, 60000)) << program.Err();
        program.Signal(SIGTERM);
        ASSERT_EQ(program.Wait(60s), 0);
        const std::string err = program.Err();
        EXPECT_FALSE(HoldsControlBytes(err)) << err;
        EXPECT_NE(err.find("Msg: 220 mail.example \\x1b]0;owned\\x07ESMTP"), std::string::npos) << err;
        EXPECT_NE(err.find("Msg: 250 Hello [203.0.113.7] \\x1b[2J\\u009b0m"), std::string::npos) << err;
        EXPECT_NE(err.find("553 \\x1b]2;owned\\x07 \\x1b[2J denied"), std::string::npos) << err; // the cause
        EXPECT_EQ(hostile.Remote(), ""); // nothing was published: the server refused every upload
    }
}

TEST_F(HeadlessTest, ConfigSetTakesGoodValuesAndABadOneChangesNothing)
{
    LoadSaveSettings(*std::make_unique<Settings>(), true);
    struct Row
    {
        std::vector<std::string> args;
        int status;
        std::string name = {};  // the setting that `get` then reads
        std::string value = {}; // as `get` prints it
    } rows[] = {
        {{"config", "set", "server", "ftpes://ftp.example.net:2121"}, 0, "Server", "ftpes://ftp.example.net:2121"},
        {{"config", "set", "Trace", "https://ip.example.net/raw"}, 0, "Trace", "https://ip.example.net/raw"},
        {{"config", "set", "Server", "sftp://sftp.example.net:2222"}, 0, "Server", "sftp://sftp.example.net:2222"},
        {{"config", "set", "ipmode", "lan"}, 0, "IPMode", "LAN"},
        {{"config", "set", "FtpMode", "PASSIVE"}, 0, "FtpMode", "PASSIVE"},
        {{"config", "set", "Sleep", "600000"}, 0, "Sleep", "600000"},
        {{"config", "set", "ExitOpen", "1"}, 0, "ExitOpen", "1"},
        {{"config", "set", "OnlineFile", "/srv/web/ip template.html"}, 0, "OnlineFile", "/srv/web/ip template.html"},
        {{"config", "set", "User", ""}, 0, "User", ""},
        {{"config", "set", "Servers", "x"}, 2},
        {{"config", "set", "Server", "sftp:/x"}, 2},
        {{"config", "set", "Server", "ftp.example.net:70000"}, 2},
        {{"config", "set", "Trace", "https://"}, 2},
        {{"config", "set", "IPMode", "both"}, 2},
        {{"config", "set", "FtpMode", ""}, 2},
        {{"config", "set", "Sleep", "soon"}, 2},
        {{"config", "set", "Sleep", "4294967296"}, 2},
        {{"config", "set", "ExitAuto", "2"}, 2},
        {{"config", "set", "User", "a\nb"}, 2},
        {{"config", "set", "Server"}, 2},
        {{"config", "set", "Password", "on-the-command-line"}, 2},
        {{"config", "get", "Nothing"}, 2},
    };
    for (const Row& row : rows) {
        std::string joined;
        for (const std::string& arg : row.args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        const std::string before = StoreDump(home);
        const Result result = RunToEnd(home, runtime, row.args);
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_EQ(result.out, "");
        if (row.status != 0) {
            EXPECT_EQ(StoreDump(home), before);
            EXPECT_TRUE(result.err.starts_with("pelio config: ")) << result.err;
            EXPECT_EQ(CountOf(result.err, "\n"), 1) << result.err;
            continue;
        }
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(RunToEnd(home, runtime, {"config", "get", row.name}).out, row.value + "\n");
    }
    const Settings stored = StoredSettings();
    EXPECT_EQ(stored.Server, "sftp://sftp.example.net:2222");
    EXPECT_EQ(stored.Sleep, 600000);
}

TEST_F(HeadlessTest, APasswordFromStandardInputIsStoredEncryptedAndDecryptsToWhatWasGiven)
{
    const std::string password = "pa55 w0rd:with-colons";
    const Result result = RunToEnd(home, runtime, {"config", "set", "Password"}, password + "\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");                      // no prompt where standard input is no terminal
    EXPECT_EQ(StoredSettings().Password, password); // decrypted with the key container
    EXPECT_TRUE(QFile::exists(QString::fromStdString(home.ContainerFile())));
    const std::string dump = StoreDump(home);
    EXPECT_NE(dump.find("|Password|1|"), std::string::npos);
    const QByteArray hex = QByteArray::fromStdString(password).toHex().toUpper();
    EXPECT_EQ(dump.find(hex.toStdString()), std::string::npos); // not in clear
    EXPECT_EQ(RunToEnd(home, runtime, {"config", "get", "Password"}).out, "(set)\n");

    // A line end of CR LF is not part of it; more than one line takes the first.
    ASSERT_EQ(RunToEnd(home, runtime, {"config", "set", "password"}, "second\r\nthird\n").status, 0);
    EXPECT_EQ(StoredSettings().Password, "second");

    // No line at all (the input ends at once: </dev/null, a pipe closed unwritten) is an error that
    // changes nothing; an empty line sets an empty password.
    const std::string before = StoreDump(home);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    Program fromNull(home, runtime.Path(), {"config", "set", "Password"}, {}, ErrorSink::Read, "", null);
    ::close(null);
    EXPECT_EQ(fromNull.Wait(60s), 2);
    EXPECT_TRUE(fromNull.Err().starts_with("pelio config: no password was read from standard input")) << fromNull.Err();
    const Result unwritten = RunToEnd(home, runtime, {"config", "set", "Password"});
    EXPECT_EQ(unwritten.status, 2);
    EXPECT_EQ(CountOf(unwritten.err, "\n"), 1) << unwritten.err;
    EXPECT_EQ(StoreDump(home), before);
    EXPECT_EQ(StoredSettings().Password, "second");
    ASSERT_EQ(RunToEnd(home, runtime, {"config", "set", "Password"}, "\n").status, 0);
    EXPECT_EQ(StoredSettings().Password, "");
    EXPECT_EQ(RunToEnd(home, runtime, {"config", "get", "Password"}).out, "(not set)\n");
}

// On a terminal the password is read without echo: the prompt comes first, on standard error,
// nothing typed shows on the terminal, and an interrupt leaves the echo on again.
TEST_F(HeadlessTest, APasswordTypedOnATerminalIsNotEchoed)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    Program program(home, runtime.Path(), {"config", "set", "Password"}, {}, ErrorSink::Read, "", terminal);
    ::close(terminal);
    ASSERT_TRUE(PumpUntil([&] { return program.Err() == "Password: "; }, 30000)) << program.Err();
    const std::string typed = "typed secret\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_EQ(program.Wait(30s), 0) << program.Err();
    EXPECT_EQ(program.Err(), "Password: \n");
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char shown[256];
    const ssize_t echoed = ::read(master, shown, sizeof shown);
    EXPECT_LE(echoed, 0) << std::string(shown, static_cast<std::size_t>(std::max<ssize_t>(echoed, 0)));
    EXPECT_EQ(StoredSettings().Password, "typed secret");

    // Ctrl+C at the prompt ends it, and the terminal echoes again.
    const int again = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    Program stopped(home, runtime.Path(), {"config", "set", "Password"}, {}, ErrorSink::Read, "", again);
    ::close(again);
    ASSERT_TRUE(PumpUntil([&] { return stopped.Err() == "Password: "; }, 30000)) << stopped.Err();
    stopped.Signal(SIGINT);
    EXPECT_EQ(stopped.Wait(30s), 128 + SIGINT);
    termios now = {};
    ASSERT_EQ(::tcgetattr(master, &now), 0);
    EXPECT_NE(now.c_lflag & ECHO, 0u);
    ::close(master);
    EXPECT_EQ(StoredSettings().Password, "typed secret");
}

// A copy runs and publishes; `config set` changes its mail server and its interval: it looks up
// at once with the new server and publishes the new address; a value another tool writes into the
// store meanwhile (no reload asked) is not overwritten by its save at exit.
TEST_F(HeadlessTest, AValueSetWhileACopyRunsTakesEffectThereAndSurvivesItsExit)
{
    StoreSite();
    SmtpPeer second(SmtpPeer::Greeting("250 mail.example Hello [198.51.100.9]\r\n"));
    Program program(home, runtime.Path(), {});
    ASSERT_TRUE(PumpUntil([&] { return site.Remote() == "IP=203.0.113.7\r\n\r\n"; }, 60000));
    ASSERT_TRUE(PumpUntil([&] { return CountOf(program.Err(), kUpdateEnded) == 1; }, 60000));

    ASSERT_EQ(RunToEnd(home, runtime, {"config", "set", "Trace", second.Trace()}).status, 0);
    ASSERT_EQ(RunToEnd(home, runtime, {"config", "set", "Sleep", "600000"}).status, 0);
    EXPECT_TRUE(PumpUntil([&] { return site.Remote() == "IP=198.51.100.9\r\n\r\n"; }, 60000)) << program.Err();
    EXPECT_EQ(second.Connections(), 1);

    Settings other = StoredSettings();
    other.User = "changed-by-another-tool";
    SettingsMask user;
    user.set(*FindSetting("User"));
    SaveSettings(other, user);

    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(60s), 0);
    const Settings saved = StoredSettings();
    EXPECT_EQ(saved.Trace, second.Trace());
    EXPECT_EQ(saved.Sleep, 600000);
    EXPECT_EQ(saved.User, "changed-by-another-tool");
    EXPECT_EQ(saved.Password, site.server.Password());
}

// The same home, each copy with its own XDG_RUNTIME_DIR or none (a cron @reboot line, a bare ssh
// shell): a runtime folder that is usable, missing (Qt may make it as the first starts),
// unwritable (/proc/self/fd takes no file, even from root) or too long for a socket's path. The
// second start always meets the first: it hands over, says that the first has no window to show,
// and ends at once; a copy killed leaves files that block no start.
TEST_F(HeadlessTest, ASecondStartEndsAtOnceAndADeadCopyBlocksNoStart)
{
    StoreSite();
    const std::string missing = runtime.Path() + "/missing";
    const std::string deep = runtime.Path() + "/" + std::string(100, 'd');
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(deep)));
    QFile::setPermissions(QString::fromStdString(deep), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const struct
    {
        const char* name;
        std::string first;
        std::string second;
    } rows[] = {
        {"both with the runtime folder", runtime.Path(), runtime.Path()},
        {"neither with one", "", ""},
        {"the first with one, the second without", runtime.Path(), ""},
        {"the first without, the second with one", "", runtime.Path()},
        {"a missing runtime folder", missing, missing},
        {"an unwritable runtime folder", "/proc/self/fd", "/proc/self/fd"},
        {"a runtime folder too long for a socket", deep, deep},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto first = std::make_unique<Program>(home, row.first, std::vector<std::string>{});
        ASSERT_TRUE(PumpUntil([&] { return CountOf(first->Err(), kUpdateEnded) >= 1; }, 60000)) << first->Err();
        const int uploads = site.Uploads();

        const auto start = std::chrono::steady_clock::now();
        Program second(home, row.second, {"--tray"});
        EXPECT_EQ(second.Wait(5s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHandOverLimit);
        EXPECT_NE(second.Err().find("it has no window to show"), std::string::npos) << second.Err();
        EXPECT_EQ(CountOf(second.Err(), "\n"), 1) << second.Err();
        EXPECT_TRUE(first->Running());
        EXPECT_EQ(site.Uploads(), uploads); // the second published nothing

        // Killed: its lock and socket are left behind, and the next start runs all the same.
        first->Signal(SIGKILL);
        first->Wait(30s);
        first.reset();
        Program third(home, row.second, {});
        EXPECT_TRUE(PumpUntil([&] { return site.Uploads() > uploads; }, 60000)) << third.Err();
        EXPECT_TRUE(third.Running());
        third.Signal(SIGTERM);
        EXPECT_EQ(third.Wait(60s), 0);
    }
}

// The program as the unit starts it (--tray, offscreen: no tray, so shown as usual), with a
// socket of the test's own as the service manager's: READY=1 once the window runs (and from a
// second start that hands over), STOPPING=1 when the exit begins, the state in STATUS= lines
// between them, in the path form and in the abstract namespace.
TEST_F(HeadlessTest, ReadyAndStoppingReachTheNotifySocket)
{
    StoreSite(0);
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract" : "path");
        NotifySocket manager(abstract ? "@pelio-test-" + std::to_string(::getpid()) : runtime.Path() + "/notify");
        ASSERT_TRUE(manager.IsBound());

        site.server.WriteFile(Site::kRemote, "");
        Program program(home, runtime.Path(), {"--tray"}, {{"NOTIFY_SOCKET", manager.Name()}}); // as the unit starts it
        ASSERT_TRUE(PumpUntil([&] { return !manager.Received().empty(); }, 60000));
        EXPECT_EQ(manager.Received(), std::vector<std::string>{"READY=1"});
        // A second start under the same manager hands over: a start that went well, not a failure.
        Program second(home, runtime.Path(), {}, {{"NOTIFY_SOCKET", manager.Name()}});
        EXPECT_EQ(second.Wait(10s), 0);
        ASSERT_TRUE(PumpUntil([&] { return manager.Received().size() == 2; }, 10000));
        EXPECT_EQ(manager.Received(), (std::vector<std::string>{"READY=1", "READY=1"}));
        ASSERT_TRUE(PumpUntil([&] { return site.Remote() == "IP=203.0.113.7\r\n\r\n"; }, 60000));
        // The try has ended (its connection closed) once the manager hears the state it came to.
        const auto published = [&] {
            const std::vector<std::string>& statuses = manager.Statuses();
            return std::any_of(statuses.begin(), statuses.end(), [](const std::string& status) {
                return status.starts_with("STATUS=公開中; WAN: 203.0.113.7; 最終公開: 20");
            });
        };
        EXPECT_TRUE(PumpUntil(published, 60000))
            << (manager.Statuses().empty() ? std::string("no STATUS=") : manager.Statuses().back());
        program.Signal(SIGTERM);
        ASSERT_EQ(program.Wait(60s), 0);
        EXPECT_EQ(manager.Received(), (std::vector<std::string>{"READY=1", "READY=1", "STOPPING=1"}));
        EXPECT_EQ(site.Remote(), "offline\r\n");
    }
}

// `pelio status` against a copy in each state, `pelio publish` and `pelio unpublish` doing what
// the window's commands do, and each state's line in the service manager's STATUS= too; the
// withdrawal at the stop says on standard error that it landed.
TEST_F(HeadlessTest, StatusTellsEachStateAndPublishAndUnpublishAskTheCopyThatRuns)
{
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 0; // nothing published until asked
    s.ExitOpen = 0;        // the stop withdraws the page
    LoadSaveSettings(s, true);
    const Result none = RunToEnd(home, runtime, {"status"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "pelio: no copy of Pelio runs for this user\n");
    EXPECT_EQ(RunToEnd(home, runtime, {"publish"}).status, 1);

    NotifySocket manager(runtime.Path() + "/notify");
    ASSERT_TRUE(manager.IsBound());
    Program program(home, runtime.Path(), {}, {{"NOTIFY_SOCKET", manager.Name()}});
    // The line of `pelio status` once it ends with `code` and its line begins with `begin`.
    const auto waitFor = [&](int code, const std::string& begin) {
        Result last;
        const bool seen = PumpUntil(
            [&] {
                last = RunToEnd(home, runtime, {"status"});
                return last.status == code && last.out.starts_with(begin);
            },
            60000);
        EXPECT_TRUE(seen) << "status " << last.status.value_or(-1) << ": " << last.out << last.err;
        EXPECT_EQ(last.err, "");
        EXPECT_EQ(CountOf(last.out, "\n"), 1) << last.out;
        return last.out.substr(0, last.out.find('\n'));
    };
    const auto ask = [&](const char* request) {
        const Result result = RunToEnd(home, runtime, {request});
        EXPECT_EQ(result.status, 0) << request << ": " << result.err;
        EXPECT_EQ(result.out + result.err, "");
    };
    std::vector<std::string> lines;

    lines.push_back(waitFor(3, "非公開; WAN: 203.0.113.7; 最終公開: なし"));
    ask("publish");
    lines.push_back(waitFor(0, "公開中; WAN: 203.0.113.7; 最終公開: 20"));
    EXPECT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");

    // The server refuses the upload (a folder where the page goes): a run of failures.
    std::filesystem::remove(site.server.LocalPath(Site::kRemote));
    std::filesystem::create_directories(site.server.LocalPath(std::string(Site::kRemote) + "/inside"));
    ask("publish");
    const std::string failing = waitFor(3, "更新に失敗（再試行待ち）; WAN: 203.0.113.7; 最終公開: 20");
    EXPECT_NE(failing.find("; 原因: "), std::string::npos) << failing;
    EXPECT_NE(failing.find("; サーバー: " + site.server.ServerText()), std::string::npos) << failing;
    const std::size_t next = failing.find("; 次の試行: 20");
    EXPECT_NE(next, std::string::npos) << failing;
    lines.push_back(failing.substr(0, next));

    // Mended: a publish asked now replaces the waiting try, and lands.
    std::filesystem::remove_all(site.server.LocalPath(Site::kRemote));
    ask("publish");
    lines.push_back(waitFor(0, "公開中; WAN: 203.0.113.7; 最終公開: 20"));
    EXPECT_EQ(lines.back().find("原因"), std::string::npos) << lines.back();
    ask("unpublish");
    lines.push_back(waitFor(3, "非公開; WAN: 203.0.113.7; 最終公開: 20"));
    EXPECT_EQ(site.Remote(), "offline\r\n");
    ask("publish");
    waitFor(0, "公開中");

    // The service manager heard each of these states.
    const std::vector<std::string>& statuses = manager.Statuses();
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [&](const std::string& status) {
            return status.starts_with("STATUS=" + line);
        })) << line;
    }

    program.Signal(SIGTERM);
    ASSERT_EQ(program.Wait(60s), 0);
    EXPECT_EQ(site.Remote(), "offline\r\n");
    EXPECT_NE(program.Err().find("Msg: 非公開設定にしました。"), std::string::npos) << program.Err();
    EXPECT_EQ(RunToEnd(home, runtime, {"status"}).status, 1);
}
} // namespace
