// The program itself, started as a user's session would start it but without a display: it
// chooses the offscreen platform, publishes with the stored settings, and a signal closes it
// through the exit decision, which nobody can answer there, so ExitOpen does.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtGlobal>

#include <filesystem>

#include "tests/app/AppHarness.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileFtpPeer.h"
#include "tests/support/ProcessMaps.h"

using namespace pelio;
using namespace pelio::test;

namespace {

// The program as a session starts it, without a display, in the given home (with `extra` added to
// its environment); its standard error goes to the test's.
ChildProcess Program(const FreshHome& home, std::vector<std::pair<std::string, std::string>> extra = {})
{
    extra.insert(extra.end(),
                 {{"XDG_CONFIG_HOME", home.ConfigHome()}, {"XDG_DATA_HOME", home.DataHome()}, {"HOME", home.Root()}});
    return ChildProcess({PELIO_EXECUTABLE},
                        ChildProcess::CurrentEnvironment(extra, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}));
}

// The "Max core file size" line of a process's limits, such as "0 0" or "unlimited unlimited".
std::string CoreLimitOf(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream fields(line.substr(std::strlen("Max core file size")));
            std::string soft, hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return {};
}

TEST(ProgramTest, ASignalRightAfterTheStartClosesInOrderAndNoCoreDumpIsAllowed)
{
    FreshHome home;
    Settings s;
    s.Server = "ftp.example:2121";
    s.Password = "secret";
    s.Trace = "127.0.0.1:1"; // nothing answers there: no third party is asked
    LoadSaveSettings(s, true);

    ChildProcess program = Program(home);
    ASSERT_TRUE(program.Start());
    // Core dumps go off on main()'s first lines, once the signals are caught: signal at once.
    std::string limit;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        limit = CoreLimitOf(program.Pid());
        if (limit == "0 0" || !program.IsRunning())
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(limit, "0 0");
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForFinished(120000));
    EXPECT_TRUE(program.ExitedNormally());
    EXPECT_EQ(program.ExitCode(), 0);
    Settings saved;
    LoadSaveSettings(saved, false);
    EXPECT_EQ(saved, s);
}

// A FIFO as template is refused at once: the program never waits for a writer, and a signal
// still ends it in order, the settings saved.
TEST(ProgramTest, AFifoAsTemplateLeavesTheProgramFreeToEndOnASignal)
{
    Site site;
    FreshHome home;
    Settings s = site.MakeSettings();
    s.OnlineFile = site.m_dir.path().toStdString() + "/fifo.html";
    ASSERT_EQ(::mkfifo(s.OnlineFile.c_str(), 0600), 0);
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1; // keep: nothing to withdraw at the end
    LoadSaveSettings(s, true);

    ChildProcess program = Program(home);
    ASSERT_TRUE(program.Start());
    // The WAN report publishes, which reads the template; give it a moment to do so.
    ASSERT_TRUE(site.peer.WaitForClosedConnections(1, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    program.Signal(SIGTERM);
    const bool ended = program.WaitForFinished(30000);
    if (!ended) {
        const int fd = ::open(s.OnlineFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // let it go
        if (fd >= 0)
            ::close(fd);
        program.WaitForFinished(30000);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(program.ExitedNormally());
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_EQ(site.server.CommandLog(), "");
    Settings saved;
    LoadSaveSettings(saved, false);
    EXPECT_EQ(saved, s);
}

TEST(ProgramTest, PublishesWithoutADisplayAndWithdrawsOnASignal)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Site site;
        FreshHome home;
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 1;
        s.ExitAuto = 0; // would ask; offscreen, ExitOpen 0 answers Yes
        LoadSaveSettings(s, true);

        ChildProcess program = Program(home);
        ASSERT_TRUE(program.Start());

        ASSERT_TRUE(PumpUntil([&] { return site.Remote() == "IP=203.0.113.7\r\n\r\n"; }));
        // Running, the program carries neither the store's libraries (loaded for the load at the
        // start and the save at the end only) nor TLS nor SSH (no server asked for them).
        EXPECT_EQ(
            MappedAmong({"libsqlite3", "libsodium", "libpelio_store", "libssl", "libcrypto", "libssh", "libpelio_ssh"},
                        std::to_string(program.Pid())),
            "");
        program.Signal(signal);
        ASSERT_TRUE(program.WaitForFinished(120000));
        EXPECT_TRUE(program.ExitedNormally());
        EXPECT_EQ(program.ExitCode(), 0);
        EXPECT_EQ(site.Remote(), "offline\r\n");
        EXPECT_EQ(site.Uploads(), 2);

        Settings saved;
        LoadSaveSettings(saved, false);
        EXPECT_EQ(saved, s); // the window's end saved them, the password included
    }
}

// A mail server that accepts and never answers holds no exit: with nothing to withdraw, the
// program ends soon after SIGTERM, not after the 30 s of the silent server's receive.
TEST(ProgramTest, EndsPromptlyOnASignalWhileTheMailServerIsSilent)
{
    SmtpPeer silent({});
    Site site;
    FreshHome home;
    Settings s = site.MakeSettings();
    s.Trace = silent.Trace();
    LoadSaveSettings(s, true);

    ChildProcess program = Program(home);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(PumpUntil([&] { return silent.Connections() == 1; }));
    const auto signalled = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForFinished(120000));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(15));
    EXPECT_EQ(program.ExitCode(), 0);
}

