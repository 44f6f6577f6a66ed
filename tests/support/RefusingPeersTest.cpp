// The refusals of the test peers, through real clients: the pyftpdlib fixture driven by Python's
// ftplib, the SFTP peer's file script by OpenSSH's sftp and by raw requests over libssh. Each
// option refuses what it names and nothing more, and the logs tell how each upload ended.
#include "ftp/protocol/SftpPacket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HostileSftpPeer.h"
#include "tests/support/SshClientHome.h"

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

// Runs each step given as an argument and prints one line for it: the reply, its lines joined
// by "|", or the error's text.
//   cmd:LINE          a command
//   put:PATH:N        STOR of N bytes "x", ended cleanly
//   reset:PATH:N      N bytes, then the data connection reset
//   abort:PATH:N      N bytes, then ABOR
constexpr const char* kFtpClient = R"(
import ftplib, io, socket, struct, sys, time
f = ftplib.FTP()
f.connect("127.0.0.1", int(sys.argv[1]), timeout=20)
f.login(sys.argv[2], sys.argv[3])
def show(text):
    print(text.replace("\r\n", "|").replace("\n", "|"), flush=True)
def reply():
    try:
        return f.getmultiline()
    except Exception as error:
        return "error " + str(error)
for step in sys.argv[4:]:
    kind, _, rest = step.partition(":")
    try:
        if kind == "cmd":
            f.putcmd(rest)
            show(reply())
            continue
        path, _, count = rest.rpartition(":")
        if kind == "put":
            try:
                f.storbinary("STOR " + path, io.BytesIO(b"x" * int(count)))
                show(f.lastresp)
            except ftplib.Error as error:
                show(str(error))
            except OSError:
                show(reply())  # the server cut the data connection: its reply follows
            continue
        data = f.transfercmd("STOR " + path)
        data.sendall(b"x" * int(count))
        time.sleep(0.2)
        if kind == "reset":
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            show(reply())
        else:
            f.putcmd("ABOR")
            show(reply() + " " + reply())
            data.close()
    except Exception as error:
        show("error " + str(error))
)";

// Runs the Python client in a process of its own and returns what it printed, one line for each
// step. Its error output is merged in, so a Python traceback shows up in the text and upsets the
// line count the caller checks. A client that cannot start or takes over 60 seconds gives a short
// text in place of replies.
std::string FtpSteps(const FtpServer& server, const std::vector<std::string>& steps)
{
    // With `python3 -c`, sys.argv[0] is "-c", so the port, user and password are argv[1] to
    // argv[3], and the steps must follow from argv[4] on, where the script's loop begins.
    std::vector<std::string> args = {"/usr/bin/python3", "-c", kFtpClient, std::to_string(server.Port()), server.User(),
                                     server.Password()};
    args.insert(args.end(), steps.begin(), steps.end());
    ChildProcess client(args, ChildProcess::CurrentEnvironment(), ChildProcess::ErrorOutput::Merged);
    if (!client.Start() || !client.WaitForFinished(60000))
        return "client did not finish";
    return client.Output();
}

