// Fixture of the remote browser's tests: a real FTP server, scripted file dialogs and the dialog
// itself, built offscreen and driven through its real widgets, found by control id.
//
// ProbeFileDlg records every worker notice after the dialog has handled it, and the label of the
// row an operation refers to at the moment its end notice arrives (before the dialog acts on it).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/FtpFileDlg.h"
#include "browser/ListCtrl.h"
#include "res/Resource.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/UiAnswers.h"

namespace pelio::test {

class ProbeFileDlg : public CFtpFileDlg
{
public:
    struct Notice
    {
        UINT msg;
        WPARAM code;
        LPARAM value; // result flag; meaningless for FTP_LOG and FTP_ENTRY
    };
    std::vector<Notice> notices;
    std::vector<std::string> delivered;         // names of the FTP_ENTRY notices, in order
    std::map<std::string, std::uint64_t> sizes; // the size each entry reported
    std::vector<std::string> labelAtEnd;        // row m_nEditItem's label when a rename or mkdir ended

    std::function<void(const Notice&)> afterNotice; // called after the dialog has handled each notice

    // End notices of `code` from notice index `from` on.
    int Results(WPARAM code, std::size_t from = 0) const
    {
        int n = 0;
        for (std::size_t i = from; i < notices.size(); ++i)
            n += notices[i].msg == WM_FTP_NOTIFY && notices[i].code == code;
        return n;
    }
    LPARAM LastResult(WPARAM code) const
    {
        for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
            if (it->msg == WM_FTP_NOTIFY && it->code == code)
                return it->value;
        }
        return -1;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_FTP_NOTIFY && wParam == FTP_ENTRY) {
            delivered.push_back(FtpEntryFind(lParam).GetFileName());
            sizes[delivered.back()] = FtpEntryFind(lParam).GetLength();
        }
        if (msg == WM_FTP_NOTIFY && (wParam == FTP_RENAME || wParam == FTP_MKDIR) && m_listFiles)
            labelAtEnd.push_back(m_listFiles->GetItemText(m_nEditItem, 0));
        const LRESULT result = CFtpFileDlg::WindowProc(msg, wParam, lParam);
        notices.push_back({msg, wParam, lParam});
        if (afterNotice)
            afterNotice(notices.back());
        return result;
    }
};

// The tests' pyftpdlib server run through a wrapper script of tests/browser that patches it, on a
// root of its own: "ftp_server_with_dots.py" lists "." and "..", "ftp_server_raw_names.py" passes
// names through as the bytes they are on disk.
class WrappedServer
{
public:
    WrappedServer(const std::string& wrapper, const std::string& user, const std::string& password)
        : m_process({"/usr/bin/python3", PELIO_BROWSER_SOURCE_ROOT "/tests/browser/" + wrapper,
                     PELIO_BROWSER_SOURCE_ROOT "/tests/support/ftp_server.py", "--root", m_root.path().toStdString(),
                     "--user", user, "--password", password},
                    ChildProcess::CurrentEnvironment())
    {
        if (!m_process.Start()) {
            m_error = "/usr/bin/python3 could not be started";
            return;
        }
        std::string out;
        PumpUntil(
            [&] {
                m_process.WaitForFinished(10);
                out += m_process.ReadAvailableOutput();
                return out.find('\n') != std::string::npos || !m_process.IsRunning();
            },
            30000);
        if (out.rfind("PORT ", 0) == 0)
            m_port = std::atoi(out.c_str() + 5);
        else
            m_error = out + (m_process.IsRunning()
                                 ? ""
                                 : "(the server ended with status " + std::to_string(m_process.ExitCode()) + ")");
    }
    ~WrappedServer()
    {
        m_process.Kill();
        m_process.WaitForFinished(10000);
    }
    int Port() const { return m_port; }
    std::string ServerText() const { return "127.0.0.1:" + std::to_string(m_port); }
    const std::string& Error() const { return m_error; }
    std::string Root() const { return m_root.path().toStdString(); }

private:
    QTemporaryDir m_root;
    ChildProcess m_process;
    int m_port = 0;
    std::string m_error;
};

class BrowserTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.IsRunning()); }
    void TearDown() override { Close(); }

    // Builds the dialog as the settings dialog would fill it, shows it and lets it take the focus.
    void Open(const std::string& serverText = {})
    {
        dlg = std::make_unique<ProbeFileDlg>();
        dlg->m_strServer = serverText.empty() ? server.ServerText() : serverText;
        dlg->m_strUser = server.User();
        dlg->m_strPassword = server.Password();
        ASSERT_TRUE(dlg->Create());
        dlg->show();
        dlg->activateWindow();
        (void)QTest::qWaitForWindowActive(dlg.get(), 5000);
    }

    // Destroys the dialog and waits for its worker to end (the window is gone: nothing blocks).
    void Close()
    {
        if (!dlg)
            return;
        std::shared_ptr<CFtpThread> worker = dlg->m_ftpThread;
        dlg.reset();
        EXPECT_TRUE(worker->WaitForExit(std::chrono::seconds(60)));
    }

    // Connects with `dir` as the starting directory and waits for the first listing to end.
    void Connect(const std::string& dir = {})
    {
        Edit(IDC_CUR_DIR)->setText(QString::fromStdString(dir));
        const std::size_t mark = Mark();
        Click(IDC_CONNECT);
        ASSERT_TRUE(WaitResults(FTP_LIST, 1, mark)) << Status();
        ASSERT_EQ(dlg->LastResult(FTP_CONNECT), 1) << Status();
    }

    std::size_t Mark() const { return dlg->notices.size(); }
    bool WaitResults(WPARAM code, int n = 1, std::size_t from = 0)
    {
        return PumpUntil([&] { return dlg->Results(code, from) >= n; });
    }

    QPushButton* Button(int id) const { return dlg->GetDlgItem<QPushButton>(id); }
    QLineEdit* Edit(int id) const { return dlg->GetDlgItem<QLineEdit>(id); }
    QListWidget* StatusList() const { return dlg->GetDlgItem<QListWidget>(IDC_STATUS_LIST); }
    ListCtrl& List() const { return *dlg->GetDlgItem<ListCtrl>(IDC_FILE_LIST); }
    void Click(int id) const { QTest::mouseClick(Button(id), Qt::LeftButton); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < List().GetItemCount(); ++i)
            names.push_back(List().GetItemText(i, 0));
        return names;
    }
    int Row(const std::string& name) const
    {
        for (int i = 0; i < List().GetItemCount(); ++i) {
            if (List().GetItemText(i, 0) == name)
                return i;
        }
        return -1;
    }
    std::string Status() const
    {
        std::string text;
        for (int i = 0; StatusList() && i < StatusList()->count(); ++i)
            text += StatusList()->item(i)->text().toStdString() + "\n";
        return text;
    }
    std::string TopStatus() const
    {
        return StatusList()->count() ? StatusList()->item(0)->text().toStdString() : std::string();
    }

    // Ends the open label edit with `text` typed and Enter (or Esc when `escape`).
    void EndEdit(const std::string& text, bool escape = false)
    {
        QLineEdit* editor = List().GetEditControl();
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromStdString(text));
        QTest::keyClick(editor, escape ? Qt::Key_Escape : Qt::Key_Return);
        ASSERT_TRUE(PumpUntil([&] { return List().GetEditControl() == nullptr; }));
    }

    // Lets every request queued so far run: a directory change to where the worker already is,
    // queued now, ends after all of them and changes nothing.
    void Drain()
    {
        std::string dir;
        dlg->m_ftpThread->GetDir(dir);
        const std::size_t mark = Mark();
        dlg->m_ftpThread->SetDir(dir);
        ASSERT_TRUE(WaitResults(FTP_SETDIR, 1, mark));
    }

    FtpServer server;
    UiAnswers ui;
    std::unique_ptr<ProbeFileDlg> dlg;
};

} // namespace pelio::test
