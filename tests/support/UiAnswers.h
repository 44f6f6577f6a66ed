// Test fixture for the UI seam: answers message boxes and file dialogs from scripted queues and
// records every one shown.
//
// Constructing a UiAnswers installs it (SetUi); destroying it puts the previous one back. Answers
// are taken in order; when a queue is empty a message box gets its default button and a file
// dialog is cancelled, and the call counts as unscripted (Unscripted()). The optional hook runs
// while a box is "shown", before it answers, so a test can look at the windows at that moment.
// GUI thread only.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"

namespace pelio {

class UiAnswers : public Ui
{
public:
    enum class Kind
    {
        MessageBox,
        SaveFile,
        OpenFile,
    };

    struct Shown
    {
        Kind kind;
        std::string text;                // message box text
        std::string caption;             // message box caption, or the file dialog's title
        UINT type = 0;                   // message box type (buttons, icon, default button)
        FileDialogRequest request;       // file dialogs
        int answer = 0;                  // message box answer
        std::optional<std::string> path; // file dialog answer
    };

    UiAnswers();
    ~UiAnswers() override;
    UiAnswers(const UiAnswers&) = delete;
    UiAnswers& operator=(const UiAnswers&) = delete;

    // Next message box answer (IDYES, IDNO, ...).
    void PushAnswer(int answer);
    // Next file dialog answer: a full path, or nullopt to cancel. One queue for open and save.
    void PushFile(std::optional<std::string> path);
    void SetHook(std::function<void(const Shown&)> hook) { m_hook = std::move(hook); }

    const std::vector<Shown>& ShownDialogs() const { return m_shown; }
    std::vector<Shown> MessageBoxes() const;
    int Unscripted() const { return m_unscripted; }
    void Clear();

    int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, UINT type) override;
    std::optional<std::string> GetSaveFileName(QWidget* parent, const FileDialogRequest& request) override;
    std::optional<std::string> GetOpenFileName(QWidget* parent, const FileDialogRequest& request) override;

private:
    std::optional<std::string> FileDialog(Kind kind, const FileDialogRequest& request);

    Ui* m_previous;
    std::deque<int> m_answers;
    std::deque<std::optional<std::string>> m_files;
    std::vector<Shown> m_shown;
    std::function<void(const Shown&)> m_hook;
    int m_unscripted = 0;
};

} // namespace pelio
