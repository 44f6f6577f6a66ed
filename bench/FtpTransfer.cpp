// One FTP operation as a whole process, with the project's FTP client: connect, log in, the
// operation, quit. The peer that bench/ftp_bench times against curl and lftp doing the same.
//   ftp_transfer [--active] [--worker] SERVER USER get REMOTE LOCAL
//   ftp_transfer [--active] [--worker] SERVER USER put LOCAL REMOTE
//   ftp_transfer [--active] [--worker] SERVER USER list DIR
//   ftp_transfer [--active] [--worker] SERVER USER publish LOCAL REMOTE   (LOCAL replaces REMOTE)
// The password comes from the environment (FTP_PASSWORD), so it shows in no process list.
// --worker runs the operation through the FTP worker thread and its messages to an owner window,
// as the program does; without it the client is called directly. A listing prints its entries'
// names, one a line, as curl and lftp print theirs. Exit status 0 on success.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ftp/FtpThread.h"
#include "ftp/client/FtpFileFind.h"
#include "ftp/client/InternetSession.h"
#include "ftp/client/PageReplace.h"
#include "platform/store/LocalFile.h"
#include "platform/thread/MessageWindow.h"

using namespace pelio;

namespace {

struct Request
{
    bool active = false;
    bool worker = false;
    std::string server, user, password, op, a, b;
};

bool ByClient(const Request& r)
{
    CInternetSession session("Pelio");
    std::unique_ptr<CFtpConnection> connection = session.GetFtpConnection(r.server, r.user, r.password, !r.active);
    if (!connection)
        return false;
    bool ok = false;
    if (r.op == "get") {
        ok = connection->GetFile(r.a, r.b);
    } else if (r.op == "put") {
        ok = connection->PutFile(r.a, r.b);
    } else if (r.op == "publish") {
        // as publishing does: uploaded beside REMOTE, checked and renamed over it
        const std::shared_ptr<LocalFile> page = LocalFile::OpenRegular(r.a);
        ok = page && PageReplace(*connection).Replace(page->Descriptor(), r.b);
    } else if (r.op == "list") {
        CFtpFileFind find(*connection);
        ok = find.FindFile(r.a);
        if (ok) {
            bool more = true;
            while (more) {
                more = find.FindNextFile();
                std::fwrite(find.GetFileName().data(), 1, find.GetFileName().size(), stdout);
                std::fputc('\n', stdout);
            }
        }
        find.Close();
    }
    connection->Close();
    return ok;
}

bool ByWorker(const Request& r)
{
    int results = 0;
    int lastResult = 0;
    int putResult = 0;
    MessageWindow owner([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_FTP_NOTIFY && w == FTP_ENTRY) {
            const std::string& name = FtpEntryFind(l).GetFileName();
            std::fwrite(name.data(), 1, name.size(), stdout);
            std::fputc('\n', stdout);
        } else if (msg == WM_FTP_NOTIFY && w != FTP_LOG) {
            lastResult = static_cast<int>(l);
            if (w == FTP_PUT)
                putResult = lastResult;
            ++results;
        }
        return 0;
    });
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    worker->m_strFtpMode = r.active ? "ACTIVE" : "PASSIVE";
    worker->CreateThread();
    auto run = [&](auto request) {
        const int before = results;
        request();
        while (results == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return lastResult == 1;
    };
    bool ok = false;
    if (r.op == "publish") {
        // the program's own three steps: connect, the page's replacement, disconnect
        worker->Publish(r.server, r.user, r.password, r.b, LocalFile::OpenRegular(r.a));
        while (results < 3)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ok = putResult == 1;
    } else {
        ok = run([&] { worker->Connect(r.server, r.user, r.password); });
    }
    if (ok && r.op == "get")
        ok = run([&] { worker->Download(r.a, r.b); });
    else if (ok && r.op == "put")
        ok = run([&] { worker->Upload(r.a, r.b); });
    else if (ok && r.op == "list")
        ok = run([&] { worker->SetDir(r.a); }) && run([&] { worker->List(); });
    if (ok && r.op != "publish") // a publish disconnects by itself
        run([&] { worker->Disconnect(); });
    worker->Stop();
    while (!worker->WaitForExit(std::chrono::milliseconds(0)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    Request r;
    while (!args.empty() && args.front().rfind("--", 0) == 0) {
        r.active = r.active || args.front() == "--active";
        r.worker = r.worker || args.front() == "--worker";
        args.erase(args.begin());
    }
    const bool twoNames = args.size() == 5 && (args[2] == "get" || args[2] == "put" || args[2] == "publish");
    const bool oneName = args.size() == 4 && args[2] == "list";
    const char* password = std::getenv("FTP_PASSWORD");
    if ((!twoNames && !oneName) || !password) {
        std::fprintf(stderr,
                     "usage: FTP_PASSWORD=... %s [--active] [--worker] SERVER USER "
                     "(get REMOTE LOCAL | put LOCAL REMOTE | publish LOCAL REMOTE | list DIR)\n",
                     argv[0]);
        return 2;
    }
    r.server = args[0];
    r.user = args[1];
    r.password = password;
    r.op = args[2];
    r.a = args[3];
    r.b = twoNames ? args[4] : std::string();
    const bool ok = r.worker ? ByWorker(r) : ByClient(r);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
