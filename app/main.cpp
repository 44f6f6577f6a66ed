// Program entry: the command line first (help, version, `config` and the requests to the copy that
// runs need no window), then one copy per user and store, then the application object on Qt
// Widgets, on the offscreen platform when there is no display, with SIGINT, SIGTERM and SIGHUP
// closing the main window through its exit decision (caught from the first line on), no core
// dumps, the log and Qt's own messages on standard error through one writer that never blocks,
// and the service manager told when it runs, how it stands and when it ends.
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "PelioConfig.h"
#include "app/CommandLine.h"
#include "app/ConfigCommand.h"
#include "app/CoreDumps.h"
#include "app/PelioApp.h"
#include "app/ProgramFont.h"
#include "app/QtJapanese.h"
#include "app/RemoteCommand.h"
#include "app/ServiceNotifier.h"
#include "app/SignalCloser.h"
#include "app/SingleInstance.h"
#include "app/StderrLog.h"
#include "platform/ui/Ui.h"

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Standard input, output and error that were closed are opened on /dev/null, so that no file the
// program opens later gets one of their numbers (and the log lines meant for standard error).
void KeepStandardFilesOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// Help, version, a usage error and `config`: the status to end with; nothing for the resident run.
std::optional<int> RunCommand(const pelio::CommandLine& line)
{
    using Action = pelio::CommandLine::Action;
    switch (line.action) {
    case Action::Run:
        return std::nullopt;
    case Action::Help:
        std::fputs(pelio::UsageText().c_str(), stdout);
        return 0;
    case Action::Version:
        std::printf("Pelio %s\n",
                    pelio::VersionText(PELIO_VERSION_MAJOR, PELIO_VERSION_MINOR, PELIO_VERSION_PATCH).c_str());
        return 0;
    case Action::Error:
        std::fprintf(stderr, "pelio: %s\n", line.error.c_str());
        std::fputs(pelio::UsageText().c_str(), stderr);
        return pelio::kUsageStatus;
    case Action::ConfigShow:
    case Action::ConfigGet:
    case Action::ConfigSet:
        return pelio::RunConfigCommand(line, STDIN_FILENO, stdout, stderr);
    case Action::Publish:
    case Action::Unpublish:
    case Action::Status:
        return pelio::RunRemoteCommand(line, stdout, stderr);
    }
    return std::nullopt;
}

// The answer of the copy that runs to a request of another process (app/RemoteCommand.h).
std::string Answer(pelio::CPelioDlg& window, pelio::InstanceRequest request)
{
    using pelio::InstanceRequest;
    if (!window.HasWindow())
        return {};
    switch (request) {
    case InstanceRequest::Show:
        if (pelio::IsOffscreenPlatform())
            return std::string(pelio::kNoWindowAnswer);
        window.OnView();
        return std::string(pelio::kShownAnswer);
    case InstanceRequest::Reload:
        window.ReloadSettings();
        return std::string(pelio::kTakenAnswer);
    case InstanceRequest::Publish:
    case InstanceRequest::Unpublish:
        if (window.App().IsExiting)
            return std::string(pelio::kEndingAnswer);
        if (request == InstanceRequest::Publish)
            window.OnWwwOpen();
        else
            window.OnWwwClose();
        return std::string(pelio::kTakenAnswer);
    case InstanceRequest::Status:
        return pelio::StatusAnswer(window.CurrentStatus());
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    KeepStandardFilesOpen();
    // First of all: a signal from here on closes the program in order, once its window runs.
    std::optional<pelio::SignalCloser> closer(std::in_place);
    pelio::DisableCoreDumps(); // the clear password must never land in a core file

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const pelio::CommandLine line = pelio::ParseCommandLine(args);
    if (line.action != pelio::CommandLine::Action::Run) {
        closer.reset(); // no window to close: a signal ends the command as usual
        return *RunCommand(line);
    }

    pelio::ServiceNotifier service;
    pelio::SingleInstance instance;
    if (instance.TakeLock() == pelio::SingleInstance::Claim::Running) {
        pelio::HandOverToRunningCopy(argc, argv, stderr);
        // Under a service manager a hand-over is a start that went well, not one to repeat.
        service.Ready();
        return 0;
    }

    // Before Qt starts, so that none of its messages is written straight to a standard error that
    // may be full.
    pelio::StderrLog stderrLog;
    stderrLog.TakeQtMessages();
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qtApp(argc, argv);
    // The window hides in the tray, and a message box closing must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const pelio::QtJapanese standardTexts;
    pelio::UseProgramFont();

    bool workersEnded = true;
    {
        pelio::CPelioApp app;
        pelio::CPelioDlg& window = app.m_dlgMain;
        window.SetAnswerExitFromSettings(pelio::IsOffscreenPlatform());
        window.SetStartInTray(line.tray);
        window.SetLogEcho(
            [&stderrLog](std::string_view text, std::string_view shown) { stderrLog.Write(text, shown); });
        window.SetExitBegins([&service] { service.Stopping(); });
        if (service.IsActive()) // the status line is made only for a service manager that reads it
            window.SetStatusChanged([&service](const pelio::StatusReport& status) { service.Status(status.line); });
        closer->Listen([&window](int) { window.OnSignalClose(); });
        instance.Listen([&window](pelio::InstanceRequest request) { return Answer(window, request); });
        QTimer::singleShot(0, &qtApp, [&service] { service.Ready(); }); // the window's modal run has begun
        app.InitInstance();
        instance.StopListening();
        service.Stopping();
        closer.reset();
        // The window is gone, so no worker can be waiting for it any more.
        workersEnded = window.EndWorkers();
        if (!workersEnded) {
            // A worker is still blocked in a network call past its time-out: end without running
            // the destructors it might still be using.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}
