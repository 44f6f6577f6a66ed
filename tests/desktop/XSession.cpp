/*
 * Builds a private X desktop out of child processes and learns about it by running command-line
 * tools and parsing the text they print. The constructor starts the server first, because the
 * display number it reports goes into m_env, and the window manager, the tray and the query tools
 * take their DISPLAY from there. A failed step records its reason in m_error and the later steps
 * are left out. Processes begun with Start() live in m_processes until the session is destroyed,
 * while those of Run() end before it returns.
 */
#include "tests/desktop/XSession.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <sstream>

namespace pelio::test {

namespace {

constexpr int kStartLimitMs = 60000;

// The full path of `program` (as found on PATH), which posix_spawn wants.
std::string ProgramPath(const QString& program)
{
    if (program.startsWith(QLatin1Char('/')))
        return program.toStdString();
    // The search uses the test process's own PATH, not the one in the session's environment; a
    // program that is not found gives an empty string.
    return QStandardPaths::findExecutable(program).toStdString();
}

std::vector<std::string> Entries(const QProcessEnvironment& env)
{
    std::vector<std::string> entries;
    for (const QString& entry : env.toStringList())
        entries.push_back(entry.toStdString());
    return entries;
}

std::vector<std::string> Command(const QString& program, const QStringList& args)
{
    std::vector<std::string> command{ProgramPath(program)};
    for (const QString& arg : args)
        command.push_back(arg.toStdString());
    return command;
}

// Ends `process`: SIGTERM, then SIGKILL after a while.
void End(ChildProcess& process)
{
    // Makes a second call harmless: a tray ended by StopTray() stays in m_processes and comes by
    // here again in the destructor.
    if (!process.IsRunning())
        return;
    process.Terminate();
    if (!process.WaitForFinished(10000)) {
        process.Kill();
        process.WaitForFinished(10000);
    }
}

} // namespace

void SleepMs(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

bool XSession::ServerInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

XSession::XSession(const QProcessEnvironment& base, bool withTray) : m_env(base)
{
    // With this variable left in, a toolkit that prefers Wayland could open its windows on the
    // developer's own desktop instead of this server.
    m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // no StatusNotifierItem host: XEmbed
    // The order matters: the window manager needs the DISPLAY that StartServer() sets, and the
    // short circuit keeps the message of the first step that failed.
    if (!StartServer() || !WaitForWindowManager() || (withTray && !StartTray()))
        return;
}

XSession::~XSession()
{
    // The server is the first entry, so going backwards ends its clients while they still have a
    // display to talk to.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it)
        End(**it);
}

ChildProcess& XSession::Start(const QString& program, const QStringList& args)
{
    auto process = std::make_unique<ChildProcess>(Command(program, args), Entries(m_env));
    process->Start();
    m_processes.push_back(std::move(process));
    // The reference outlives growth of the vector, since the vector holds pointers and not the
    // objects; m_tray relies on this.
    return *m_processes.back();
}

bool XSession::StartServer()
{
    // -displayfd: the server takes the first free display number and writes it to our pipe.
    auto server = std::make_unique<ChildProcess>(
        Command(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}),
        Entries(m_env));
    ChildProcess& xvfb = *server;
    // Stored before it is started, so that the destructor deals with it on the failure paths below
    // too.
    m_processes.push_back(std::move(server));
    if (!xvfb.Start()) {
        m_error = "Xvfb did not start";
        return false;
    }
    std::string out;
    // Output may come in pieces, so it is gathered until the newline: a lone "1" could be the
    // start of "12". A server that has exited ends the wait early, and the parsing below then
    // decides.
    WaitFor([&] {
        out += xvfb.ReadAvailableOutput();
        return out.find('\n') != std::string::npos || !xvfb.IsRunning();
    });
    bool ok = false;
    const int number = QString::fromStdString(out).trimmed().toInt(&ok);
    if (!ok) {
        m_error = "Xvfb gave no display number: " + out;
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    m_env.insert(QStringLiteral("DISPLAY"), m_display);
    return true;
}

bool XSession::WaitForWindowManager()
{
    // openbox announces itself on the root window once it manages the screen. One that has not
    // done so after a while (seen now and then on a loaded machine) is replaced, as trayer is.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ChildProcess& openbox = Start(QStringLiteral("openbox"), {"--sm-disable"});
        // The limit counts the 50 ms pauses, not the time the check takes: 20000 allows 400
        // pauses, and slow xprop runs come on top.
        const bool up = WaitFor(
            [&] {
                const auto out = Run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}, 10000);
                return out && out->find("window id") != std::string::npos;
            },
            20000);
        if (up)
            return true;
        openbox.Kill();
        // The old one must be gone before the next attempt, as an X screen accepts one window
        // manager at a time.
        openbox.WaitForFinished(10000);
    }
    m_error = "openbox did not take the screen on " + m_display.toStdString();
    return false;
}

