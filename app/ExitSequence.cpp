#include "app/ExitSequence.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/PelioApp.h"
#include "app/Withdrawal.h"
#include "platform/store/LocalFile.h"
#include "platform/ui/Ui.h"

namespace pelio {

namespace {

// "The current state is published; make it unpublished?"
const std::string kExitQuestion = "現在の設定は公開状態になっていますが\n設定を非公開状態にしますか";
const std::string kWithdrawFailed = "非公開設定にできませんでした。";

// How often the withdrawal at exit looks whether the network work it waits for has ended.
constexpr std::chrono::milliseconds kWithdrawalPoll{10};
// What the withdrawal gives the publishing worker beyond one network time-out to end its request.
constexpr std::chrono::milliseconds kWorkerStopMargin{5000};

ExitAnswer ToExitAnswer(int boxResult)
{
    switch (boxResult) {
    case IDYES:
        return ExitAnswer::Yes;
    case IDNO:
        return ExitAnswer::No;
    case IDCANCEL:
        return ExitAnswer::Cancel;
    default:
        return ExitAnswer::Failed;
    }
}

// The wait cursor for the life of the object.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Runs the window's events but the user's input until `done` holds or `limit` has passed, so
// the window keeps drawing itself and the workers' messages are handled.
void WaitWhileDrawn(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    if (done())
        return;
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kWithdrawalPoll);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || (limit && std::chrono::steady_clock::now() >= deadline))
            loop.quit();
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Sets a flag for the life of the object.
class FlagScope
{
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

ExitSequence::ExitSequence(QWidget* window, ExitSteps steps) : m_window(window), m_steps(std::move(steps)) {}

bool ExitSequence::Run(const ExitFacts& facts, UINT type, bool unattended)
{
    ExitStep step = DecideExit(facts);
    if (step == ExitStep::Close)
        return true;
    FlagScope running(m_running);
    m_unattended = unattended;
    if (step == ExitStep::Ask)
        step = DecideExit(facts, ToExitAnswer(MessageBox(m_window, kExitQuestion, kAppName, type)));
    switch (step) {
    case ExitStep::Withdraw:
        m_steps.stopWorkers();
        m_steps.withdraw();
        return true;
    case ExitStep::Keep:
        m_steps.stopWorkers();
        return true;
    case ExitStep::Cancel:
        m_steps.stayOpen();
        return false;
    case ExitStep::Ask:
    case ExitStep::Close:
        break;
    }
    return true; // the box failed
}

bool ExitSequence::Withdraw(CFtpThread& ftp, const Settings& settings, std::chrono::milliseconds limit,
                            const std::string& address)
{
    bool withdrawn = false;
    {
        BusyCursor busy;
        // Nothing published before may land after the offline page: what waits in the worker's
        // queue is dropped, and the request it runs is aborted at once (its sockets shut down),
        // so the withdrawal's own connection follows without waiting on a silent server.
        ftp.DropQueued();
        ftp.Abort();
        WaitWhileDrawn([&ftp] { return ftp.WaitForExit(std::chrono::milliseconds(0)); }, limit + kWorkerStopMargin);

        // The network work runs beside the window's thread, which meanwhile only draws the window.
        struct Outcome
        {
            std::atomic<bool> done = false;
            bool withdrawn = false;
        };
        auto outcome = std::make_shared<Outcome>();
        std::thread withdrawal(
            [outcome, settings, offline = LocalFile::OpenRegular(settings.OfflineFile), limit, address] {
                outcome->withdrawn = WithdrawPublishedFile(settings, offline, limit, address);
                outcome->done.store(true, std::memory_order_release);
            });
        WaitWhileDrawn([&] { return outcome->done.load(std::memory_order_acquire); }); // bounded by its time-outs
        withdrawal.join();
        withdrawn = outcome->withdrawn;
    }
    if (!withdrawn) {
        if (m_steps.withdrawFailed)
            m_steps.withdrawFailed();
        if (!m_unattended)
            MessageBox(m_window, kWithdrawFailed, kAppName, MB_OK);
    }
    return withdrawn;
}

} // namespace pelio