// Splits at "\n". A newline at the end adds no empty line, so "a\nb\n" gives two lines and ""
// gives none, while an empty line in between is kept and still counts as one reply.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The mode comes straight from the disk, not from what the server claims. The mask drops the file
// type, so 0100644 becomes 0644. A file that cannot be read by stat gives no value, which compares
// unequal to any expected mode instead of passing as mode 0.
std::optional<unsigned> DiskMode(const std::string& path)
{
    struct stat st
    {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
}

// One FTP case: the server's options, the steps and a piece of each step's reply ("!piece": one
// it must not have), then what the
// root holds ("" where a file must be missing), the files' modes and lines the log must have.
struct FtpCase
{
    // Becomes the end of the test's name in GoogleTest, so it must be unique within the suite and
    // hold nothing but letters, digits and underscores.
    const char* name;
    FtpServer::Options options;
    std::vector<std::pair<std::string, std::string>> steps; // step, a piece of its reply
    // Paths here and in `modes` are relative to the server's root ("www/ip.html"), while steps and
    // log lines use the client's form ("/www/ip.html"). Since "" stands for a missing file, a file
    // that exists but is empty cannot be listed. The empty initializers of these last fields let a
    // row leave them out.
    std::vector<std::pair<std::string, std::string>> files{};
    std::vector<std::pair<std::string, unsigned>> modes{};
    // Looked for with a newline after it, so the text must reach the end of its log line.
    std::vector<std::string> logged{};
    // Looked for without a newline, so the start of a line is enough: "# aborted" forbids that
    // entry for every path.
    std::vector<std::string> unlogged{};
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages.
// Without it the parameter would be printed as the raw bytes of the struct.
void PrintTo(const FtpCase& row, std::ostream* out)
{
    *out << row.name;
}

// Holds nothing itself: each case starts its own server in the test body, so no file, mode or log
// entry passes from one case to another.
class FtpRefusals : public ::testing::TestWithParam<FtpCase>
{};

// Starts a server with the row's options, plays all steps in one client run, then compares the
// replies, the files on disk, their modes and the command log. Checking the disk as well as the
// replies shows that a refused command also had no effect.
TEST_P(FtpRefusals, EachOptionRefusesWhatItNamesAndNothingMore)
{
    const FtpCase& row = GetParam();
    FtpServer server(row.options);
    ASSERT_TRUE(server.IsRunning());
    // Placed directly in the server's folder, not uploaded, so the options under test do not apply
    // to it. The chmod after it sets 0644 whatever the umask of the test process, which rows such
    // as the umask case rely on.
    server.WriteFile("www/ip.html", "IP=old\r\n");
    ::chmod(server.LocalPath("www/ip.html").c_str(), 0644);
    std::vector<std::string> steps;
    for (const auto& step : row.steps)
        steps.push_back(step.first);
    // One login serves all steps, so state kept by the server, such as an RNFR waiting for its
    // RNTO, carries over from one step to the next.
    const std::string output = FtpSteps(server, steps);
    const std::vector<std::string> replies = Lines(output);
    // Must end the test on a mismatch, because the loop below uses the index of a reply to look up
    // its step.
    ASSERT_EQ(replies.size(), row.steps.size()) << output;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const std::string& piece = row.steps[i].second;
        // This form of rfind looks at position 0 alone, so it is a test for a leading "!". With
        // "!unix.mode" the reply must not contain "unix.mode". An empty piece takes the other
        // branch and is found in every reply, so "" accepts whatever the server answers.
        if (piece.rfind('!', 0) == 0) // a piece the reply must not have
            EXPECT_EQ(replies[i].find(piece.substr(1)), std::string::npos)
                << row.steps[i].first << " answered " << replies[i];
        else
            EXPECT_NE(replies[i].find(piece), std::string::npos) << row.steps[i].first << " answered " << replies[i];
    }
    // For a row with "" both checks must agree on a missing file: Exists is false and ReadFile
    // gives an empty string. Otherwise the content has to match byte for byte, which shows how
    // much of a cut upload was kept.
    for (const auto& [path, bytes] : row.files) {
        EXPECT_EQ(server.Exists(path), !bytes.empty()) << path;
        EXPECT_EQ(server.ReadFile(path), bytes) << path;
    }
    for (const auto& [path, mode] : row.modes)
        EXPECT_EQ(DiskMode(server.LocalPath(path)), mode) << path;
    // Read once, after the client process has ended, and then searched for all lines of the row.
    const std::string log = server.CommandLog();
    for (const std::string& line : row.logged)
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << " in\n" << log;
    for (const std::string& line : row.unlogged)
        EXPECT_EQ(log.find(line), std::string::npos) << line << " in\n" << log;
}

// What www/ip.html holds before the first step. Its 8 bytes count towards the quota: of 20 bytes
// 12 remain, which is why the quota row expects twelve "x" in the temporary file.
const std::string kOld = "IP=old\r\n";

// Each `refuse` entry is a pattern, "=" and the reply to give, so "^RNTO /www/other=553 Rename
// refused." leaves other targets alone. A refused RNTO still uses up its RNFR, hence the 503 after
// it in one row, and the second RNFR before the rename to new.html in the overwrite row. In the
// quota row an upload of 0 bytes still ends with 226 though no room is left. With umask 077 a new
// file gets 0600, while ip.html, already there, stays 0644. The last argument names each test
// after its row.
INSTANTIATE_TEST_SUITE_P(
    Options, FtpRefusals,
    ::testing::Values(FtpCase{"Defaults",
                              {},
                              {{"cmd:SITE CHMOD 600 /www/ip.html", "200 "},
                               {"cmd:STAT /www/ip.html", "-rw-------   1 "},
                               {"cmd:MLST /www/ip.html", "!unix.mode"},
                               {"cmd:FEAT", "*;unix.mode;"},
                               {"put:/www/.ip.html.pelio.tmp:5", "226"},
                               {"cmd:RNFR /www/.ip.html.pelio.tmp", "350 "},
                               {"cmd:RNTO /www/ip.html", "250 "}},
                              {{"www/ip.html", "xxxxx"}, {"www/.ip.html.pelio.tmp", ""}},
                              {},
                              {"# complete /www/.ip.html.pelio.tmp"}},
                      FtpCase{"RefusedCommandsAreAnsweredAndNotCarriedOut",
                              {.refuse = {"^SITE CHMOD=500 'SITE CHMOD': command not understood.",
                                          "^RNFR =550 Not allowed.", "^MLST =501 No MLST here."}},
                              {{"cmd:SITE CHMOD 600 /www/ip.html", "500 'SITE CHMOD': command not understood."},
                               {"cmd:MLST /www/ip.html", "501 No MLST here."},
                               {"cmd:RNFR /www/ip.html", "550 Not allowed."},
                               {"cmd:RNTO /www/other.html", "503 "},
                               {"cmd:SITE HELP", "214"}},
                              {{"www/ip.html", kOld}, {"www/other.html", ""}},
                              {{"www/ip.html", 0644}}},
                      FtpCase{"RefusedRnto",
                              {.refuse = {"^RNTO /www/other=553 Rename refused."}},
                              {{"cmd:RNFR /www/ip.html", "350 "},
                               {"cmd:RNTO /www/other.html", "553 Rename refused."},
                               {"cmd:RNTO /www/third.html", "503 "}}, // the RNFR is gone with it
                              {{"www/ip.html", kOld}, {"www/other.html", ""}, {"www/third.html", ""}}},
                      FtpCase{"OverwriteRefusedNewFilesAllowed",
                              {.refuseOverwrite = true},
                              {{"put:/www/ip.html:5", "550 Overwrite permission denied"},
                               {"put:/www/.ip.html.pelio.tmp:5", "226"},
                               {"cmd:RNFR /www/.ip.html.pelio.tmp", "350 "},
                               {"cmd:RNTO /www/ip.html", "550 Overwrite permission denied"},
                               {"cmd:RNFR /www/.ip.html.pelio.tmp", "350 "},
                               {"cmd:RNTO /www/new.html", "250 "}},
                              {{"www/ip.html", kOld}, {"www/.ip.html.pelio.tmp", ""}, {"www/new.html", "xxxxx"}}},
                      FtpCase{"QuotaKeepsWhatFitsAndAnswers552",
                              {.quotaBytes = 20},
                              {{"put:/www/.ip.html.pelio.tmp:100000", "552 Disk quota exceeded."},
                               {"put:/www/small.html:0", "226"},
                               {"cmd:NOOP", "200 "}},
                              {{"www/ip.html", kOld}, {"www/.ip.html.pelio.tmp", std::string(12, 'x')}},
                              {},
                              {"# quota exceeded /www/.ip.html.pelio.tmp"},
                              {"# aborted", "# complete /www/.ip.html.pelio.tmp"}},
                      FtpCase{"UmaskGivesTheModeOfNewFiles",
                              {.umask = 077},
                              {{"put:/www/new.html:3", "226"}, {"cmd:STAT /www/new.html", "-rw-------   1 "}},
                              {{"www/new.html", "xxx"}},
                              {{"www/new.html", 0600}, {"www/ip.html", 0644}}},
                      FtpCase{"MlstModeGivesTheModeAsRealServers",
                              {.mlstMode = true},
                              {{"cmd:MLST /www/ip.html", "unix.mode=0644;"},
                               {"cmd:FEAT", ";unix.mode*;"},
                               {"cmd:SITE CHMOD 640 /www/ip.html", "200 "},
                               {"cmd:MLST /www/ip.html", "unix.mode=0640;"}},
                              {},
                              {{"www/ip.html", 0640}}},
                      FtpCase{"UploadEndsAreLogged",
                              {},
                              {{"put:/www/clean.html:70000", "226"},
                               {"reset:/www/reset.html:70000", ""},
                               {"abort:/www/abort.html:70000", "226"}},
                              {{"www/clean.html", std::string(70000, 'x')}},
                              {},
                              {"# complete /www/clean.html", "# aborted /www/reset.html", "# aborted /www/abort.html"},
                              {"# complete /www/reset.html", "# complete /www/abort.html"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A password for OpenSSH's tools: a program that SSH_ASKPASS names.
class AskPass
{
public:
    // Writes a small shell script into the temporary home; ssh runs it and reads the password from
    // its output, so no terminal is needed.
    AskPass() : m_path(m_home.Root() + "/askpass")
    {
        // The stream is a temporary and closes at the end of this statement. The script is
        // therefore complete, and no longer open for writing, before it is made executable and
        // run; Linux refuses to execute a file that is still open for writing.
        std::ofstream(m_path) << "#!/bin/sh\necho password\n";
        ::chmod(m_path.c_str(), 0700);
    }
    // "force" makes ssh ask the program even when there is a terminal or no display. Without it
    // ssh could wait for someone to type the password, and the batch would run into its time
    // limit.
    std::vector<std::string> Environment() const
    {
        return ChildProcess::CurrentEnvironment({{"SSH_ASKPASS", m_path}, {"SSH_ASKPASS_REQUIRE", "force"}},
                                                {"DISPLAY"});
    }
    // The tests also keep their batch file and local pages in this folder. The reference is good
    // for as long as this object lives.
    const SshClientHome& Home() const { return m_home; }

private:
    // Has to stay declared before m_path: members are initialized in the order of their
    // declaration, and m_path is built from m_home.Root().
    SshClientHome m_home;
    std::string m_path;
};

// An sftp batch run against the peer; every line is tried, failed ones too ("-" before each).
std::string SftpBatch(const HostileSftpPeer& peer, const AskPass& ask, const std::vector<std::string>& lines)
{
    // The same name is used on each call, so a second batch with the same AskPass replaces the
    // first.
    const std::string batch = ask.Home().Root() + "/batch";
    {
        // The block around the stream closes it, and so writes out its buffer, before sftp is
        // started and reads the file.
        std::ofstream out(batch);
        for (const std::string& line : lines)
            out << "-" << line << "\n";
    }
    const std::string port = peer.ServerText().substr(peer.ServerText().rfind(':') + 1);
    // BatchMode=no first: ssh takes an option's first value, and sftp -b adds BatchMode=yes
    ChildProcess client({"/usr/bin/sftp", "-o", "BatchMode=no", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                         "-o", "UserKnownHostsFile=/dev/null", "-o", "PreferredAuthentications=password", "-P", port,
                         "-b", batch, "user@127.0.0.1"},
                        ask.Environment(), ChildProcess::ErrorOutput::Merged);
    // The merged output matters to the caller: sftp reports a failed command such as "Permission
    // denied" on its error stream, and the test looks for that text and for the listing in one
    // string.
    if (!client.Start() || !client.WaitForFinished(60000))
        return "sftp did not finish";
    return client.Output();
}

// One kind of server as OpenSSH's client meets it. The row's last three fields belong together:
// where the rename fails, the output names the error and the target keeps its old content.
struct OpenSshCase
{
    const char* name;
    HostileSftpPeer::Files files;
    const char* rename;       // the request OpenSSH's rename sends
    const char* renameOutput; // a piece of sftp's output for it ("" for none)
    std::string target;       // what /www/ip.html holds at the end
};

void PrintTo(const OpenSshCase& row, std::ostream* out)
{
    *out << row.name;
}

// No shared state here either; the peer and the client's home are made anew in the test body.
class SftpWithOpenSsh : public ::testing::TestWithParam<OpenSshCase>
{};

// Follows a whole upload through OpenSSH's sftp: put under a temporary name, chmod, rename over
// the page, list and download. The request log shows what the client sent, the peer's files what
// came of it, and the downloaded copy what a client gets back.
TEST_P(SftpWithOpenSsh, UploadModeRenameListingAndDownload)
{
    const OpenSshCase& row = GetParam();
    AskPass ask;
    HostileSftpPeer peer(row.files);
    ASSERT_TRUE(peer.IsRunning());
    // Mode 0640 differs from the 0604 given to the temporary file below, so the line looked for in
    // the listing cannot come from this old page.
    peer.PutFile("/www/ip.html", "IP=old\r\n", 0640);
    const std::string local = ask.Home().Root() + "/page.html";
    // Closed at the end of the statement, so sftp reads a complete file. The chmod that follows
    // gives it a known mode whatever the umask of the test process.
    std::ofstream(local) << "IP=192.0.2.1\r\n";
    ::chmod(local.c_str(), 0666);
    // The listing needs -a because the temporary name begins with a dot; where the rename fails,
    // the uploaded file is still there under that name.
    const std::string output = SftpBatch(
        peer, ask,
        {"put " + local + " /www/.ip.html.pelio.tmp", "chmod 604 /www/.ip.html.pelio.tmp",
         "rename /www/.ip.html.pelio.tmp /www/ip.html", "ls -la /www", "get /www/ip.html " + local + ".back"});
    const std::string log = peer.Requests();
    // The newline at the end of each text makes the log line end there, so a further flag or a
    // longer path would not match.
    EXPECT_NE(log.find("OPEN /www/.ip.html.pelio.tmp WRITE|CREAT|TRUNC\n"), std::string::npos) << log;
    EXPECT_NE(log.find("# complete /www/.ip.html.pelio.tmp\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SETSTAT /www/.ip.html.pelio.tmp 0604\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(row.rename) + " /www/.ip.html.pelio.tmp /www/ip.html\n"), std::string::npos) << log;
    // An empty renameOutput is found in any text, so this says nothing for the row whose rename
    // succeeds; there the content of the target is what counts.
    EXPECT_NE(output.find(row.renameOutput), std::string::npos) << output;
    EXPECT_EQ(peer.File("/www/ip.html"), row.target);
    // 0604 written out: rw- for the owner, --- for the group, r-- for others. It belongs to
    // ip.html after a rename that worked and to the temporary file after one that failed, so it
    // holds for every row.
    EXPECT_NE(output.find("-rw----r--    1 pelio    pelio"), std::string::npos) << output; // in the listing
    // Read as raw bytes, so "\r\n" is compared as it is. If the download left no file, the stream
    // gives an empty string and the comparison fails.
    std::ifstream back(local + ".back", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), row.target) << output;
}

// OpenSSH picks the rename request by what the server offers: with the posix-rename extension it
// sends that, otherwise the plain RENAME. Plain RENAME does not replace an existing file, so the
// second row ends with "Failure" and the old page. The third row shows that a refused extension
// request also leaves the old page in place.
INSTANTIATE_TEST_SUITE_P(
    Servers, SftpWithOpenSsh,
    ::testing::Values(
        OpenSshCase{"PosixRename", {}, "POSIX-RENAME", "", "IP=192.0.2.1\r\n"},
        OpenSshCase{"PlainRenameOnly", {.posixRename = false}, "RENAME", "Failure", "IP=old\r\n"},
        OpenSshCase{
            "PosixRenameRefused", {.refusePosixRename = true}, "POSIX-RENAME", "Permission denied", "IP=old\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Raw SFTP requests over libssh's client, one answer read for each.
class RawSftp
{
public:
    // Connects, logs in, opens the "sftp" subsystem and exchanges INIT and VERSION. A step that
    // fails returns early and leaves m_ok false, with no exception, so callers must check Ok()
    // before they use Call, which needs an open channel.
    explicit RawSftp(const HostileSftpPeer& peer) : m_session(ssh_new())
    {
        const std::string port = peer.ServerText().substr(peer.ServerText().rfind(':') + 1);
        // This and the timeout are handed to libssh by address, so their types must be what the
        // options expect: a bool here and a long, in seconds, below.
        bool process = false;
        long timeout = 20;
        // Keeps libssh from reading the ssh configuration of the user and the machine, which could
        // otherwise change the port, host or login methods of the test.
        ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &process);
        ssh_options_set(m_session, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(m_session, SSH_OPTIONS_PORT_STR, port.c_str());
        ssh_options_set(m_session, SSH_OPTIONS_USER, "user");
        ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
        if (ssh_connect(m_session) != SSH_OK || ssh_userauth_password(m_session, nullptr, "pw") != SSH_AUTH_SUCCESS)
            return;
        // From here on the channel is stored in the member, so the destructor frees it even when
        // opening it or requesting the subsystem fails.
        m_channel = ssh_channel_new(m_session);
        if (!m_channel || ssh_channel_open_session(m_channel) != SSH_OK ||
            ssh_channel_request_subsystem(m_channel, "sftp") != SSH_OK)
            return;
        // The last condition for Ok(): the peer answered INIT for version 3 with a full frame.
        // That frame stays in m_reply, where the version test reads it before any Call replaces
        // it.
        m_ok = Send(SftpRequest::Init(3).Take()) && Receive();
    }
    // The channel goes first because it belongs to the session. No CLOSE is sent for handles still
    // open, which is how a test leaves an upload unfinished: it simply lets the client go out of
    // scope.
    ~RawSftp()
    {
        if (m_channel)
            ssh_channel_free(m_channel);
        ssh_disconnect(m_session);
        ssh_free(m_session);
    }
    // A copy would hold the same session and channel, and the two destructors would free them
    // twice.
    RawSftp(const RawSftp&) = delete;
    RawSftp& operator=(const RawSftp&) = delete;

    bool Ok() const { return m_ok; }
    // The last reply without its length; after the connect, the version's.
    const std::string& Reply() const { return m_reply; }

    // Sends `request` and reads its reply: the reply's type, or its status code for a status.
    std::optional<std::uint32_t> Call(const std::string& request)
    {
        // One request is out at a time, so the next frame is taken as its answer and the id in it
        // is not compared. No value means that sending, reading or parsing failed; it never equals
        // an expected answer, so the check in the test fails.
        if (!Send(request) || !Receive())
            return std::nullopt;
        const std::optional<SftpReply> reply = ParseSftpReply(m_reply);
        if (!reply)
            return std::nullopt;
        // Kept for the requests that follow. Other replies leave it alone, so after a failed OPEN
        // or a CLOSE it still names the previous handle. It is copied because a string_view does
        // not own its bytes.
        if (reply->type == SSH_FXP_HANDLE) {
            SftpReader reader(reply->body);
            if (const std::optional<std::string_view> handle = reader.String())
                m_handle = std::string(*handle);
        }
        // Types and status codes share one return value and do not clash in the answers compared
        // here: a refusal is SSH_FX_PERMISSION_DENIED (3), a granted OPEN is SSH_FXP_HANDLE (102).
        if (reply->type != SSH_FXP_STATUS)
            return reply->type;
        const std::optional<SftpStatus> status = ParseSftpStatus(reply->body);
        return status ? std::optional<std::uint32_t>(status->code) : std::nullopt;
    }
    const std::string& LastHandle() const { return m_handle; }

private:
    // Adds nothing to the bytes, so they must be a complete frame with its length in front, as
    // Take() returns them. Writing less than all of it counts as failure.
    bool Send(const std::string& bytes)
    {
        return ssh_channel_write(m_channel, bytes.data(), static_cast<std::uint32_t>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    // Collects input until one whole frame is there. A channel read need not match a reply: it may
    // bring part of a frame or more than one, so the loop looks at the buffer first and reads when
    // that is not enough.
    bool Receive()
    {
        for (;;) {
            const std::optional<std::size_t> length = SftpFrameLength(m_input);
            if (!length)
                return false;
            // The length covers the four bytes of the length field too, and 0 means that more
            // input is needed. A frame whose field says 20 has length 24: bytes 4 to 23 become the
            // reply and 24 bytes are removed. What follows them stays for the next call.
            if (*length > 0) {
                m_reply = m_input.substr(4, *length - 4);
                m_input.erase(0, *length);
                return true;
            }
            char chunk[16384];
            // Waits up to 20 seconds for normal (not error stream) data. Zero, for the end of the
            // stream or no data in time, and negative values, for errors, both end the read, so a
            // silent peer fails the test and does not hang it.
            const int n = ssh_channel_read_timeout(m_channel, chunk, sizeof chunk, 0, 20000);
            if (n <= 0)
                return false;
            m_input.append(chunk, static_cast<std::size_t>(n));
        }
    }

    ssh_session m_session;
    // Stays null until the login has succeeded, which tells the destructor whether there is a
    // channel to free.
    ssh_channel m_channel = nullptr;
    bool m_ok = false;
    // Bytes received but not yet handed out as a reply.
    std::string m_input;
    std::string m_reply;
    std::string m_handle;
};

// One request of a case, built when it is sent: it may name the handle of the last OPEN.
using Request = std::function<std::string(std::uint32_t id, const std::string& handle)>;

// The lambda captures by value because the rows are built long before they are sent. Without a
// mode the request carries no attributes and the peer chooses: the rows expect 0644 by default and
// 0600 with umask 077.
Request Open(const std::string& path, std::uint32_t flags, std::optional<std::uint32_t> mode = {})
{
    return [=](std::uint32_t id, const std::string&) {
        SftpRequest request(SSH_FXP_OPEN, id);
        request.String(path).U32(flags);
        // The first word says which attributes follow, here just the permissions, so it has to
        // come before the mode.
        if (mode)
            request.U32(SftpAttributes::kPermissions).U32(*mode);
        else
            request.NoAttributes();
        return request.Take();
    };
}
// Goes to the handle of the latest HANDLE reply, so it must follow an OPEN in the row. The offset
// counts from the start of the file; the peer is not asked to append.
Request Write(std::uint64_t offset, const std::string& bytes)
{
    return [=](std::uint32_t id, const std::string& handle) {
        return SftpRequest(SSH_FXP_WRITE, id).String(handle).U64(offset).String(bytes).Take();
    };
}
// Like Write, it acts on the latest handle. A row that leaves it out ends with the file still
// open, which the peer logs as abandoned.
Request CloseHandle()
{
    return [](std::uint32_t id, const std::string& handle) {
        return SftpRequest(SSH_FXP_CLOSE, id).String(handle).Take();
    };
}
// For the requests whose body is a single path: REMOVE, STAT, LSTAT, REALPATH and OPENDIR. The
// handle is ignored, so callers outside the table may pass {} for it.
Request OnePath(std::uint8_t type, const std::string& path)
{
    return [=](std::uint32_t id, const std::string&) { return SftpRequest(type, id).String(path).Take(); };
}
Request TwoPaths(std::uint8_t type, const std::string& from, const std::string& to)
{
    return [=](std::uint32_t id, const std::string&) { return SftpRequest(type, id).String(from).String(to).Take(); };
}
// An EXTENDED request names its extension first, then gives the fields of that extension, here the
// old and the new path.
Request PosixRename(const std::string& from, const std::string& to)
{
    return [=](std::uint32_t id, const std::string&) {
        return SftpRequest(SSH_FXP_EXTENDED, id).String("posix-rename@openssh.com").String(from).String(to).Take();
    };
}
// Type 9 is SETSTAT, which takes a path, and 10 is FSETSTAT, which takes a handle. With byHandle
// the path is not used, so the rows pass "" and the mode goes to the file opened last.
Request SetMode(const std::string& path, std::uint32_t mode, bool byHandle = false)
{
    return [=](std::uint32_t id, const std::string& handle) {
        return SftpRequest(byHandle ? 10 : 9, id)
            .String(byHandle ? handle : path)
            .U32(SftpAttributes::kPermissions)
            .U32(mode)
            .Take();
    };
}

// Creates the file if need be and empties one that is there. The emptying matters to the quota:
// the old bytes no longer count when the page is rewritten.
constexpr std::uint32_t kWriteNew = SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC;
const std::string kPage = "/www/ip.html";
// The leading dot is what the refuseCreate row's "^\\." matches, so that pattern is applied to the
// file's name and not to the whole path.
const std::string kTemp = "/www/.ip.html.pelio.tmp";

// One SFTP case: the options, the requests and what each is answered (a status code, or the
// reply's type), then the files ("" where one must be missing), modes and request log lines.
struct SftpCase
{
    const char* name;
    HostileSftpPeer::Files files;
    // Sent in this order over one session and numbered from 1, so a failure message's "request 3"
    // is the third entry.
    std::vector<std::pair<Request, std::uint32_t>> requests;
    // As "" means that the file must be missing, an existing but empty file cannot be listed here.
    std::vector<std::pair<std::string, std::string>> contents{};
    std::vector<std::pair<std::string, std::uint32_t>> modes{};
    std::vector<std::string> logged{};
};

void PrintTo(const SftpCase& row, std::ostream* out)
{
    *out << row.name;
}

class SftpRefusals : public ::testing::TestWithParam<SftpCase>
{};

// Puts two files in place, sends the row's requests over one raw session, ends it, and then
// compares contents, modes and log. Later requests in a row depend on earlier ones, through the
// last handle and through the files they changed.
TEST_P(SftpRefusals, EachOptionRefusesWhatItNamesAndNothingMore)
{
    const SftpCase& row = GetParam();
    SshClientHome home;
    HostileSftpPeer peer(row.files);
    ASSERT_TRUE(peer.IsRunning());
    // The page and the temporary file hold 8 bytes each, so 16 bytes are used before the first
    // request. The quota rows are reckoned from that, and the different modes show which file a
    // rename left behind.
    peer.PutFile(kPage, "IP=old\r\n", 0644);
    peer.PutFile(kTemp, "IP=new\r\n", 0600);
    {
        // The inner block ends the session before the files are checked, and so brings about the
        // log entry for a handle that was never closed.
        RawSftp client(peer);
        ASSERT_TRUE(client.Ok());
        std::uint32_t id = 0;
        for (const auto& [request, answer] : row.requests) {
            ++id;
            // The request is built only now, as the handle it may name comes from a reply to an
            // earlier request of the same row.
            EXPECT_EQ(client.Call(request(id, client.LastHandle())), answer) << "request " << id << "\n"
                                                                             << peer.Requests();
        }
    }
    // File() gives no value for a missing file, so "" in the row is turned into that and not
    // compared with an empty string.
    for (const auto& [path, bytes] : row.contents)
        EXPECT_EQ(peer.File(path), bytes.empty() ? std::nullopt : std::optional<std::string>(bytes)) << path;
    for (const auto& [path, mode] : row.modes)
        EXPECT_EQ(peer.Mode(path), mode) << path;
    // the session's end is logged once the peer has seen the client go
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // One deadline of 20 seconds covers all lines together. A line already logged costs no
    // waiting, and the check after the loop reads the log once more, so a line that never came
    // fails with the whole log shown.
    for (const std::string& line : row.logged) {
        while (peer.Requests().find(line + "\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_NE(peer.Requests().find(line + "\n"), std::string::npos) << line << " in\n" << peer.Requests();
    }
}

// With a quota of 20, 4 bytes are free: "0123" fits, and the two writes after it fail and add
// nothing. With 16, rewriting the page frees its 8 bytes, so 8 of the 9 in "IP=1234\r\n" are kept
// and the write fails. New files get the requested mode, or 0666, less the umask: 0640 under 077
// gives 0600, and 0666 by default gives 0644. Existing files keep their mode when opened with
// another. Refusing one kind of rename leaves the other working.
INSTANTIATE_TEST_SUITE_P(
    Options, SftpRefusals,
    ::testing::Values(SftpCase{"PosixRenameReplacesAndKeepsTheMode",
                               {},
                               {{PosixRename(kTemp, kPage), SSH_FX_OK}},
                               {{kPage, "IP=new\r\n"}, {kTemp, ""}},
                               {{kPage, 0600}},
                               {"POSIX-RENAME " + kTemp + " " + kPage}},
                      SftpCase{"PlainRenameNeverReplaces",
                               {},
                               {{TwoPaths(SSH_FXP_RENAME, kTemp, kPage), SSH_FX_FAILURE},
                                {TwoPaths(SSH_FXP_RENAME, kTemp, "/www/free.html"), SSH_FX_OK},
                                {TwoPaths(SSH_FXP_RENAME, kTemp, "/www/free.html"), SSH_FX_NO_SUCH_FILE}},
                               {{kPage, "IP=old\r\n"}, {kTemp, ""}, {"/www/free.html", "IP=new\r\n"}},
                               {},
                               {"RENAME " + kTemp + " " + kPage}},
                      SftpCase{"PosixRenameNotOffered",
                               {.posixRename = false},
                               {{PosixRename(kTemp, kPage), SSH_FX_OP_UNSUPPORTED}},
                               {{kPage, "IP=old\r\n"}, {kTemp, "IP=new\r\n"}},
                               {},
                               {"EXTENDED posix-rename@openssh.com"}},
                      SftpCase{"PosixRenameRefused",
                               {.refusePosixRename = true},
                               {{PosixRename(kTemp, kPage), SSH_FX_PERMISSION_DENIED},
                                {TwoPaths(SSH_FXP_RENAME, kTemp, "/www/free.html"), SSH_FX_OK}},
                               {{kPage, "IP=old\r\n"}, {"/www/free.html", "IP=new\r\n"}}},
                      SftpCase{"PlainRenameRefused",
                               {.refuseRename = true},
                               {{TwoPaths(SSH_FXP_RENAME, kTemp, "/www/free.html"), SSH_FX_PERMISSION_DENIED},
                                {PosixRename(kTemp, kPage), SSH_FX_OK}},
                               {{kPage, "IP=new\r\n"}, {"/www/free.html", ""}}},
                      SftpCase{"SetstatRefused",
                               {.refuseSetstat = true},
                               {{SetMode(kTemp, 0644), SSH_FX_PERMISSION_DENIED},
                                {Open(kTemp, SSH_FXF_WRITE), SSH_FXP_HANDLE},
                                {SetMode("", 0644, true), SSH_FX_PERMISSION_DENIED}},
                               {},
                               {{kTemp, 0600}},
                               {"SETSTAT " + kTemp + " 0644", "FSETSTAT " + kTemp + " 0644"}},
                      SftpCase{"SetstatGivesTheMode",
                               {},
                               {{SetMode(kTemp, 0644), SSH_FX_OK},
                                {Open(kPage, SSH_FXF_READ), SSH_FXP_HANDLE},
                                {SetMode("", 0604, true), SSH_FX_OK},
                                {SetMode("/www/none.html", 0644), SSH_FX_NO_SUCH_FILE}},
                               {},
                               {{kTemp, 0644}, {kPage, 0604}}},
                      SftpCase{"OverwriteRefusedNewFilesAllowed",
                               {.refuseOverwrite = true},
                               {{Open(kPage, kWriteNew), SSH_FX_PERMISSION_DENIED},
                                {Open(kPage, SSH_FXF_READ), SSH_FXP_HANDLE},
                                {PosixRename(kTemp, kPage), SSH_FX_PERMISSION_DENIED},
                                {TwoPaths(SSH_FXP_RENAME, kTemp, kPage), SSH_FX_PERMISSION_DENIED},
                                {Open("/www/new.html", kWriteNew), SSH_FXP_HANDLE},
                                {Write(0, "abc"), SSH_FX_OK},
                                {CloseHandle(), SSH_FX_OK},
                                {PosixRename(kTemp, "/www/free.html"), SSH_FX_OK}},
                               {{kPage, "IP=old\r\n"}, {"/www/new.html", "abc"}, {"/www/free.html", "IP=new\r\n"}}},
                      SftpCase{"RemoveRefused",
                               {.refuseRemove = true},
                               {{OnePath(SSH_FXP_REMOVE, kTemp), SSH_FX_PERMISSION_DENIED}},
                               {{kTemp, "IP=new\r\n"}}},
                      SftpCase{"RemoveAndItsFailures",
                               {},
                               {{OnePath(SSH_FXP_REMOVE, kTemp), SSH_FX_OK},
                                {OnePath(SSH_FXP_REMOVE, kTemp), SSH_FX_NO_SUCH_FILE},
                                {OnePath(SSH_FXP_REMOVE, "/www"), SSH_FX_FAILURE}},
                               {{kTemp, ""}, {kPage, "IP=old\r\n"}}},
                      SftpCase{"CreateRefusedByName",
                               {.refuseCreate = "^\\."},
                               {{Open("/www/.other.pelio.tmp", kWriteNew), SSH_FX_PERMISSION_DENIED},
                                {Open(kTemp, kWriteNew), SSH_FXP_HANDLE}, // not new
                                {Open(kPage, kWriteNew), SSH_FXP_HANDLE},
                                {Write(0, "IP=direct"), SSH_FX_OK},
                                {CloseHandle(), SSH_FX_OK}},
                               {{"/www/.other.pelio.tmp", ""}, {kPage, "IP=direct"}}},
                      SftpCase{"QuotaKeepsWhatFits",
                               {.quotaBytes = 20},
                               {{Open("/www/big.html", kWriteNew), SSH_FXP_HANDLE},
                                {Write(0, "0123"), SSH_FX_OK},
                                {Write(4, std::string(30, 'x')), SSH_FX_FAILURE},
                                {Write(4, "y"), SSH_FX_FAILURE},
                                {CloseHandle(), SSH_FX_OK}},
                               {{"/www/big.html", "0123"}, {kPage, "IP=old\r\n"}},
                               {},
                               {"WRITE /www/big.html 4 30", "# complete /www/big.html"}},
                      SftpCase{"QuotaCountsARewriteOnce",
                               {.quotaBytes = 16},
                               {{Open(kPage, kWriteNew), SSH_FXP_HANDLE}, {Write(0, "IP=1234\r\n"), SSH_FX_FAILURE}},
                               {{kPage, "IP=1234\r"}}},
                      SftpCase{"UmaskOfNewFiles",
                               {.umask = 077},
                               {{Open("/www/a.html", kWriteNew), SSH_FXP_HANDLE},
                                {Open("/www/b.html", kWriteNew, 0640), SSH_FXP_HANDLE},
                                {Open(kPage, kWriteNew, 0600), SSH_FXP_HANDLE}},
                               {},
                               {{"/www/a.html", 0600}, {"/www/b.html", 0600}, {kPage, 0644}}},
                      SftpCase{"DefaultUmask",
                               {},
                               {{Open("/www/a.html", kWriteNew), SSH_FXP_HANDLE},
                                {Open("/www/b.html", kWriteNew, 0640), SSH_FXP_HANDLE},
                                {Open("/www/c.html", kWriteNew, 0666), SSH_FXP_HANDLE}},
                               {},
                               {{"/www/a.html", 0644}, {"/www/b.html", 0640}, {"/www/c.html", 0644}}},
                      SftpCase{"OpenFailures",
                               {},
                               {{Open("/www/none.html", SSH_FXF_READ), SSH_FX_NO_SUCH_FILE},
                                {Open("/nowhere/a.html", kWriteNew), SSH_FX_NO_SUCH_FILE},
                                {Open("/www", SSH_FXF_READ), SSH_FX_FAILURE},
                                {Open(kPage, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL), SSH_FX_FAILURE},
                                {Open(kPage, SSH_FXF_READ), SSH_FXP_HANDLE},
                                {Write(0, "no"), SSH_FX_FAILURE}},
                               {{kPage, "IP=old\r\n"}}},
                      SftpCase{"StatOfFilesAndFolders",
                               {},
                               {{OnePath(SSH_FXP_STAT, kPage), SSH_FXP_ATTRS},
                                {OnePath(SSH_FXP_LSTAT, "/www"), SSH_FXP_ATTRS},
                                {OnePath(SSH_FXP_STAT, "/www/none.html"), SSH_FX_NO_SUCH_FILE},
                                {OnePath(SSH_FXP_REALPATH, "."), SSH_FXP_NAME}},
                               {},
                               {},
                               {"STAT " + kPage, "LSTAT /www", "REALPATH /"}},
                      SftpCase{"WatchedFileMissingBeforeARequest",
                               {.watchFile = kPage},
                               {{OnePath(SSH_FXP_REMOVE, kPage), SSH_FX_OK},
                                {PosixRename(kTemp, kPage), SSH_FX_OK},
                                {OnePath(SSH_FXP_STAT, kPage), SSH_FXP_ATTRS}},
                               {{kPage, "IP=new\r\n"}},
                               {},
                               {"# missing before POSIX-RENAME " + kTemp + " " + kPage}},
                      SftpCase{"HandleClosedOrAbandoned",
                               {},
                               {{Open("/www/closed.html", kWriteNew), SSH_FXP_HANDLE},
                                {Write(0, "whole"), SSH_FX_OK},
                                {CloseHandle(), SSH_FX_OK},
                                {Open("/www/left.html", kWriteNew), SSH_FXP_HANDLE},
                                {Write(0, "part"), SSH_FX_OK}},
                               {{"/www/closed.html", "whole"}, {"/www/left.html", "part"}},
                               {},
                               {"CLOSE /www/closed.html", "# complete /www/closed.html", "# abandoned /www/left.html"}},
                      SftpCase{"WritesAfterARenameFollowTheFile",
                               {},
                               {{Open("/www/moving.html", kWriteNew), SSH_FXP_HANDLE},
                                {PosixRename("/www/moving.html", "/www/moved.html"), SSH_FX_OK},
                                {Write(0, "bytes"), SSH_FX_OK},
                                {CloseHandle(), SSH_FX_OK}},
                               {{"/www/moving.html", ""}, {"/www/moved.html", "bytes"}}}),
    [](const auto& row) { return std::string(row.param.name); });

// The names of every NAME reply to READDIR until its end.
std::vector<std::string> ListFolder(RawSftp& client, const std::string& folder, int& replies)
{
    std::vector<std::string> names;
    // Reset here so that the caller gets 0, not an old count, when the folder cannot be opened.
    replies = 0;
    if (client.Call(OnePath(SSH_FXP_OPENDIR, folder)(1, {})) != SSH_FXP_HANDLE)
        return names;
    // The bound stops a peer that never reports the end: ids 2 to 99 allow 98 replies, far more
    // than the tests need. Whatever is not a NAME reply ends the list, an error as well as the
    // normal end, so the caller has to compare the names to notice a listing cut short.
    for (std::uint32_t id = 2; id < 100; ++id) {
        if (client.Call(SftpRequest(SSH_FXP_READDIR, id).String(client.LastHandle()).Take()) != SSH_FXP_NAME)
            break;
        ++replies;
        const std::optional<SftpReply> reply = ParseSftpReply(client.Reply());
        // A reply that cannot be parsed adds no names but has been counted, so it shows up as
        // entries absent from the result.
        if (const auto entries = reply ? ParseSftpNames(reply->body) : std::nullopt)
            for (const SftpName& entry : *entries)
                names.push_back(entry.name);
    }
    return names;
}

// Lists a folder that fits in one reply and one that needs several, and checks that no entry is
// lost, repeated or taken from another folder.
TEST(SftpFilesListing, EveryEntryOnceInRepliesOfAHundredThenTheEnd)
{
    for (const int files : {1, 250}) {
        SshClientHome home;
        HostileSftpPeer peer(HostileSftpPeer::Files{});
        ASSERT_TRUE(peer.IsRunning());
        for (int i = 0; i < files; ++i)
            peer.PutFile("/www/f" + std::to_string(i), "x");
        // Makes "sub" appear as an entry of /www while "inner" must not, since a listing does not
        // descend. The file "/outside" likewise must stay out of it.
        peer.PutFile("/www/sub/inner", "y");
        peer.PutFile("/outside", "z");
        RawSftp client(peer);
        ASSERT_TRUE(client.Ok());
        int replies = 0;
        std::vector<std::string> names = ListFolder(client, "/www", replies);
        // Both lists are sorted as text ("f10" comes before "f2"), so the test does not depend on
        // the order in which the peer lists. Duplicates survive sorting and would still be
        // noticed.
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {".", "..", "sub"};
        for (int i = 0; i < files; ++i)
            expected.push_back("f" + std::to_string(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << files;
        // Counts the files plus ".", ".." and "sub", divided by 100 and rounded up: 1 file gives
        // 103 / 100 = 1 reply, 250 files give 352 / 100 = 3.
        EXPECT_EQ(replies, (files + 3 + 99) / 100) << files;
    }
}

// Reads the VERSION reply itself, because it is what clients go by when they choose between the
// two kinds of rename.
TEST(SftpFilesVersion, OffersPosixRenameOnlyWhereAsked)
{
    for (const bool offered : {true, false}) {
        SshClientHome home;
        HostileSftpPeer peer(HostileSftpPeer::Files{.posixRename = offered});
        ASSERT_TRUE(peer.IsRunning());
        RawSftp client(peer);
        ASSERT_TRUE(client.Ok());
        // Valid as long as no Call has been made, since the reply to INIT is then still the last
        // one.
        const std::optional<SftpReply> version = ParseSftpReply(client.Reply());
        ASSERT_TRUE(version);
        EXPECT_EQ(version->type, SSH_FXP_VERSION);
        // VERSION has no request id; the protocol version stands in its place, so the parsed id is
        // 3.
        EXPECT_EQ(version->id, 3u);
        const auto extensions = ParseSftpVersion(version->body);
        ASSERT_TRUE(extensions);
        const std::vector<std::pair<std::string, std::string>> expected =
            offered ? std::vector<std::pair<std::string, std::string>>{{"posix-rename@openssh.com", "1"}}
                    : std::vector<std::pair<std::string, std::string>>{};
        // Compares the whole list, so an extension offered beyond the expected one fails the test
        // too.
        EXPECT_EQ(*extensions, expected);
    }
}

TEST(SftpFilesStat, AttributesGiveSizeAndModeWithTheFileType)
{
    SshClientHome home;
    HostileSftpPeer peer(HostileSftpPeer::Files{});
    ASSERT_TRUE(peer.IsRunning());
    peer.PutFile(kPage, "IP=old\r\n", 0604);
    RawSftp client(peer);
    ASSERT_TRUE(client.Ok());
    // Size and mode with the file type in its upper bits: 0100604 is a regular file (0100000) with
    // 0604, and 040755 a folder (040000) with 0755. The page's size is the 8 bytes of
    // "IP=old\r\n".
    const std::pair<std::string, std::pair<std::uint64_t, std::uint32_t>> rows[] = {
        {kPage, {8, 0100604}},
        {"/www", {4096, 040755}},
        {"/", {4096, 040755}},
    };
    for (const auto& [path, expected] : rows) {
        // The id can be 1 each time because every answer is read before the next request goes out.
        ASSERT_EQ(client.Call(OnePath(SSH_FXP_STAT, path)(1, {})), SSH_FXP_ATTRS) << path;
        const std::optional<SftpReply> reply = ParseSftpReply(client.Reply());
        ASSERT_TRUE(reply);
        SftpReader reader(reply->body);
        const std::optional<SftpAttributes> attributes = reader.Attributes();
        ASSERT_TRUE(attributes) << path;
        EXPECT_EQ(attributes->size, expected.first) << path;
        EXPECT_EQ(attributes->permissions, expected.second) << path;
    }
}

// The files belong to the peer and not to a session: three clients in turn each add one byte to
// the same file.
TEST(SftpFilesSessions, FilesStayFromOneClientToTheNext)
{
    SshClientHome home;
    HostileSftpPeer peer(HostileSftpPeer::Files{});
    ASSERT_TRUE(peer.IsRunning());
    for (int i = 0; i < 3; ++i) {
        RawSftp client(peer);
        ASSERT_TRUE(client.Ok()) << i;
        // Without TRUNC the bytes of earlier rounds stay, and CREAT makes the file in the first
        // round. Client i writes its digit at offset i, so the content grows from "0" to "01" to
        // "012". The handle is left open when the client goes, and the bytes must be kept all the
        // same.
        ASSERT_EQ(client.Call(Open("/count", SSH_FXF_WRITE | SSH_FXF_CREAT)(1, {})), SSH_FXP_HANDLE);
        ASSERT_EQ(client.Call(Write(static_cast<std::uint64_t>(i), std::to_string(i))(2, client.LastHandle())),
                  SSH_FX_OK);
    }
    EXPECT_EQ(peer.File("/count"), "012");
}

} // namespace
