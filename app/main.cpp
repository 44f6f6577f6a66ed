// Program entry: the application object on Qt Widgets, on the offscreen platform when there is no
// display, with SIGINT, SIGTERM and SIGHUP closing the main window through its exit decision
// (caught from the first line on) and no core dumps.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/CoreDumps.h"
#include "app/PelioApp.h"
#include "app/ProgramFont.h"
#include "app/QtJapanese.h"
#include "app/SignalCloser.h"
#include "platform/ui/Ui.h"

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

int main(int argc, char** argv)
{
    // First of all: a signal from here on closes the program in order, once its window runs.
    std::optional<pelio::CSignalCloser> closer(std::in_place);
    pelio::DisableCoreDumps(); // the clear password must never land in a core file

    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qtApp(argc, argv);
    // The window hides in the tray, and a message box closing must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const pelio::CQtJapanese standardTexts;
    pelio::UseProgramFont();

    bool workersEnded = true;
    {
        pelio::CPelioApp app;
        app.m_dlgMain.SetAnswerExitFromSettings(pelio::IsOffscreenPlatform());
        closer->Listen([&app](int) { app.m_dlgMain.OnSignalClose(); });
        app.InitInstance();
        closer.reset();
        // The window is gone, so no worker can be waiting for it any more.
        workersEnded = app.m_dlgMain.EndWorkers();
        if (!workersEnded) {
            // A worker is still blocked in a network call past its time-out: end without running
            // the destructors it might still be using.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}
