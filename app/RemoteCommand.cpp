#include "app/RemoteCommand.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "app/Notifier.h"
#include "app/SingleInstance.h"

namespace pelio {

namespace {

// How long a request tries to reach a copy that still starts (its lock held, no socket yet), and
// how long it waits for the answer: the copy's window thread may be waiting on a busy store.
constexpr std::chrono::milliseconds kStartWait{2000};
constexpr std::chrono::milliseconds kAnswerWait{15000};
// A second start gives the copy less: a user is waiting.
constexpr std::chrono::milliseconds kHandOverWait{900};
constexpr std::chrono::milliseconds kHandOverAnswerWait{5000};
constexpr int kNotifyWaitMs = 2000;

constexpr std::string_view kPublishedWord = "published ";
constexpr std::string_view kUnpublishedWord = "unpublished ";

const char kNoCopy[] = "pelio: no copy of Pelio runs for this user\n";
const char kNoAnswer[] = "pelio: a copy of Pelio runs for this user but did not answer\n";
const char kUnreachable[] = "pelio: another copy runs for this user but could not be reached\n";
const char kNoWindow[] = "pelio: a copy of Pelio already runs for this user without a display (as the user service, "
                         "say): it has no window to show; `pelio status` tells how it stands\n";
const char kNoWindowSummary[] = "Pelio は既に動いています"; // Pelio runs already
// "It runs where there is no screen (as a user service, say), so its window cannot be shown.
// `pelio status` tells how it stands."
const char kNoWindowBody[] = "画面のない環境（ユーザーサービスなど）で動いているため、ウィンドウを表示できません。"
                             "状態は「pelio status」で確認できます。";

// Whether this process has a session bus to ask: one named in its environment, or the user's
// bus socket in the runtime folder. Without one nothing is loaded or tried, so that a second start
// without a desktop hands over as fast as ever.
bool SessionBusKnown()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat status = {};
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 &&
           S_ISSOCK(status.st_mode);
}

// One notification, where the session bus has the service; nothing otherwise.
void NotifyDesktop(int argc, char** argv, const char* summary, const char* body)
{
    if (!SessionBusKnown())
        return;
    const QCoreApplication qtApp(argc, argv); // D-Bus wants one
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    if (!NotificationServiceOnBus(bus))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                       service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pelio"));
    call << QStringLiteral("Pelio") << quint32(0) << QStringLiteral("pelio") << QString::fromUtf8(summary)
         << QString::fromUtf8(body) << QStringList() << hints << -1;
    bus.call(call, QDBus::Block, kNotifyWaitMs);
}

} // namespace

std::string StatusAnswer(const StatusReport& report)
{
    return std::string(report.published ? kPublishedWord : kUnpublishedWord) + report.line;
}

std::optional<StatusReport> ParseStatusAnswer(std::string_view answer)
{
    for (const bool published : {true, false}) {
        const std::string_view word = published ? kPublishedWord : kUnpublishedWord;
        if (answer.starts_with(word) && answer.find('\n') == std::string_view::npos)
            return StatusReport{.published = published, .line = std::string(answer.substr(word.size()))};
    }
    return std::nullopt;
}

int RunRemoteCommand(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    const InstanceRequest request = line.action == CommandLine::Action::Publish     ? InstanceRequest::Publish
                                    : line.action == CommandLine::Action::Unpublish ? InstanceRequest::Unpublish
                                                                                    : InstanceRequest::Status;
    const InstanceAnswer answer = SingleInstance::Ask(request, kStartWait, kAnswerWait);
    if (answer.kind == InstanceAnswer::Kind::NoCopy) {
        std::fputs(kNoCopy, err);
        return kNoCopyStatus;
    }
    if (request == InstanceRequest::Status) {
        if (const std::optional<StatusReport> report = ParseStatusAnswer(answer.text)) {
            std::fprintf(out, "%s\n", report->line.c_str());
            return report->published ? 0 : kNotPublishedStatus;
        }
    } else if (answer.text == kTakenAnswer) {
        return 0;
    } else if (answer.text == kEndingAnswer) {
        std::fputs("pelio: the copy that runs is ending and takes no more requests\n", err);
        return kNoCopyStatus;
    }
    std::fputs(kNoAnswer, err);
    return kNoCopyStatus;
}

void HandOverToRunningCopy(int argc, char** argv, std::FILE* err)
{
    const InstanceAnswer answer = SingleInstance::Ask(InstanceRequest::Show, kHandOverWait, kHandOverAnswerWait);
    if (answer.kind != InstanceAnswer::Kind::Answered) {
        std::fputs(kUnreachable, err);
        return;
    }
    if (answer.text == kNoWindowAnswer) {
        std::fputs(kNoWindow, err);
        std::fflush(err);
        NotifyDesktop(argc, argv, kNoWindowSummary, kNoWindowBody);
    }
}

} // namespace pelio
