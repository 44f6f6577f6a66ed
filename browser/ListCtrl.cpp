#include "browser/ListCtrl.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "browser/ImageList.h"

namespace pelio {

namespace detail {

// The packed texts of a row: each column's text after its length, seven bits a byte, low first.
// A column beyond the last one packed is empty.
struct PackedText
{
    std::size_t begin; // of the length
    std::size_t text;  // of the text
    std::size_t end;   // past the text
};

// Where `column`'s length, text and end lie; all at the end of `packed` when the row has fewer
// columns, and then `count`, if given, receives how many it has.
PackedText FindPacked(std::string_view packed, std::size_t column, std::size_t* count = nullptr)
{
    std::size_t at = 0;
    std::size_t c = 0;
    while (at < packed.size()) {
        const std::size_t begin = at;
        std::size_t length = 0;
        for (int shift = 0; at < packed.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(packed[at++]);
            length |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        const std::size_t end = at + std::min(length, packed.size() - at);
        if (c == column)
            return {begin, at, end};
        at = end;
        ++c;
    }
    if (count)
        *count = c;
    return {packed.size(), packed.size(), packed.size()};
}

std::string_view TextOf(std::string_view packed, std::size_t column)
{
    const PackedText found = FindPacked(packed, column);
    return packed.substr(found.text, found.end - found.text);
}

// The length of a text as packed before it, into `bytes`; returns the count of bytes.
std::size_t LengthBytes(std::size_t length, char (&bytes)[16])
{
    std::size_t n = 0;
    do {
        bytes[n++] = static_cast<char>((length & 0x7f) | (length > 0x7f ? 0x80 : 0));
        length >>= 7;
    } while (length);
    return n;
}

// Sets `column`'s text, packing empty texts before it where the row has fewer columns.
void SetPacked(std::string& packed, std::size_t column, std::string_view text)
{
    char bytes[16];
    const std::size_t n = LengthBytes(text.size(), bytes);
    std::size_t count = 0;
    const PackedText found = FindPacked(packed, column, &count);
    if (found.begin < packed.size()) {
        packed.replace(found.begin, found.end - found.begin, bytes, n);
        packed.insert(found.begin + n, text);
        return;
    }
    packed.append(column - count, '\0');
    packed.append(bytes, n);
    packed.append(text);
}

// Inserts an empty text before `column` (nothing when the row has fewer columns: those are empty).
void InsertText(std::string& packed, std::size_t column)
{
    const PackedText found = FindPacked(packed, column);
    if (found.begin < packed.size())
        packed.insert(found.begin, 1, '\0');
}

// Rows in a deque: the browser inserts every row at the top, which stays cheap here.
class ListModel : public QAbstractTableModel
{
public:
    struct Column
    {
        QString heading;
        int format;
        int width;
    };
    // A row's column texts packed into one string, each text after its length (seven bits a
    // byte, low first): one allocation per row instead of one per text and its display copy.
    struct Row
    {
        std::string texts; // as given: names go back to the server byte for byte
        int image = -1;
        DWORD data = 0;
    };

    std::vector<Column> columns;
    std::deque<Row> rows;
    const ImageList* images = nullptr;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : std::max(1, static_cast<int>(columns.size()));
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const Row& row = rows[static_cast<std::size_t>(index.row())];
        const auto column = static_cast<std::size_t>(index.column());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return ToQString(Text(row, column));
        case Qt::DecorationRole: {
            const QIcon icon = column == 0 && images ? images->GetIcon(row.image) : QIcon();
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Alignment(index.column()));
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size()))
            return {};
        if (role == Qt::DisplayRole)
            return columns[static_cast<std::size_t>(section)].heading;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Alignment(section));
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
        if (index.column() == 0)
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    static std::string_view Text(const Row& row, std::size_t column) { return TextOf(row.texts, column); }

