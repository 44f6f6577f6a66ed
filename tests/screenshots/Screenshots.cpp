// pelio_screenshots: renders the program's windows offscreen to PNG files for review.
//
//     pelio_screenshots <output folder>
//
// Each window is built as the program builds it (the settings dialog and the remote browser
// through their own classes, with sample values), shown on Qt's offscreen platform, and saved as
// <output folder>/<name>.png under a drawn caption bar. The per-user folders point into a
// temporary directory, so a window that loads settings never sees the real ones.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QThread>

#include "browser/FtpFileDlg.h"
#include "res/Templates.h"
#include "setting/SettingDlg.h"

#include "PelioConfig.h"
#include "app/AboutDlg.h"
#include "app/PelioApp.h"

namespace pelio {
namespace {

// Lets the window lay itself out and paint.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The window's client area and menu bar under a plain caption bar, as a frame would show them.
QImage Framed(QWidget& window)
{
    const QPixmap body = window.grab();
    const int border = 1;
    const int caption = 22;
    QImage image(body.width() + 2 * border, body.height() + caption + border, QImage::Format_RGB32);
    image.fill(QColor(0x3c, 0x5a, 0x8c));
    QPainter painter(&image);
    QFont font = window.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(8, 0, image.width() - 16, caption), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
    painter.drawPixmap(border, caption, body);
    return image;
}

// Builds the window of `dlg` without a modal run, lets `prepare` fill it, and saves it as `name`.
bool Render(CDialog& dlg, const QString& folder, const QString& name, const std::function<void()>& prepare = {})
{
    if (!dlg.Create())
        return false;
    if (prepare)
        prepare();
    dlg.show();
    Settle();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool saved = Framed(dlg).save(path);
    dlg.DestroyWindow();
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

Settings SampleSettings()
{
    Settings s;
    s.Password = "secret";
    s.Server = "ftp.example.net";
    s.User = "webuser";
    s.FtpFile = "/htdocs/ip.html";
    s.OnlineFile = "/home/user/pelio/online.html";
    s.OfflineFile = "/home/user/pelio/offline.html";
    s.Trace = "mail.example.net";
    s.Sleep = 600000;
    s.IsCreateWwwOpen = 1;
    return s;
}

// The main window as the program opens it, on a fresh store: the first lookup cycle has logged
// its lines (the mail server is not set, so the WAN lookup fails at once).
bool RenderMainWindow(const QString& folder)
{
    CPelioApp app;
    CPelioDlg& main = app.m_dlgMain;
    main.SetAnswerExitFromSettings(true);
    main.SetNetworkTimeLimit(std::chrono::milliseconds(2000));
    const bool saved = Render(main, folder, QStringLiteral("main-window"), [&main] {
        // Up to five seconds for the first cycle's lines, then a moment for the rest of them.
        auto* log = main.GetDlgItem<QListWidget>(IDC_LOG_LIST);
        for (int i = 0; i < 500 && log && log->count() == 0; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
    });
    main.EndWorkers(std::chrono::milliseconds(5000));
    return saved;
}

int RenderAll(const QString& folder)
{
    int failures = 0;
    auto count = [&failures](bool ok) { failures += ok ? 0 : 1; };

    // 103, the main window: through CPelioDlg, and its template as data.
    count(RenderMainWindow(folder));
    CDialog main(FindDialogTemplate(IDD_PELIO_DIALOG));
    count(Render(main, folder, QStringLiteral("103-main-template"), [&main] {
        main.SetDlgItemText(IDC_LAN_IP, "192.168.1.10");
        main.SetDlgItemText(IDC_WAN_IP, "203.0.113.7");
    }));

    // 129, the settings dialog: as usually set, and with only the addresses looked up.
    CSettingDlg setting;
    setting.FromSettings(SampleSettings());
    count(Render(setting, folder, QStringLiteral("129-setting")));
    Settings ipOnly = SampleSettings();
    ipOnly.IsIpGetOnly = 1;
    ipOnly.ExitAuto = 0;
    setting.FromSettings(ipOnly);
    count(Render(setting, folder, QStringLiteral("129-setting-ip-get-only")));

    // 130, the remote browser before it connects (the password field masked).
    CFtpFileDlg browser;
    browser.m_strServer = "ftp.example.net";
    browser.m_strUser = "webuser";
    browser.m_strPassword = "secret";
    count(Render(browser, folder, QStringLiteral("130-ftpfile")));

    // 141, the version dialog.
    CAboutDlg about;
    about.m_strVersion = "Pelio version " + VersionText(PELIO_VERSION_MAJOR, PELIO_VERSION_MINOR, PELIO_VERSION_PATCH);
    count(Render(about, folder, QStringLiteral("141-about")));
    return failures;
}

} // namespace
} // namespace pelio

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir home;
    const QByteArray root = home.path().toLocal8Bit();
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("HOME", root.constData(), 1);

    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    return pelio::RenderAll(folder) == 0 ? 0 : 1;
}