bool XSession::StartTray()
{
    // trayer owns the tray selection before it maps its panel. Now and then a trayer started
    // right after the window manager never maps it: such a one is replaced.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ChildProcess& trayer = Start(QStringLiteral("trayer"),
                                     {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                      "--heighttype", "pixel", "--height", "24", "--SetDockType", "true"});
        if (WaitFor([&] { return !VisibleWindows(QStringLiteral("^trayer$"), "--class").empty(); }, 15000)) {
            // Set on success alone, so StopTray() does nothing after a failed start.
            m_tray = &trayer;
            return true;
        }
        trayer.Kill();
        trayer.WaitForFinished(10000);
    }
    const auto tree = Run(QStringLiteral("xwininfo"), {"-root", "-tree"}, 10000);
    m_error = "trayer did not show its panel on " + m_display.toStdString() + "\n" + tree.value_or("");
    return false;
}

void XSession::StopTray()
{
    if (!m_tray)
        return;
    End(*m_tray);
    m_tray = nullptr;
    // The process has ended by now, but the X server removes its windows on its own time, so wait
    // until the panel is really off the screen.
    WaitFor([&] { return VisibleWindows(QStringLiteral("^trayer$"), "--class").empty(); }, 15000);
}

std::optional<std::string> XSession::Run(const QString& program, const QStringList& args, int timeoutMs) const
{
    ChildProcess process(Command(program, args), Entries(m_env));
    if (!process.Start())
        return std::nullopt;
    // This process is not in m_processes, so a hung one has to be killed here.
    if (!process.WaitForFinished(timeoutMs) || !process.ExitedNormally()) {
        process.Kill();
        process.WaitForFinished(5000);
        return std::nullopt;
    }
    const std::string out = process.Output();
    // A non-zero exit still counts as an answer if something was printed. With exit code 0, empty
    // output is a success too, which Capture() depends on.
    if (process.ExitCode() != 0)
        return out.empty() ? std::nullopt : std::optional<std::string>(out);
    return out;
}

std::vector<unsigned long> XSession::VisibleWindows(const QString& name, const QString& what) const
{
    std::vector<unsigned long> windows;
    const auto out = Run(QStringLiteral("xdotool"), {"search", "--onlyvisible", what, name}, 10000);
    // A failed search and one without matches look the same to the caller: an empty list.
    if (!out)
        return windows;
    std::istringstream lines(*out);
    for (unsigned long id = 0; lines >> id;)
        windows.push_back(id);
    return windows;
}

bool XSession::IsViewable(unsigned long window) const
{
    const auto out = Run(QStringLiteral("xwininfo"), {"-id", QString::number(window)}, 10000);
    // X reports IsViewable when the window and its ancestors are mapped, so a mapped window inside
    // a hidden parent gives false.
    return out && out->find("Map State: IsViewable") != std::string::npos;
}

std::optional<QRect> XSession::Geometry(unsigned long window) const
{
    const auto out = Run(QStringLiteral("xwininfo"), {"-id", QString::number(window)}, 10000);
    if (!out)
        return std::nullopt;
    const QString text = QString::fromStdString(*out);
    // Reads the number after a label, for example 24 from "Width: 24". Negative positions are
    // accepted; a missing label gives -1.
    const auto number = [&](const char* label) {
        const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral(":\\s*(-?\\d+)"));
        const QRegularExpressionMatch m = re.match(text);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

std::vector<QRect> XSession::TrayIcons(const QString& className) const
{
    // In the window tree, the icons are the descendants of trayer's panel window.
    std::vector<QRect> icons;
    const auto out = Run(QStringLiteral("xwininfo"), {"-root", "-tree"}, 10000);
    if (!out)
        return icons;
    // A line ends in size, position in the parent, then position on the screen: "24x24+2+0
    // +1162+0" becomes QRect(1162, 0, 24, 24).
    const QRegularExpression geometry(
        QStringLiteral("(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
    // Matches the first of the two class strings, so "app" finds ("app" "App"); the parenthesis
    // keeps window titles from matching.
    const QString classText = QStringLiteral("(\"%1\" \"").arg(className);
    std::istringstream lines(*out);
    int panelIndent = -1;
    for (std::string raw; std::getline(lines, raw);) {
        const QString line = QString::fromStdString(raw);
        const int indent = static_cast<int>(line.indexOf(QRegularExpression(QStringLiteral("\\S"))));
        if (line.contains(QStringLiteral("(\"panel\" \"trayer\")"))) {
            panelIndent = indent;
            continue;
        }
        if (panelIndent < 0)
            continue;
        // Indentation shows the nesting: with the panel at column 5, lines further in belong to
        // it, and the next line at 5 or less closes it.
        if (indent <= panelIndent) {
            panelIndent = -1;
            continue;
        }
        const QRegularExpressionMatch m = geometry.match(line);
        if (line.contains(classText) && m.hasMatch())
            icons.emplace_back(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                               m.captured(2).toInt());
    }
    return icons;
}

bool XSession::Capture(unsigned long window, const QString& pngPath) const
{
    const QString id = window ? QString::number(window) : QStringLiteral("root");
    return Run(QStringLiteral("import"), {"-window", id, pngPath}, 60000).has_value();
}

} // namespace pelio::test