    Qt::Alignment Alignment(int column) const
    {
        const bool right = column >= 0 && column < static_cast<int>(columns.size()) &&
                           columns[static_cast<std::size_t>(column)].format == LVCFMT_RIGHT;
        return (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    }

    void InsertColumn(int at, Column column)
    {
        at = std::clamp(at, 0, static_cast<int>(columns.size()));
        // The model always shows at least one column; the first heading fills it.
        const bool first = columns.empty();
        if (!first)
            beginInsertColumns({}, at, at);
        columns.insert(columns.begin() + at, std::move(column));
        for (Row& row : rows)
            InsertText(row.texts, static_cast<std::size_t>(at));
        if (!first)
            endInsertColumns();
        else
            emit headerDataChanged(Qt::Horizontal, 0, 0);
    }

    int InsertRow(int at, Row row)
    {
        at = std::clamp(at, 0, rowCount());
        beginInsertRows({}, at, at);
        rows.insert(rows.begin() + at, std::move(row));
        endInsertRows();
        return at;
    }

    bool SetText(int item, int column, std::string_view text)
    {
        if (item < 0 || item >= rowCount() || column < 0 || column >= columnCount())
            return false;
        SetPacked(rows[static_cast<std::size_t>(item)].texts, static_cast<std::size_t>(column), text);
        const QModelIndex changed = index(item, column);
        emit dataChanged(changed, changed, {Qt::DisplayRole});
        return true;
    }

    bool RemoveRow(int item)
    {
        if (item < 0 || item >= rowCount())
            return false;
        beginRemoveRows({}, item, item);
        rows.erase(rows.begin() + item);
        endRemoveRows();
        return true;
    }

    void Clear()
    {
        beginResetModel();
        rows.clear();
        endResetModel();
    }
};

// The edit field of an in-place label edit. It never writes into the model: the owner decides
// what the row's label becomes.
class LabelDelegate : public QStyledItemDelegate
{
public:
    explicit LabelDelegate(ListCtrl* owner) : QStyledItemDelegate(owner), m_owner(owner) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        if (index.column() != 0)
            return nullptr;
        auto* edit = new QLineEdit(parent);
        m_editor = edit;
        m_row = index;
        m_begun = false;
        return edit;
    }

    // Called once the field exists; later calls (the row's data changing meanwhile) must not
    // overwrite what the user types.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (editor != m_editor || m_begun)
            return;
        m_begun = true;
        emit m_owner->beginLabelEdit(index.row());
    }

    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        if (editor == m_editor)
            m_editor = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    QLineEdit* Editor() const { return m_editor; }
    int Row() const { return m_row.isValid() ? m_row.row() : -1; }
    void Forget() { m_editor = nullptr; }

private:
    ListCtrl* m_owner;
    mutable QPointer<QLineEdit> m_editor;
    mutable QPersistentModelIndex m_row;
    mutable bool m_begun = false;
};

// A view that tells its control when an edit field closes, before the field goes away.
class EditableView
{
public:
    virtual ~EditableView() = default;
    virtual bool StartEdit(const QModelIndex& index) = 0;
};

template <class Base> class LabelEditView : public Base, public EditableView
{
public:
    LabelEditView(ListCtrl* owner, std::function<void(QWidget*)> closing) : Base(owner), m_closing(std::move(closing))
    {}

    bool StartEdit(const QModelIndex& index) override
    {
        return Base::edit(index, QAbstractItemView::AllEditTriggers, nullptr);
    }

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        m_closing(editor);
        Base::closeEditor(editor, hint);
    }

private:
    std::function<void(QWidget*)> m_closing;
};

} // namespace detail

using detail::ListModel;

