// The application on the offscreen platform for tests: a fresh per-user home with a stored
// settings record, scripted answers for message boxes and file dialogs, and the real main window
// built with Create() (as DoModal() builds it) so a test can drive it step by step.
//
//   AppHarness h(settings);           // stores `settings`, as a user would have left them
//   h.Start();                        // OnInitDialog: workers started, first lookup asked for
//   ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
//   EXPECT_TRUE(h.Close());           // IDOK through the exit decision, then the window's end
#pragma once

#include <QAbstractItemModel>
#include <QAction>
#include <QCoreApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/LogRows.h"
#include "app/PelioApp.h"
#include "app/SettingsStore.h"
#include "res/resource.h"
#include "tests/support/FreshHome.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/UiAnswers.h"

namespace pelio::test {

// Lines the tests look for.
inline const std::string kWanChanged = "Msg: WAN IPアドレスに変更がありました。";
inline const std::string kLanChanged = "Msg: LAN IPアドレスに変更がありました。";
inline const std::string kUpdateEnded = "Msg: 更新作業が終了しました。";
inline const std::string kWanOk = "Msg: WANのIPアドレスを収得しました。";
inline const std::string kLanOk = "Msg: LANのIPアドレスを収得しました。";
inline const std::string kWanConnecting = "Msg: WANのメールサーバに接続中。";
inline const std::string kUploadStarts = "Msg: アップロードします。";
inline const std::string kNoMailServer = "Err: メールサーバーが指定されていません。";
inline const std::string kOpenFailed = "Err:ファイルを開くのに失敗しました。:";
inline const std::string kExitQuestion = "現在の設定は公開状態になっていますが\n設定を非公開状態にしますか";
inline const std::string kWithdrawFailed = "非公開設定にできませんでした。";
inline const std::string kLogExportFailed = "ログファイルを作成するのに失敗しました。";
inline const std::string kSettingsNotRead = "Err: 設定を読み込めませんでした。終了時には変更した設定だけを保存します。";
inline const std::string kPasswordNotRead =
    "Err: 保存されたパスワードを読み込めませんでした。新しいパスワードを設定するまでそのまま残します。";

// The message of a log line: the line without its "YYYY-MM-DD HH:MM:SS " stamp.
inline std::string MessageOf(const std::string& line)
{
    const bool stamped = line.size() >= 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' &&
                         line[16] == ':' && line[19] == ' ';
    return stamped ? line.substr(20) : line;
}

inline int CountOf(const std::string& haystack, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// A web site to publish to: a real FTP server with the folder "www", a mail server that echoes
// `wanAddress`, and a local template "IP=#####" with its offline page. Declare it before the
// harness, so that it outlives the window.
class Site
{
public:
    explicit Site(const std::string& wanAddress = "203.0.113.7", FtpServer::Options options = {})
        : server(std::move(options)), peer(SmtpPeer::Greeting("250 mail.example Hello [" + wanAddress + "]\r\n"))
    {
        server.MakeDir("www");
        WriteFileBytes(OnlinePath(), "IP=#####\n");
        WriteFileBytes(OfflinePath(), "offline\r\n");
    }

    std::string OnlinePath() const { return m_dir.path().toStdString() + "/web/ip.html"; }
    std::string OfflinePath() const { return m_dir.path().toStdString() + "/web/offline.html"; }
    static constexpr const char* kRemote = "www/ip.html";

    Settings MakeSettings() const
    {
        Settings s;
        s.Server = server.ServerText();
        s.User = server.User();
        s.Password = server.Password();
        s.FtpFile = std::string("/") + kRemote;
        s.OnlineFile = OnlinePath();
        s.OfflineFile = OfflinePath();
        s.Trace = peer.Trace();
        return s;
    }

    std::string Remote() const { return server.ReadFile(kRemote); }
    int Uploads() const { return CountOf(server.CommandLog(), "STOR "); }

    QTemporaryDir m_dir;
    FtpServer server;
    SmtpPeer peer;
};

class AppHarness
{
public:
    explicit AppHarness(const Settings& stored = Settings(), bool store = true)
    {
        if (store) {
            Settings copy = stored;
            LoadSaveSettings(copy, true);
        }
    }

    ~AppHarness()
    {
        if (!m_app)
            return;
        if (Dlg().HasWindow()) {
            ui.PushAnswer(IDNO); // a test that ends early keeps its address and leaves at once
            Dlg().DestroyWindow();
        }
        Dlg().EndWorkers(endWait);
    }

    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    // Builds the window as DoModal() does (OnInitDialog runs) and shows it.
    void Start(std::chrono::milliseconds networkLimit = std::chrono::milliseconds(20000))
    {
        m_app = std::make_unique<CPelioApp>();
        Dlg().SetNetworkTimeLimit(networkLimit);
        Dlg().Create();
        Dlg().show();
    }

    // Runs the window as the program does, DoModal(), with `script` started in its loop; the
    // script must end the dialog. Returns DoModal()'s result, after the window is destroyed.
    int RunModal(std::function<void()> script,
                 std::chrono::milliseconds networkLimit = std::chrono::milliseconds(20000))
    {
        m_app = std::make_unique<CPelioApp>();
        Dlg().SetNetworkTimeLimit(networkLimit);
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(script));
        return Dlg().DoModal();
    }

    CPelioApp& App() { return *m_app; }
    CPelioDlg& Dlg() { return m_app->m_dlgMain; }
    QListWidget* Log() { return Dlg().GetDlgItem<QListWidget>(IDC_LOG_LIST); }
    bool PublishEnabled() { return Dlg().GetMenuCommand(IDM_WWW_OPEN)->isEnabled(); }

    // The log's lines as stored (original bytes), top (newest) first, and their messages.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (int i = 0; i < Log()->count(); ++i)
            lines.push_back(LogRowLine(*Log()->item(i)));
        return lines;
    }
    // The texts the log's rows show.
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        for (int i = 0; i < Log()->count(); ++i)
            rows.push_back(ToUtf8(Log()->item(i)->text()));
        return rows;
    }
    std::vector<std::string> Messages()
    {
        std::vector<std::string> messages;
        for (const std::string& line : Lines())
            messages.push_back(MessageOf(line));
        return messages;
    }
    int Count(const std::string& message)
    {
        const std::vector<std::string> messages = Messages();
        return static_cast<int>(std::count(messages.begin(), messages.end(), message));
    }
    bool WaitForLog(const std::string& message, int count = 1)
    {
        return PumpUntil([&] { return Count(message) >= count; });
    }

    // Closes as "終了(&X)" does (or with `command`); true when the dialog ended, in which case the
    // window is destroyed as DoModal() would destroy it.
    bool Close(int command = IDOK)
    {
        Dlg().SendCommand(command);
        return FinishIfEnded();
    }
    bool FinishIfEnded()
    {
        if (Dlg().result() == 0)
            return false;
        Dlg().DestroyWindow();
        return true;
    }

    // Records, for each line added to the log, its message and whether the publishing commands
    // were enabled at that moment.
    struct Observed
    {
        std::string message;
        bool publishEnabled;
    };
    void ObserveLog()
    {
        QObject::connect(Log()->model(), &QAbstractItemModel::rowsInserted, Log(), [this] {
            observed.push_back({MessageOf(ToUtf8(Log()->item(0)->text())), PublishEnabled()});
        });
    }
    std::vector<Observed> observed;

    FreshHome home;
    UiAnswers ui;
    std::chrono::milliseconds endWait{120000}; // how long the end waits for the workers

private:
    std::unique_ptr<CPelioApp> m_app;
};

} // namespace pelio::test
