/*
 * Runs dialogs described by a DialogTemplate as QDialog windows that behave like Windows dialogs.
 * Create() builds the controls, the menu and the window for worker messages, then lets
 * OnInitDialog() load values into the controls; DoModal() puts a nested event loop around that and
 * tears it down with DestroyWindow(). Button clicks, menu choices, Enter, Esc and the close box
 * meet in OnCommand(), which hands IDOK to OnOK() and IDCANCEL to OnCancel(), and these lead to
 * EndDialog(). The DDX_ functions each copy one value between controls and a variable, in the
 * direction UpdateData() was given.
 */
#include "platform/ui/Dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace pelio {

namespace {

Qt::WindowFlags FlagsFor(const DialogTemplate* tmpl)
{
    const DWORD style = tmpl ? tmpl->style : (WS_CAPTION | WS_SYSMENU);
    const DWORD exStyle = tmpl ? tmpl->exStyle : 0;
    // A window with its own task-bar button is a top-level window, not a transient dialog.
    Qt::WindowFlags flags = (exStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    // Without this hint Qt adds its default title and buttons, and a style bit left out of the
    // template would have no effect.
    flags |= Qt::CustomizeWindowHint;
    // WS_CAPTION is made of two bits, WS_BORDER among them, so a border alone must not count as a
    // caption.
    if ((style & WS_CAPTION) == WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

// Unchecks `button` even when it is the checked member of an exclusive group.
void SetChecked(QAbstractButton* button, bool checked)
{
    QButtonGroup* group = button->group();
    if (!checked && group && group->exclusive() && button->isChecked()) {
        // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is lifted
        // for this one call. The group may then have no checked button at all.
        group->setExclusive(false);
        button->setChecked(false);
        group->setExclusive(true);
        return;
    }
    button->setChecked(checked);
}

// A widget without the property reads as 0, that is, with no style bits set.
DWORD StyleOf(const QWidget* widget)
{
    return static_cast<DWORD>(widget->property("pelioControlStyle").toULongLong());
}

// The radio buttons of the group that starts at control `firstId`, in template order.
std::vector<QRadioButton*> RadioGroup(const std::vector<QWidget*>& controls, int firstId)
{
    // The first control is matched by id only, so its own WS_GROUP does not end the group; the
    // next WS_GROUP does. With ids 10 (WS_GROUP), 11, 12 and 20 (WS_GROUP), firstId 10 yields the
    // radio buttons among 10, 11 and 12. Other controls in between are passed over and take no
    // index.
    std::vector<QRadioButton*> buttons;
    bool inGroup = false;
    for (QWidget* widget : controls) {
        if (!inGroup)
            inGroup = ControlId(widget) == firstId;
        else if (StyleOf(widget) & WS_GROUP)
            break;
        if (inGroup) {
            if (auto* radio = qobject_cast<QRadioButton*>(widget))
                buttons.push_back(radio);
        }
    }
    return buttons;
}

} // namespace

// Returns the first item that begins with `text`, ignoring case, or -1. An earlier longer item
// wins over a later exact one: "20" in {"100", "200", "20"} gives 1.
int FindStringPrefix(const std::vector<QString>& items, const QString& text)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].startsWith(text, Qt::CaseInsensitive))
            return static_cast<int>(i);
    }
    return -1;
}

// A control missing from the dialog leaves `value` untouched in both directions.
void DDX_Text(DataExchange* pDX, int id, std::string& value)
{
    if (!pDX->m_pDlgWnd->GetDlgItem(id))
        return;
    if (pDX->m_bSaveAndValidate)
        value = pDX->m_pDlgWnd->GetDlgItemText(id);
    else
        pDX->m_pDlgWnd->SetDlgItemText(id, value);
}

void DDX_Check(DataExchange* pDX, int id, int& value)
{
    auto* button = pDX->m_pDlgWnd->GetDlgItem<QAbstractButton>(id);
    if (!button)
        return;
    if (pDX->m_bSaveAndValidate)
        value = button->isChecked() ? 1 : 0;
    else
        SetChecked(button, value != 0);
}