ListCtrl::ListCtrl(DWORD style, QWidget* parent) : QWidget(parent), m_style(style), m_model(new ListModel())
{
    m_model->setParent(this);
    auto closing = [this](QWidget* editor) { EditorClosing(editor); };

    auto* details = new detail::LabelEditView<QTreeView>(this, closing);
    details->setRootIsDecorated(false);
    details->setUniformRowHeights(true);
    details->setItemsExpandable(false);
    details->setAllColumnsShowFocus(true);
    details->header()->setStretchLastSection(false);
    details->header()->setSectionsMovable(false);
    connect(details->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (m_details->model() == m_model && section >= 0 && section < std::ssize(m_model->columns))
            m_model->columns[static_cast<std::size_t>(section)].width = size;
    });
    m_details = details;

    auto* list = new detail::LabelEditView<QListView>(this, closing);
    list->setViewMode(QListView::ListMode);
    list->setFlow(QListView::TopToBottom);
    list->setWrapping(true);
    list->setResizeMode(QListView::Adjust);
    // Each column as wide as its widest name: uniform sizes would take one row's size for all and
    // leave longer names without text.
    list->setUniformItemSizes(false);
    m_list = list;

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Each view has a delegate of its own: a delegate's signals reach every view it is set on.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_details), static_cast<QAbstractItemView*>(m_list)}) {
        view->setItemDelegate(new detail::LabelDelegate(this));
        view->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                       : QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers((style & LVS_EDITLABELS)
                                  ? (QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed)
                                  : QAbstractItemView::NoEditTriggers);
        view->setIconSize(QSize(16, 16));
        view->setFocusPolicy(Qt::StrongFocus);
        if (!(style & WS_BORDER))
            view->setFrameShape(QFrame::NoFrame);
        connect(view, &QAbstractItemView::clicked, this, [this] { emit clicked(); });
        connect(view, &QAbstractItemView::doubleClicked, this, [this] { emit doubleClicked(); });
        m_stack->addWidget(view);
    }
    ShowView((style & LVS_TYPEMASK) == LVS_LIST ? static_cast<QAbstractItemView*>(m_list) : m_details);
}

ListCtrl::~ListCtrl() = default;

detail::LabelDelegate* ListCtrl::Delegate() const
{
    QAbstractItemView* view = View();
    return view ? static_cast<detail::LabelDelegate*>(view->itemDelegate()) : nullptr;
}

// Only the view on show holds the model, so the hidden one does no work while rows arrive.
void ListCtrl::ShowView(QAbstractItemView* view)
{
    QAbstractItemView* old = View();
    const int selected = GetSelectedItem();
    if (old && old != view)
        Detach(old);
    m_stack->setCurrentWidget(view);
    setFocusProxy(view);
    if (m_redraw)
        Attach(view);
    if (selected >= 0)
        SetSelectedItem(selected);
}

void ListCtrl::Attach(QAbstractItemView* view)
{
    if (view->model() == m_model)
        return;
    view->setModel(m_model);
    if (view == m_details) {
        for (std::size_t c = 0; c < m_model->columns.size(); ++c)
            m_details->setColumnWidth(static_cast<int>(c), m_model->columns[c].width);
    }
}

void ListCtrl::Detach(QAbstractItemView* view)
{
    if (view->model() != m_model)
        return;
    QItemSelectionModel* selection = view->selectionModel();
    view->setModel(nullptr);
    if (selection && selection->parent() == view)
        selection->deleteLater();
}

// A view lays out all its rows after every change; while redrawing is off it does not see them.
void ListCtrl::SetRedraw(bool redraw)
{
    if (redraw == m_redraw)
        return;
    m_redraw = redraw;
    if (redraw) {
        Attach(View());
        setUpdatesEnabled(true);
    } else {
        setUpdatesEnabled(false);
        Detach(View());
    }
}

QAbstractItemView* ListCtrl::View() const
{
    return m_stack ? qobject_cast<QAbstractItemView*>(m_stack->currentWidget()) : nullptr;
}

int ListCtrl::InsertColumn(int column, const std::string& heading, int format, int width)
{
    column = std::clamp(column, 0, static_cast<int>(m_model->columns.size()));
    m_model->InsertColumn(column, {ToQString(heading), format, width});
    if (m_details->model() == m_model)
        m_details->setColumnWidth(column, width);
    return column;
}

int ListCtrl::GetColumnCount() const
{
    return static_cast<int>(m_model->columns.size());
}

int ListCtrl::GetColumnWidth(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return 0;
    return m_model->columns[static_cast<std::size_t>(column)].width;
}

