/*
 * Turns Windows-style message box and file dialog requests into Qt dialogs and turns the result
 * back into Windows answers or UTF-8 paths. The free functions go through GetUi(), which picks the
 * object installed with SetUi() or else the built-in QtUi. QtUi first checks for the offscreen
 * platform and answers there without opening a window. The button order, the default button and
 * the fallback for a closed box are derived from the same type bits.
 */
#include "platform/ui/Ui.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace pelio {

namespace {

struct ButtonMap
{
    int answer;
    QMessageBox::StandardButton button;
};
// Read in both directions, by ButtonFor() and AnswerFor(). An answer that MessageBoxAnswers() can
// return needs a row here, otherwise its box would get NoButton and the click could not be mapped
// back.
constexpr ButtonMap kButtons[] = {
    {IDOK, QMessageBox::Ok},         {IDCANCEL, QMessageBox::Cancel}, {IDYES, QMessageBox::Yes},
    {IDNO, QMessageBox::No},         {IDABORT, QMessageBox::Abort},   {IDRETRY, QMessageBox::Retry},
    {IDIGNORE, QMessageBox::Ignore},
};

QMessageBox::StandardButton ButtonFor(int answer)
{
    for (const ButtonMap& entry : kButtons) {
        if (entry.answer == answer)
            return entry.button;
    }
    return QMessageBox::NoButton;
}

// The result 0 means no row matched; QtUi::MessageBox() takes it as "closed without a button".
int AnswerFor(QMessageBox::StandardButton button)
{
    for (const ButtonMap& entry : kButtons) {
        if (entry.button == button)
            return entry.answer;
    }
    return 0;
}

QMessageBox::Icon IconFor(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

std::optional<std::string> RunFileDialog(QWidget* parent, const FileDialogRequest& request, bool save)
{
    if (IsOffscreenPlatform())
        return std::nullopt;
    QFileDialog dialog(parent, ToQString(request.title));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // mustExist counts for open dialogs only: a save dialog has to accept a name that does not
    // exist yet.
    dialog.setFileMode(save || !request.mustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = ToQtNameFilters(request.filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!request.defaultExt.empty())
        dialog.setDefaultSuffix(ToQString(request.defaultExt));
    // Qt's option is the negative of the request, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    dialog.setDirectory(request.folder.empty() ? QDir::homePath() : ToQString(request.folder));
    // Comes after setDirectory() so that a full path in fileName can still move the dialog to its
    // own folder.
    if (!request.fileName.empty())
        dialog.selectFile(ToQString(request.fileName));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    return ToUtf8(chosen.front());
}

QtUi g_qtUi;
// Null means g_qtUi is in use. The pointer is not owned, so an installed object must outlive its
// use or be replaced through SetUi() first.
Ui* g_ui = nullptr;

} // namespace

// The file itself need not exist, only its folder: "/srv/www/new.html" gives "/srv/www" if that is
// a directory. An empty or relative path goes straight to the home folder.
std::string FolderOfField(std::string_view path)
{
    const QFileInfo file(ToQString(path));
    if (!path.empty() && file.isAbsolute()) {
        const QFileInfo folder(file.absolutePath());
        if (folder.isDir())
            return ToUtf8(folder.absoluteFilePath());
    }
    return ToUtf8(QDir::homePath());
}

std::vector<int> MessageBoxAnswers(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

// The default-button bits shifted right by 8 are an index into the answers. MB_YESNOCANCEL |
// MB_DEFBUTTON2 gives 0x100 >> 8 = 1, so IDNO. An index past the end, such as MB_OK with
// MB_DEFBUTTON2, falls back to the first answer.
int DefaultMessageBoxAnswer(UINT type)
{
    const std::vector<int> answers = MessageBoxAnswers(type);
    const std::size_t index = (type & MB_DEFMASK) >> 8;
    return index < answers.size() ? answers[index] : answers.front();
}

QStringList ToQtNameFilters(std::string_view windowsFilter)
{
    const QStringList parts = ToQString(windowsFilter).split(QLatin1Char('|'));
    QStringList filters;
    // Walks description and pattern pairs. "TXT (*.txt)|*.txt||" splits into four parts: the first
    // pair gives a filter, and the empty third part stops the loop. A last description without a
    // pattern is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        if (description.isEmpty())
            break; // "||" ends the list
        const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        // Qt reads the patterns from the parentheses at the end of the name: a description that
        // already shows them (with ';' or ' ') keeps its text, in Qt's spelling.
        QString name = description;
        for (const QString& shown : {QStringLiteral("(%1)").arg(parts[i + 1]), QStringLiteral("(%1)").arg(patterns)}) {
            if (name.endsWith(shown)) {
                name.chop(shown.size());
                break;
            }
        }
        // "HTML (*.htm;*.html)" has lost its parentheses by now, so it becomes "HTML (*.htm
        // *.html)" rather than showing the patterns twice.
        filters << name.trimmed() + QStringLiteral(" (%1)").arg(patterns);
    }
    return filters;
}

int QtUi::MessageBox(QWidget* parent, const std::string& text, const std::string& caption, UINT type)
{
    if (IsOffscreenPlatform())
        return DefaultMessageBoxAnswer(type); // nobody could answer it
    const std::vector<int> answers = MessageBoxAnswers(type);
    QMessageBox box(IconFor(type), ToQString(caption), ToQString(text), QMessageBox::NoButton, parent);
    // Without this Qt guesses the format, and text that looks like HTML would be rendered as
    // markup.
    box.setTextFormat(Qt::PlainText);
    for (int answer : answers)
        box.addButton(ButtonFor(answer));
    box.setDefaultButton(ButtonFor(DefaultMessageBoxAnswer(type)));
    box.exec();
    const int answer = AnswerFor(box.standardButton(box.clickedButton()));
    if (answer != 0)
        return answer;
    // Closed without a button: Windows gives IDCANCEL where the box has it, else its only answer.
    for (int candidate : answers) {
        if (candidate == IDCANCEL)
            return IDCANCEL;
    }
    return answers.size() == 1 ? answers.front() : DefaultMessageBoxAnswer(type);
}

std::optional<std::string> QtUi::GetSaveFileName(QWidget* parent, const FileDialogRequest& request)
{
    return RunFileDialog(parent, request, true);
}

std::optional<std::string> QtUi::GetOpenFileName(QWidget* parent, const FileDialogRequest& request)
{
    return RunFileDialog(parent, request, false);
}

Ui& GetUi()
{
    return g_ui ? *g_ui : g_qtUi;
}

// Passing the returned pointer back later restores the earlier state, also when it is nullptr.
Ui* SetUi(Ui* ui)
{
    Ui* previous = g_ui;
    g_ui = ui;
    return previous;
}

int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, UINT type)
{
    return GetUi().MessageBox(parent, text, caption, type);
}

std::optional<std::string> GetSaveFileName(QWidget* parent, const FileDialogRequest& request)
{
    return GetUi().GetSaveFileName(parent, request);
}

std::optional<std::string> GetOpenFileName(QWidget* parent, const FileDialogRequest& request)
{
    return GetUi().GetOpenFileName(parent, request);
}

bool IsOffscreenPlatform()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

} // namespace pelio