// An FTP server that accepts and never answers holds no exit either: with the address kept, the
// publish in flight has its few seconds of grace and is then aborted, well before its 30 s.
TEST(ProgramTest, EndsPromptlyOnASignalWhileTheFtpServerIsSilent)
{
    HostileFtpPeer silent(HostileFtpPeer::Mode::Silent);
    ASSERT_TRUE(silent.IsListening());
    Site site;
    FreshHome home;
    Settings s = site.MakeSettings();
    s.Server = silent.ServerText();
    s.IsCreateWwwOpen = 1; // publish at the start
    s.ExitOpen = 1;        // keep: nothing to withdraw
    LoadSaveSettings(s, true);

    ChildProcess program = Program(home);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(PumpUntil([&] { return silent.Connections() >= 1; })); // the publish waits for a greeting
    const auto signalled = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitForFinished(120000));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10)); // 5 s of grace
    EXPECT_EQ(program.ExitCode(), 0);
}

// The program's run path names no current folder (no empty or relative entry): a library of the
// same name planted in the folder it starts from is never what it loads.
TEST(ProgramTest, ALibraryInTheCurrentFolderIsNeverLoaded)
{
    Dl_info qt{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&qVersion), &qt), 0);
    const std::string qtCore = qt.dli_fname;
    const std::string planted = std::filesystem::path(qtCore).filename().string();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::filesystem::create_symlink(qtCore, dir.path().toStdString() + "/" + planted);

    // The dynamic linker lists what it would load, as ldd does.
    ChildProcess program({PELIO_EXECUTABLE},
                         ChildProcess::CurrentEnvironment({{"LD_TRACE_LOADED_OBJECTS", "1"}}, {"LD_LIBRARY_PATH"}));
    program.SetWorkingFolder(dir.path().toStdString());
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForFinished(60000));
    const std::string listing = program.Output();
    // "\tname => /path (0x...)" for a library found in a folder; a bare "\tname (0x...)" for one
    // found in the current folder through an empty entry.
    std::istringstream lines(listing);
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(planted) == std::string::npos)
            continue;
        ++found;
        const std::size_t arrow = line.find(" => /");
        EXPECT_NE(arrow, std::string::npos) << line;
        if (arrow != std::string::npos) {
            EXPECT_FALSE(line.substr(arrow + 4).starts_with(dir.path().toStdString())) << line;
        }
    }
    EXPECT_EQ(found, 1) << listing;
}

// A module cut short (a damaged copy, found first through LD_LIBRARY_PATH) is a failure of the
// load and the save, or of the TLS connection: the program goes on and ends in order on a signal,
// never by SIGBUS inside the dynamic linker.
TEST(ProgramTest, ADamagedModuleIsAFailureNotASignal)
{
    for (const char* module : {PELIO_STORE_MODULE_FILE, PELIO_TLS_MODULE_FILE}) {
        SCOPED_TRACE(module);
        SmtpPeer silent({}); // a listener for the HTTPS lookup, whose TLS then fails at once
        FreshHome home;
        Settings s;
        s.Trace = "https://" + silent.Trace() + "/ip";
        s.ExitOpen = 1;
        LoadSaveSettings(s, true);

        QTemporaryDir modules;
        ASSERT_TRUE(modules.isValid());
        const std::string name = std::filesystem::path(module).filename().string();
        {
            std::ifstream in(module, std::ios::binary);
            std::string bytes(12 * 1024, '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            std::ofstream(modules.path().toStdString() + "/" + name, std::ios::binary) << bytes;
        }
        ChildProcess program = Program(home, {{"LD_LIBRARY_PATH", modules.path().toStdString()}});
        ASSERT_TRUE(program.Start());
        if (name.find("tls") != std::string::npos) // the lookup connected, and its TLS failed
            ASSERT_TRUE(silent.WaitForClosedConnections(1, std::chrono::seconds(60)));
        else
            std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(program.IsRunning());
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitForFinished(120000));
        EXPECT_TRUE(program.ExitedNormally());
        EXPECT_EQ(program.ExitCode(), 0);
    }
}

} // namespace