std::string ListCtrl::GetColumnHeading(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return {};
    return ToUtf8(m_model->columns[static_cast<std::size_t>(column)].heading);
}

int ListCtrl::GetColumnFormat(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return LVCFMT_LEFT;
    return m_model->columns[static_cast<std::size_t>(column)].format;
}

void ListCtrl::SetImageList(ImageList* images)
{
    m_model->images = images;
}

int ListCtrl::InsertItem(int index, std::string_view text, int image)
{
    ListModel::Row row;
    detail::SetPacked(row.texts, 0, text);
    row.image = image;
    return m_model->InsertRow(index, std::move(row));
}

bool ListCtrl::SetItemText(int item, int subItem, std::string_view text)
{
    return m_model->SetText(item, subItem, text);
}

std::string ListCtrl::GetItemText(int item, int subItem) const
{
    if (item < 0 || item >= GetItemCount() || subItem < 0)
        return {};
    return std::string(
        ListModel::Text(m_model->rows[static_cast<std::size_t>(item)], static_cast<std::size_t>(subItem)));
}

bool ListCtrl::SetItemData(int item, DWORD value)
{
    if (item < 0 || item >= GetItemCount())
        return false;
    m_model->rows[static_cast<std::size_t>(item)].data = value;
    return true;
}

DWORD ListCtrl::GetItemData(int item) const
{
    if (item < 0 || item >= GetItemCount())
        return 0;
    return m_model->rows[static_cast<std::size_t>(item)].data;
}

int ListCtrl::GetItemImage(int item) const
{
    if (item < 0 || item >= GetItemCount())
        return -1;
    return m_model->rows[static_cast<std::size_t>(item)].image;
}

bool ListCtrl::DeleteItem(int item)
{
    return m_model->RemoveRow(item);
}

void ListCtrl::DeleteAllItems()
{
    m_model->Clear();
}

int ListCtrl::GetItemCount() const
{
    return m_model->rowCount();
}

int ListCtrl::GetSelectedItem() const
{
    QAbstractItemView* view = View();
    if (!view || !view->selectionModel())
        return -1;
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    int first = rows.front().row();
    for (const QModelIndex& index : rows)
        first = std::min(first, index.row());
    return first;
}

void ListCtrl::SetSelectedItem(int item)
{
    QAbstractItemView* view = View();
    if (!view || !view->selectionModel())
        return;
    if (item < 0 || item >= GetItemCount()) {
        view->selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(item, 0);
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool ListCtrl::EditLabel(int item)
{
    auto* view = dynamic_cast<detail::EditableView*>(View());
    if (!view || item < 0 || item >= GetItemCount())
        return false;
    const QModelIndex index = m_model->index(item, 0);
    View()->setFocus();
    SetSelectedItem(item);
    View()->scrollTo(index);
    return view->StartEdit(index);
}

QLineEdit* ListCtrl::GetEditControl() const
{
    detail::LabelDelegate* delegate = Delegate();
    return delegate ? delegate->Editor() : nullptr;
}

void ListCtrl::EditorClosing(QWidget* editor)
{
    detail::LabelDelegate* delegate = Delegate();
    if (!delegate || !editor || editor != delegate->Editor())
        return;
    // The owner hides the field while it handles the end; the focus leaving it then must not
    // end the same edit a second time.
    editor->removeEventFilter(delegate);
    const int row = delegate->Row();
    if (row >= 0)
        emit endLabelEdit(row);
    delegate->Forget();
}

void ListCtrl::ModifyStyle(DWORD remove, DWORD add)
{
    const DWORD before = m_style;
    m_style = (m_style & ~remove) | add;
    if ((before & LVS_TYPEMASK) != (m_style & LVS_TYPEMASK))
        ShowView((m_style & LVS_TYPEMASK) == LVS_LIST ? static_cast<QAbstractItemView*>(m_list) : m_details);
    // The whole control is drawn afresh (invalidated with erase, then updated).
    View()->viewport()->update();
    update();
}

bool ListCtrl::HasFocusWithin() const
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == this || isAncestorOf(focus));
}

} // namespace pelio
