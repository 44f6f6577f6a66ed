// CPelioApp: the application object. It holds the settings record, the run-time state and the
// main window, all touched only on the GUI thread.
//
// main() constructs it after the QApplication, calls InitInstance(), which runs the main window
// modally until it has closed (settings saved, tray icon gone), and then gives the workers their
// bounded time with m_dlgMain.EndWorkers(). The run-time state is never stored.
#pragma once

#include <cstdint>
#include <string>

#include "app/PelioDlg.h"
#include "core/Settings.h"
#include "core/VersionText.h"

namespace pelio {

// The application's name: the caption of every message box of the main window.
inline constexpr char kAppName[] = "Pelio";

class CPelioApp
{
public:
    CPelioApp();
    CPelioApp(const CPelioApp&) = delete;
    CPelioApp& operator=(const CPelioApp&) = delete;

    // Runs the main window modally; returns false whatever it returned, so the program ends.
    bool InitInstance();

    Settings settings;          // the fourteen settings, loaded and saved by the main window
    std::string WanIP;          // last WAN address taken over from the trace thread
    std::string LanIP;          // last LAN address taken over from the trace thread
    std::string Version;        // version text, set while the main window starts
    std::int32_t IsWwwOpen = 0; // 1 while the address counts as published
    std::int32_t IsExiting = 0; // 1 once the exit decision has told both workers to stop

    // Declared last: it reads and writes the fields above until it is destroyed.
    CPelioDlg m_dlgMain;
};

} // namespace pelio
