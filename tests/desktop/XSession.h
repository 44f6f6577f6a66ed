// XSession: a real X desktop of a test's own: Xvfb on a display number it picks itself
// (-displayfd, so tests run side by side), the openbox window manager and the trayer tray host
// (an XEmbed notification area), with small helpers around xdotool, xwininfo and ImageMagick.
//
// Contract: construct, then check Error(): empty when the server, the window manager and the tray
// (unless told to start without one) are all up. Every child gets DISPLAY of this server and the
// environment given, and is started with posix_spawn (tests/support/ChildProcess.h), as every
// fixture's is. The destructor ends every process it started, in reverse order. One thread; the
// calls block with time-outs.
#pragma once

#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace pelio::test {

class XSession
{
public:
    explicit XSession(const QProcessEnvironment& base, bool withTray = true);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // True when the Xvfb program exists at all (else the desktop tests cannot run here).
    static bool ServerInstalled();

    const std::string& Error() const { return m_error; }
    QString Display() const { return m_display; }
    QProcessEnvironment Environment() const { return m_env; }
    // Adds a variable to what every later child gets (e.g. a private D-Bus session bus).
    void Insert(const QString& name, const QString& value) { m_env.insert(name, value); }

    // The tray host, started later (a panel that comes after the program) or again after
    // StopTray() (a panel that restarts); true once its panel shows.
    bool StartTray();
    void StopTray();

    // Starts `program` in the session; it is ended with the session unless ended before.
    ChildProcess& Start(const QString& program, const QStringList& args);
    // Runs a short command in the session and returns its standard output (nullopt on failure).
    std::optional<std::string> Run(const QString& program, const QStringList& args, int timeoutMs = 60000) const;

    // Visible windows whose WM_NAME matches the regular expression `name` (xdotool's search).
    std::vector<unsigned long> VisibleWindows(const QString& name, const QString& what = "--name") const;
    bool IsViewable(unsigned long window) const;
    std::optional<QRect> Geometry(unsigned long window) const; // on the screen
    // The tray host's embedded icon windows of program class `className`, on the screen.
    std::vector<QRect> TrayIcons(const QString& className) const;
    // Writes a PNG of `window` (the whole screen for 0) as the X server shows it.
    bool Capture(unsigned long window, const QString& pngPath) const;

    // Waits until `done` holds, polling; generous for loaded machines and sanitizer builds.
    template <class Predicate> static bool WaitFor(Predicate done, int ms = 60000);

private:
    bool StartServer();
    bool WaitForWindowManager();

    QProcessEnvironment m_env;
    QString m_display;
    std::string m_error;
    std::vector<std::unique_ptr<ChildProcess>> m_processes;
    ChildProcess* m_tray = nullptr;
};

void SleepMs(int ms);

template <class Predicate> bool XSession::WaitFor(Predicate done, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (done())
            return true;
        SleepMs(50);
    }
    return done();
}

} // namespace pelio::test
