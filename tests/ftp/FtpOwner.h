// A stand-in owner window for FtpThread tests: records every message the worker sends, as text.
//   "BEGIN <code>", "LOG <line>", "ENTRY <name>", "RESULT <code> <0|1>"
#pragma once

#include "ftp/FtpThread.h"
#include "platform/thread/MessageWindow.h"
#include "tests/support/PumpUntil.h"

#include <QCoreApplication>

#include <functional>
#include <string>
#include <vector>

namespace pelio::test {

class FtpOwner
{
public:
    FtpOwner()
        : m_window([this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
              Record(msg, w, l);
              return 0;
          })
    {}

    WindowRef Ref() const { return m_window.Ref(); }
    void Destroy() { m_window.Destroy(); }

    // Called inside the handler, after the message is recorded, while the worker waits for it.
    std::function<void(const std::string& event)> onEvent;

    std::vector<std::string> events;
    std::vector<FtpEntry> entries;

    std::size_t CountResults() const
    {
        std::size_t n = 0;
        for (const std::string& e : events)
            n += e.rfind("RESULT ", 0) == 0;
        return n;
    }

    bool WaitResults(std::size_t n)
    {
        return PumpUntil([&] { return CountResults() >= n; });
    }

    // Events from index `from` on.
    std::vector<std::string> From(std::size_t from) const
    {
        return std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())),
                                        events.end());
    }

private:
    void Record(UINT msg, WPARAM w, LPARAM l)
    {
        std::string e;
        if (msg == WM_FTP_BEGIN) {
            e = "BEGIN " + std::to_string(w);
        } else if (msg == WM_FTP_NOTIFY && w == FTP_LOG) {
            e = "LOG " + FtpLogText(l);
        } else if (msg == WM_FTP_NOTIFY && w == FTP_ENTRY) {
            const CFtpFileFind& find = FtpEntryFind(l);
            entries.push_back(find.GetEntry());
            e = "ENTRY " + find.GetFileName();
        } else if (msg == WM_FTP_NOTIFY) {
            e = "RESULT " + std::to_string(w) + " " + std::to_string(l);
        } else {
            e = "OTHER " + std::to_string(msg);
        }
        events.push_back(e);
        if (onEvent)
            onEvent(e);
    }

    MessageWindow m_window;
};

} // namespace pelio::test