// `index` counts positions within the group, not control ids, and -1 means that none is checked.
// Loading -1 therefore clears the whole group. Unlike the other exchanges, saving from a group
// that is not found overwrites the variable, with -1.
void DDX_Radio(DataExchange* pDX, int firstId, int& index)
{
    const std::vector<QRadioButton*> buttons = RadioGroup(pDX->m_pDlgWnd->Controls(), firstId);
    if (pDX->m_bSaveAndValidate) {
        index = -1;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i]->isChecked())
                index = static_cast<int>(i);
        }
        return;
    }
    for (std::size_t i = 0; i < buttons.size(); ++i)
        SetChecked(buttons[i], static_cast<int>(i) == index);
}

void DDX_CBString(DataExchange* pDX, int id, std::string& value)
{
    auto* combo = pDX->m_pDlgWnd->GetDlgItem<QComboBox>(id);
    if (!combo)
        return;
    if (pDX->m_bSaveAndValidate) {
        if (combo->isEditable())
            value = ToUtf8(combo->currentText());
        else
            value = combo->currentIndex() >= 0 ? ToUtf8(combo->itemText(combo->currentIndex())) : std::string();
        return;
    }
    std::vector<QString> items;
    items.reserve(static_cast<std::size_t>(combo->count()));
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(combo->itemText(i));
    const int index = FindStringPrefix(items, ToQString(value));
    // Selecting -1 also empties the edit field, so text that matches no item has to be written
    // after this call.
    combo->setCurrentIndex(index);
    if (index < 0 && combo->isEditable())
        combo->setEditText(ToQString(value));
}

// Only the frame and an empty layout exist after construction; the controls wait for Create(). The
// template is kept by pointer and read again there, so it must live at least that long.
CDialog::CDialog(const DialogTemplate* dialogTemplate, QWidget* parent)
    : QDialog(parent, FlagsFor(dialogTemplate)), m_template(dialogTemplate)
{
    if (m_template && m_template->caption)
        setWindowTitle(ToQString(m_template->caption));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CDialog::~CDialog()
{
    // The message handler captures `this`, so senders are cut off before anything else is taken
    // apart.
    if (m_messageWindow)
        m_messageWindow->Destroy();
    m_messageWindow.reset();
    // The subclass is gone: no control may call back into it while the controls are deleted.
    if (m_client) {
        for (QWidget* widget : m_client->findChildren<QWidget*>())
            widget->blockSignals(true);
        delete m_client;
        m_client = nullptr;
        m_controls.clear();
    }
}

// Returns false when the controls already exist. After DestroyWindow() it can build them afresh.
bool CDialog::Create()
{
    if (m_client)
        return false;
    // Reset before OnInitDialog(), which may itself call EndDialog(); DoModal() then sees the flag
    // and never shows the window.
    m_ended = false;
    QFont font = m_template ? DialogFont(m_template->fontFace, m_template->pointSize) : DialogFont("", 0);
    m_units = DialogUnits(font);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    if (m_template)
        m_controls = BuildControls(*m_template, m_client, m_units);
    else
        m_client->setFont(font);
    layout()->addWidget(m_client);
    if (m_template && (m_template->style & WS_THICKFRAME)) {
        // The template's size is the least; what the frame adds is the subclass's to share out.
        m_client->setMinimumSize(m_client->size());
        // Both limits have to go: the client's maximum size, and the fixed-size constraint the
        // constructor gave the layout, which would hold the window at its size hint.
        m_client->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        layout()->setSizeConstraint(QLayout::SetMinimumSize);
    }
    if (m_template && m_template->menu) {
        m_menuBar = BuildMenuBar(*m_template->menu, this, [this](int id) { OnCommand(id); });
        layout()->setMenuBar(m_menuBar);
    }
    ConnectCommands();
    // Made before OnInitDialog() so that workers started there can already be given a valid Ref().
    m_messageWindow = std::make_unique<MessageWindow>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return WindowProc(msg, wParam, lParam); });

    // A false return means the focus has been dealt with and must not be moved.
    if (OnInitDialog()) {
        // As Windows does: the first control that takes Tab focus gets the focus.
        for (QWidget* widget : m_controls) {
            // isHidden() rather than !isVisible(): the dialog is not shown yet, so no control is
            // visible, while isHidden() is true just for those hidden themselves.
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && !widget->isHidden()) {
                widget->setFocus();
                break;
            }
        }
    }
    return true;
}

