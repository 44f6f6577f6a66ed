// ListCtrl: the list view control of the remote browser, in the manner of the Windows list view:
// rows of a name and further columns, each with an icon from an image list and a flag word, shown
// as details (LVS_REPORT, one line per row with column headings) or as a list (LVS_LIST, names in
// columns), switched in place with ModifyStyle(). Rows stand where they were inserted (no sort).
//
// In-place editing of a row's label (LVS_EDITLABELS): EditLabel(), a click on the selected row's
// label or F2 opens an edit field over column 0. When it opens, beginLabelEdit(row) is emitted with
// GetEditControl() still empty, for the owner to fill; when it closes (Enter, Esc or focus leaving)
// endLabelEdit(row) is emitted while GetEditControl() still holds the typed text. The control never
// takes the edited text as the row's label itself: the owner sets the label when it sees fit.
//
// clicked() and doubleClicked() are NM_CLICK and NM_DBLCLK: a left click or double click on a row.
// Right clicks are left to the parent (WM_CONTEXTMENU). GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <QPointer>
#include <QWidget>

#include "platform/ui/DialogTemplate.h"

class QAbstractItemView;
class QLineEdit;
class QListView;
class QStackedLayout;
class QTreeView;

namespace pelio {

class ImageList;

namespace detail {
class ListModel;
class LabelDelegate;
} // namespace detail

inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr DWORD SFGAO_FOLDER = 0x20000000; // item data: the row is a directory
inline constexpr DWORD SFGAO_LINK = 0x00010000;   // item data: the row is a symbolic link

class ListCtrl : public QWidget
{
    Q_OBJECT

public:
    // `style`: the view type bits (LVS_REPORT or LVS_LIST), LVS_SINGLESEL, LVS_EDITLABELS, WS_BORDER.
    explicit ListCtrl(DWORD style, QWidget* parent = nullptr);
    ~ListCtrl() override;

    int InsertColumn(int column, const std::string& heading, int format, int width);
    int GetColumnCount() const;
    int GetColumnWidth(int column) const;
    std::string GetColumnHeading(int column) const;
    int GetColumnFormat(int column) const;

    // The small image list (LVSIL_SMALL); the caller keeps ownership. Rows show the icon their
    // image index names in it at the time they are drawn.
    void SetImageList(ImageList* images);

    // Inserts a row at `index` (clamped to 0 .. count) with label `text` and icon `image` of the
    // image list; returns the row's index.
    int InsertItem(int index, std::string_view text, int image);
    bool SetItemText(int item, int subItem, std::string_view text);
    std::string GetItemText(int item, int subItem) const;
    bool SetItemData(int item, DWORD value);
    DWORD GetItemData(int item) const;
    int GetItemImage(int item) const; // -1 for none
    bool DeleteItem(int item);        // false for a row that does not exist
    void DeleteAllItems();
    int GetItemCount() const;

    // The selected row, -1 for none (GetNextItem(-1, LVNI_SELECTED)); -1 clears the selection.
    int GetSelectedItem() const;
    void SetSelectedItem(int item);

    // Gives the focus and opens the edit field on row `item`'s label; false when that cannot be.
    bool EditLabel(int item);
    // The open edit field, or nullptr.
    QLineEdit* GetEditControl() const;

    DWORD GetStyle() const { return m_style; }
    // Changes style bits in place; a new view type switches the view and redraws it completely.
    void ModifyStyle(DWORD remove, DWORD add);

    // Off: the control neither draws nor lays out while many rows change (WM_SETREDRAW); on
    // again: it shows them all at once. Rows can be changed and read either way.
    void SetRedraw(bool redraw);

    // The view that shows the rows now (for tests: positions of rows, clicks).
    QAbstractItemView* View() const;
    // True when the keyboard focus is on this control or its edit field.
    bool HasFocusWithin() const;

signals:
    void clicked();
    void doubleClicked();
    void beginLabelEdit(int item);
    void endLabelEdit(int item);

private:
    friend class detail::LabelDelegate;
    void ShowView(QAbstractItemView* view);
    void Attach(QAbstractItemView* view);
    void Detach(QAbstractItemView* view);
    void EditorClosing(QWidget* editor);
    detail::LabelDelegate* Delegate() const; // the current view's

    DWORD m_style;
    bool m_redraw = true;
    detail::ListModel* m_model;
    QTreeView* m_details; // LVS_REPORT
    QListView* m_list;    // LVS_LIST
    QStackedLayout* m_stack;
};

} // namespace pelio
