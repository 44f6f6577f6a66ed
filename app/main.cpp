// Program entry: the application object on Qt Widgets, on the offscreen platform when there is no
// display, with SIGINT, SIGTERM and SIGHUP closing the main window through its exit decision.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/PelioApp.h"
#include "app/SignalCloser.h"
#include "platform/dialog_template.h"
#include "platform/ui.h"
#include "res/resource.h"
#include "res/templates.h"

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

int main(int argc, char** argv)
{
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qtApp(argc, argv);
    // The window hides in the tray, and a message box closing must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // One Japanese font for the whole program: the main dialog's (a second one costs megabytes).
    if (const pelio::DialogTemplate* main = pelio::FindDialogTemplate(pelio::IDD_PELIO_DIALOG))
        QApplication::setFont(pelio::WithDialogFallback(QApplication::font(), main->fontFace));

    bool workersEnded = true;
    {
        pelio::CPelioApp app;
        app.m_dlgMain.SetAnswerExitFromSettings(pelio::IsOffscreenPlatform());
        {
            pelio::CSignalCloser closer([&app](int) { app.m_dlgMain.OnSignalClose(); });
            app.InitInstance();
        }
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