void CDialog::ConnectCommands()
{
    for (QWidget* widget : m_controls) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        const int id = ControlId(button);
        // Id 0 and IDC_STATIC do not identify a single control, so they send no command.
        if (button && id != 0 && id != IDC_STATIC)
            connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
}

int CDialog::DoModal()
{
    if (m_loop)
        return -1; // already running
    if (!m_client)
        Create();
    int result = IDCANCEL;
    if (!m_ended) {
        // A modality chosen beforehand, such as window modality, is kept.
        if (windowModality() == Qt::NonModal)
            setWindowModality(Qt::ApplicationModal);
        // Stands as the answer if the loop ends without EndDialog(), as when the application
        // quits.
        m_result = IDCANCEL;
        show();
        // An own loop rather than QDialog::exec(): hiding the window (minimised to the
        // notification area) must not end the modal run; only EndDialog() does.
        QEventLoop loop;
        m_loop = &loop;
        // A handler run by the loop may delete the dialog; after that no member may be touched,
        // not even m_loop.
        QPointer<CDialog> self(this);
        loop.exec(QEventLoop::DialogExec);
        if (!self)
            return IDCANCEL;
        m_loop = nullptr;
    }
    // Read before DestroyWindow(), whose OnDestroy() runs subclass code.
    result = m_result;
    DestroyWindow();
    return result;
}

// The result is stored before QDialog::done() hides the window and emits its signals. Leaving the
// loop comes last and only asks it to stop, so the handler that called this returns before
// DoModal() deletes the controls. Without a loop the window is hidden but its controls stay until
// DestroyWindow().
void CDialog::done(int result)
{
    m_result = result;
    m_ended = true;
    QDialog::done(result);
    if (m_loop)
        m_loop->exit();
}

void CDialog::EndDialog(int result)
{
    done(result);
}

void CDialog::DestroyWindow()
{
    if (!m_client || m_inDestroy)
        return;
    // Keeps a DestroyWindow() called from OnDestroy() from starting a second teardown.
    m_inDestroy = true;
    // Runs while the controls and the message window still exist, so final values can still be
    // read.
    OnDestroy();
    if (m_messageWindow)
        m_messageWindow->Destroy();
    m_messageWindow.reset();
    if (isVisible())
        QDialog::setVisible(false);
    if (m_menuBar) {
        layout()->setMenuBar(nullptr);
        delete m_menuBar;
        m_menuBar = nullptr;
    }
    // The members are cleared before the deletion, so code that runs during it gets null from
    // GetDlgItem() instead of a half-destroyed control.
    QWidget* client = m_client;
    m_client = nullptr;
    m_controls.clear();
    delete client;
    m_inDestroy = false;
}

QWidget* CDialog::GetDlgItem(int id) const
{
    return m_client ? FindControl(m_client, id) : nullptr;
}

// A missing control, or one of a type not handled here, gives an empty string.
std::string CDialog::GetDlgItemText(int id) const
{
    QWidget* widget = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return ToUtf8(edit->text());
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return ToUtf8(edit->toPlainText());
    if (auto* label = qobject_cast<QLabel*>(widget))
        return ToUtf8(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return ToUtf8(button->text());
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return ToUtf8(group->title());
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return ToUtf8(combo->currentText());
    return {};
}

// A combo box that is not editable is left as it is: its text can change only through its
// selection.
void CDialog::SetDlgItemText(int id, std::string_view text)
{
    QWidget* widget = GetDlgItem(id);
    const QString value = ToQString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(value);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        plain->setPlainText(value);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(value);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(value);
    else if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->isEditable())
        combo->setEditText(value);
}

bool CDialog::IsDlgButtonChecked(int id) const
{
    auto* button = GetDlgItem<QAbstractButton>(id);
    return button && button->isChecked();
}

void CDialog::CheckDlgButton(int id, bool checked)
{
    if (auto* button = GetDlgItem<QAbstractButton>(id))
        SetChecked(button, checked);
}

