/*
 * Each box or dialog takes the next scripted answer from the front of its queue, or a fallback
 * when the queue is empty, then goes to the hook and into the record. The constructor installs the
 * object and keeps the previous one, so nested objects must end in reverse order.
 */
#include "UiAnswers.h"

namespace pelio {

UiAnswers::UiAnswers() : m_previous(SetUi(this)) {}

UiAnswers::~UiAnswers()
{
    SetUi(m_previous);
}

void UiAnswers::PushAnswer(int answer)
{
    m_answers.push_back(answer);
}

void UiAnswers::PushFile(std::optional<std::string> path)
{
    m_files.push_back(std::move(path));
}

std::vector<UiAnswers::Shown> UiAnswers::MessageBoxes() const
{
    std::vector<Shown> boxes;
    for (const Shown& shown : m_shown) {
        if (shown.kind == Kind::MessageBox)
            boxes.push_back(shown);
    }
    return boxes;
}

void UiAnswers::Clear()
{
    m_answers.clear();
    m_files.clear();
    m_shown.clear();
    m_unscripted = 0;
}

int UiAnswers::MessageBox(QWidget*, const std::string& text, const std::string& caption, UINT type)
{
    Shown shown{Kind::MessageBox, text, caption, type, {}, 0, std::nullopt};
    if (m_answers.empty()) {
        ++m_unscripted;
        shown.answer = DefaultMessageBoxAnswer(type);
    } else {
        shown.answer = m_answers.front();
        m_answers.pop_front();
    }
    // The answer is already taken and the box not yet recorded: an answer pushed by the hook
    // serves a later call, and ShownDialogs() still lacks this one.
    if (m_hook)
        m_hook(shown);
    m_shown.push_back(shown);
    return shown.answer;
}

std::optional<std::string> UiAnswers::FileDialog(Kind kind, const FileDialogRequest& request)
{
    Shown shown{kind, {}, request.title, 0, request, 0, std::nullopt};
    if (m_files.empty()) {
        ++m_unscripted;
    } else {
        // A queued nullopt is a scripted cancel, so it does not count as unscripted.
        shown.path = m_files.front();
        m_files.pop_front();
    }
    if (m_hook)
        m_hook(shown);
    m_shown.push_back(shown);
    return shown.path;
}

std::optional<std::string> UiAnswers::GetSaveFileName(QWidget*, const FileDialogRequest& request)
{
    return FileDialog(Kind::SaveFile, request);
}

std::optional<std::string> UiAnswers::GetOpenFileName(QWidget*, const FileDialogRequest& request)
{
    return FileDialog(Kind::OpenFile, request);
}

} // namespace pelio