// Sets the buttons with ids from firstId to lastId, both included. With 10, 12 and 11 it clears 10
// and 12 and checks 11; an `id` outside the range clears them all.
void CDialog::CheckRadioButton(int firstId, int lastId, int id)
{
    for (QWidget* widget : m_controls) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        const int childId = ControlId(button);
        if (button && childId >= firstId && childId <= lastId)
            SetChecked(button, childId == id);
    }
}

void CDialog::EnableDlgItem(int id, bool enable)
{
    if (QWidget* widget = GetDlgItem(id))
        widget->setEnabled(enable);
}

void CDialog::ShowDlgItem(int id, bool show)
{
    if (QWidget* widget = GetDlgItem(id))
        widget->setVisible(show);
}

QAction* CDialog::GetMenuCommand(int id) const
{
    return FindMenuCommand(m_menuBar, id);
}

bool CDialog::EnableMenuItem(int id, bool enable)
{
    return EnableMenuCommand(m_menuBar, id, enable);
}

QMenu* CDialog::CreatePopupMenu(const MenuTemplate& menu)
{
    return BuildPopupMenu(menu, this, [this](int id) { OnCommand(id); });
}

// Blocks until the menu closes; 0 means it was dismissed. The returned id is for information, and
// dispatching it again would run the command twice.
int CDialog::TrackPopupMenu(QMenu* menu, const QPoint& globalPos)
{
    if (!menu)
        return 0;
    QAction* chosen = menu->exec(globalPos); // the chosen command has gone to OnCommand()
    return chosen ? chosen->data().toInt() : 0;
}

// Before Create() and after DestroyWindow() the reference points to no window.
WindowRef CDialog::Ref() const
{
    return m_messageWindow ? m_messageWindow->Ref() : WindowRef();
}

QWidget* CDialog::CreateDlgItem(const ControlTemplate& row)
{
    if (!m_client)
        return nullptr;
    QWidget* widget = CreateControl(row, m_client, m_units);
    // Added at the end of the template order, so a radio button without WS_GROUP joins the last
    // group for DDX_Radio().
    m_controls.push_back(widget);
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && row.id != 0 && row.id != IDC_STATIC) {
        const int id = row.id;
        connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
    return widget;
}

// True says that the exchange ran, false that there are no controls; DoDataExchange() reports
// nothing back.
bool CDialog::UpdateData(bool saveAndValidate)
{
    if (!m_client)
        return false;
    DataExchange exchange{this, saveAndValidate};
    DoDataExchange(&exchange);
    return true;
}

bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::OnOK()
{
    // Saved while the controls still exist, so the variables hold the input once DoModal() has
    // returned.
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

// Nothing is saved, so the variables keep the values they had.
void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

bool CDialog::OnCommand(int id)
{
    switch (id) {
    case IDOK:
        OnOK();
        return true;
    case IDCANCEL:
        OnCancel();
        return true;
    default:
        return false;
    }
}

void CDialog::DoDataExchange(DataExchange*) {}

// The 0 becomes the sender's result for a message that no subclass handles.
LRESULT CDialog::WindowProc(UINT, WPARAM, LPARAM)
{
    return 0;
}

void CDialog::OnDestroy() {}

// Sent through OnCommand() so that QDialog's own accept path also saves the data rather than just
// closing.
void CDialog::accept()
{
    OnCommand(IDOK);
}

// QDialog calls this for the close box too, so an OnCancel() that does not end the dialog keeps it
// open.
void CDialog::reject()
{
    OnCommand(IDCANCEL);
}

void CDialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, which would otherwise make it look like
    // a modified key.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!enter || modifiers != Qt::NoModifier) {
        QDialog::keyPressEvent(event); // Esc: reject(), that is IDCANCEL
        return;
    }
    // Enter clicks the default push button (the focused one when a push button has the focus);
    // a dialog without one receives IDOK, as Windows sends it.
    if (m_client) {
        for (QPushButton* button : m_client->findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isVisible()) {
                // A disabled default button swallows the key: falling through to IDOK would get
                // round the disabling.
                if (button->isEnabled())
                    button->click();
                return;
            }
        }
    }
    OnCommand(IDOK);
}

} // namespace pelio
