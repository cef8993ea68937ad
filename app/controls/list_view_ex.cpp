/*
 * Draws and manages a report-style list on top of QTreeView, with columns that can be hidden,
 * resized and sorted, star ratings and settings kept in a profile. The model holds the texts of
 * shown columns by position, a row's ITEM_TEXT holds texts by column id, hidden columns included;
 * FindColumn and GetColumnId translate between the two. Widths exist twice as well: a column's own
 * width, and the one applied to the header, where the last column is stretched. New or changed
 * rows start a timer that fits the widths. OnInitialUpdate builds the columns and must come before
 * any saving.
 */
#include "app/controls/list_view_ex.h"

#include "app/dunmere_app.h"
#include "app/palette_tint.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <numeric>

namespace {

// The grid and the sorted column's shade: parts of the way from the
// palette's base to its text.
constexpr double kGridShare = 0.25;
constexpr double kSortShadeShare = 0.04;
constexpr int kTooltipHeadingChars = 79;
constexpr int kMinRowHeight = 18;
// Above and below a row's text or icon.
constexpr int kRowPadding = 4;
constexpr const char* kErrorText = "ERROR";
// Marks a hidden column in its stored value; it lies just above the 16 bits that hold the width.
constexpr int kStoredHiddenBit = 0x10000;

int toInteger(const std::string& text)
{
    // The standard conversion: blanks, a sign, digits; anything else ends it.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // 4000000000 ends up as 2147483647, so an oversized number sorts as the largest instead of
    // wrapping to a negative one.
    return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

double toReal(const std::string& text)
{
    // Read in the C locale whatever the desktop's, so "2.5" always counts.
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    if (begin < end && *begin == '+')
        ++begin;
    // Stays 0 when no number can be read, so a text without one sorts as zero.
    double value = 0;
    std::from_chars(begin, end, value);
    return value;
}

bool isAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string upperCased(const std::string& text)
{
    // toupper works on single bytes and can't change the case of multi-byte UTF-8 letters; such
    // texts take the slower way through QString, which knows Unicode case.
    if (isAscii(text)) {
        std::string upper = text;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    return QString::fromStdString(text).toUpper().toStdString();
}

template <class T>
BOOL relate(const T& a, const T& b, int nRelation)
{
    // SortItems passes 0 and 1 and exchanges them for a descending order; an unknown code relates
    // nothing.
    switch (nRelation) {
    case 0: return a < b;
    case 1: return a > b;
    case 2: return a <= b;
    case 3: return a >= b;
    case 4: return a == b;
    default: return FALSE;
    }
}

// The sign matters: a stored 0xFFFF comes back as -1, a width that LoadSettings does not apply.
int16_t low16(int value) { return static_cast<int16_t>(value & 0xFFFF); }

}  // namespace

ITEM_TEXT::~ITEM_TEXT() = default;

// The rows and the shown columns of a list view, as the framework's list
// control keeps them: cells by header position, an image and the row data
// per row, the column id and format per header item.
class CListViewExModel : public QAbstractTableModel {
public:
    struct Column {
        int id = 0;
        int format = LVCFMT_LEFT;
        std::string heading;
    };
    // cells holds exactly one entry per shown column, in header order. InsertColumn, RemoveColumn
    // and InsertRow keep it so, and data relies on it when it indexes cells by a column number
    // checked only against columns.
    struct Row {
        std::vector<std::string> cells;
        int image = 0;
        // Not owned: removing the row or clearing the model does not delete it.
        ITEM_TEXT* data = nullptr;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromStdString(rows[index.row()].cells[index.column()]);
        // With uniform row heights the view uses one height for the whole list; -1 leaves the
        // width open.
        if (role == Qt::SizeHintRole)
            return QSize(-1, rowHeight);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromStdString(columns[section].heading);
        if (role == Qt::TextAlignmentRole) {
            const int format = columns[section].format;
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (format == LVCFMT_RIGHT        ? Qt::AlignRight
                                            : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                      : Qt::AlignLeft));
        }
        return {};
    }

    // The begin and end calls must enclose the change, so that view and header keep their own
    // counts in step. position may run from 0 to the column count and is not checked. Rows already
    // present get an empty cell, which the caller has to fill.
    void InsertColumn(int position, const Column& column)
    {
        beginInsertColumns({}, position, position);
        columns.insert(columns.begin() + position, column);
        for (Row& row : rows)
            row.cells.insert(row.cells.begin() + position, std::string());
        endInsertColumns();
    }
    // position must name an existing column, which DeleteColumnAt checks. The texts in the removed
    // cells are lost, so a column shown again can get its texts only from the rows' ITEM_TEXT.
    void RemoveColumn(int position)
    {
        beginRemoveColumns({}, position, position);
        columns.erase(columns.begin() + position);
        for (Row& row : rows)
            row.cells.erase(row.cells.begin() + position);
        endRemoveColumns();
    }
    // A position outside the list is clamped, -1 to the top and one too large to the end, and the
    // position really used is returned.
    int InsertRow(int position, Row row)
    {
        position = std::clamp(position, 0, rowCount());
        row.cells.resize(columns.size());
        beginInsertRows({}, position, position);
        rows.insert(rows.begin() + position, std::move(row));
        endInsertRows();
        return position;
    }
    void RemoveRow(int position)
    {
        beginRemoveRows({}, position, position);
        rows.erase(rows.begin() + position);
        endRemoveRows();
    }
    void Clear()
    {
        beginResetModel();
        rows.clear();
        endResetModel();
    }
    void CellChanged(int row, int column) { emit dataChanged(index(row, column), index(row, column)); }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, std::max(0, columnCount() - 1))); }

    // Puts the rows in the order of order (new position -> old row); the
    // selection and focus travel with their rows.
    void Reorder(const std::vector<int>& order)
    {
        emit layoutAboutToBeChanged();
        std::vector<int> newPosition(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            newPosition[order[i]] = static_cast<int>(i);
        std::vector<Row> sorted;
        sorted.reserve(rows.size());
        for (int old : order)
            sorted.push_back(std::move(rows[old]));
        rows = std::move(sorted);
        // The selection and the current row are held as persistent indexes. They must be remapped
        // between the two layout signals, or they would keep their old row numbers and point at
        // other rows.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from)
            to.append(this->index(newPosition[index.row()], index.column()));
        changePersistentIndexList(from, to);
        emit layoutChanged();
    }

    std::vector<Column> columns;
    std::vector<Row> rows;
    int rowHeight = kMinRowHeight;
};

CListViewEx::CListViewEx(QWidget* parent)
    : QTreeView(parent), m_pModel(new CListViewExModel(this)), m_pFitTimer(new QTimer(this))
{
    setModel(m_pModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled to the end, the last row stands at the bottom edge, with no
    // part of an empty row below it.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    m_pModel->rowHeight = std::max(kMinRowHeight, fontMetrics().height() + kRowPadding);

    QHeaderView* header = this->header();
    // Fixed sections keep visual and logical index equal, so one position can serve both as an
    // index into the model's columns and as a place in the header.
    header->setSectionsMovable(false);
    header->setSectionsClickable(true);
    // Autofit stretches the last column instead and keeps that column's own width apart from the
    // stretched one.
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::DescendingOrder);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) { OnColumnClick(section); });
    connect(header, &QHeaderView::customContextMenuRequested, this, &CListViewEx::OnHeaderContextMenu);
    connect(header, &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { OnSectionResized(section, size); });

    // Rows that come after the first show are fitted once they are all in
    // (the timer fires after the posted changes of a burst).
    m_pFitTimer->setSingleShot(true);
    m_pFitTimer->setInterval(0);
    connect(m_pFitTimer, &QTimer::timeout, this, &CListViewEx::FitColumns);
    connect(m_pModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { WantFit(first, last); });
    connect(m_pModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                WantFit(topLeft.row(), bottomRight.row());
            });

    // The grid commands first: they lie inside the range of the header
    // menu's column items, which count as handled so they stay enabled.
    AddCommandRange(ID_GRID_NONE, ID_GRID_BOTH,
                    [this](UINT nID) { SetGridMode(static_cast<int>(nID - ID_GRID_NONE)); });
    AddCommandRange(ID_COLUMN_FIRST, ID_COLUMN_LAST, [](UINT) {});
}

CListViewEx::~CListViewEx() = default;

// With no columns here, loops over the descriptors do nothing; GetColumns still returns a
// one-entry table, so its callers get a valid pointer.
int CListViewEx::GetColumnCount() const { return 0; }

COLUMN_DESC* CListViewEx::GetColumns()
{
    static COLUMN_DESC none[1] = {{"", 0, LVCFMT_LEFT, 0, SORT_TEXT}};
    return none;
}

// -1 means that the column is hidden or unknown, and callers use it as the test for a hidden
// column.
int CListViewEx::FindColumn(int nColumnId) const
{
    const auto& columns = m_pModel->columns;
    for (size_t position = 0; position < columns.size(); ++position)
        if (columns[position].id == nColumnId)
            return static_cast<int>(position);
    return -1;
}

int CListViewEx::GetColumnId(int nPosition) const
{
    if (nPosition < 0 || nPosition >= GetHeaderItemCount())
        return -1;
    return m_pModel->columns[nPosition].id;
}

// Shown columns stand in ascending id order, so the place is before the first id that is not
// lower: with 0, 1 and 4 shown, column 2 goes to position 2 and column 5 to the end, position 3.
int CListViewEx::GetInsertPosition(int nColumnId) const
{
    const auto& columns = m_pModel->columns;
    for (size_t position = 0; position < columns.size(); ++position)
        if (columns[position].id >= nColumnId)
            return static_cast<int>(position);
    return static_cast<int>(columns.size());
}

// Writes to both stores: to the row's ITEM_TEXT by column id, if the row has one, and to the cell
// if the column is shown. For a hidden column the result is FALSE even though the text was kept
// and appears once the column is shown. A row without data has nowhere to keep such a text.
BOOL CListViewEx::SetCellText(int nRow, int nColumnId, const std::string& text)
{
    if (nRow < 0 || nRow >= GetItemCount())
        return FALSE;
    if (ITEM_TEXT* data = m_pModel->rows[nRow].data) {
        const int count = GetColumnCount();
        // Made on the first write with room for each column of the table, so an id below count is
        // in range.
        if (!data->m_pTexts)
            data->m_pTexts = std::make_unique<std::string[]>(static_cast<size_t>(std::max(count, 0)));
        if (nColumnId >= 0 && nColumnId < count)
            data->m_pTexts[nColumnId] = text;
    }
    const int position = FindColumn(nColumnId);
    if (position == -1)
        return FALSE;
    return SetItemText(nRow, position, text);
}

// Takes the cell of a shown column, else the text stored in the row's ITEM_TEXT. "ERROR" comes
// back for a bad row, a row without stored texts or an unknown column.
std::string CListViewEx::GetCellText(int nRow, int nColumnId) const
{
    const int position = FindColumn(nColumnId);
    if (position != -1)
        return GetItemText(nRow, position);
    if (nRow < 0 || nRow >= GetItemCount())
        return kErrorText;
    const ITEM_TEXT* data = m_pModel->rows[nRow].data;
    if (!data || !data->m_pTexts || nColumnId < 0 || nColumnId >= GetColumnCount())
        return kErrorText;
    return data->m_pTexts[nColumnId];
}

// When one data object replaces another, the stored texts move along, so hidden columns keep
// theirs, and texts that pData already held are dropped. With a null pData they stay in the old
// object. The replaced object is not deleted here.
BOOL CListViewEx::SetRowData(int nRow, ITEM_TEXT* pData)
{
    if (nRow < 0 || nRow >= GetItemCount())
        return FALSE;
    ITEM_TEXT*& current = m_pModel->rows[nRow].data;
    if (current && pData && current != pData)
        pData->m_pTexts = std::move(current->m_pTexts);
    current = pData;
    return TRUE;
}

// The text goes into the first cell only, as the row has no ITEM_TEXT until SetRowData gives it
// one. Later calls should use the returned position, which differs from nRow when that was out of
// range.
int CListViewEx::InsertItem(int nRow, const std::string& text, int nImage)
{
    CListViewExModel::Row row;
    row.cells.resize(m_pModel->columns.size());
    if (!row.cells.empty())
        row.cells[0] = text;
    row.image = nImage;
    return m_pModel->InsertRow(nRow, std::move(row));
}

BOOL CListViewEx::DeleteItem(int nRow)
{
    if (nRow < 0 || nRow >= GetItemCount())
        return FALSE;
    m_pModel->RemoveRow(nRow);
    return TRUE;
}

void CListViewEx::DeleteAllItems() { m_pModel->Clear(); }

int CListViewEx::GetItemCount() const { return m_pModel->rowCount(); }

ITEM_TEXT* CListViewEx::GetItemData(int nRow) const
{
    if (nRow < 0 || nRow >= GetItemCount())
        return nullptr;
    return m_pModel->rows[nRow].data;
}

// Works by header position and changes the cell alone; SetCellText also updates the row's stored
// texts.
BOOL CListViewEx::SetItemText(int nRow, int nPosition, const std::string& text)
{
    if (nRow < 0 || nRow >= GetItemCount() || nPosition < 0 || nPosition >= GetHeaderItemCount())
        return FALSE;
    std::string& cell = m_pModel->rows[nRow].cells[nPosition];
    // An unchanged text sends no signal, which spares a repaint and another fit of the columns.
    if (cell != text) {
        cell = text;
        m_pModel->CellChanged(nRow, nPosition);
    }
    return TRUE;
}

std::string CListViewEx::GetItemText(int nRow, int nPosition) const
{
    if (nRow < 0 || nRow >= GetItemCount() || nPosition < 0 || nPosition >= GetHeaderItemCount())
        return {};
    return m_pModel->rows[nRow].cells[nPosition];
}

BOOL CListViewEx::SetItemImage(int nRow, int nImage)
{
    if (nRow < 0 || nRow >= GetItemCount())
        return FALSE;
    if (m_pModel->rows[nRow].image != nImage) {
        m_pModel->rows[nRow].image = nImage;
        m_pModel->RowChanged(nRow);
    }
    return TRUE;
}

int CListViewEx::GetItemImage(int nRow) const
{
    if (nRow < 0 || nRow >= GetItemCount())
        return -1;
    return m_pModel->rows[nRow].image;
}

void CListViewEx::SetImageList(std::vector<QPixmap> images)
{
    m_images = std::move(images);
    viewport()->update();
}

// nMask picks which of the two states may change and nState gives their new values. Selecting a
// row adds it to the selection instead of replacing the others.
BOOL CListViewEx::SetItemState(int nRow, UINT nState, UINT nMask)
{
    if (nRow < 0 || nRow >= GetItemCount())
        return FALSE;
    const QModelIndex index = m_pModel->index(nRow, 0);
    if (nMask & LVIS_SELECTED)
        selectionModel()->select(
            index,
            ((nState & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                QItemSelectionModel::Rows);
    if (nMask & LVIS_FOCUSED) {
        // NoUpdate moves the focus without touching the selection; taking the focus from a row
        // that does not have it does nothing.
        if (nState & LVIS_FOCUSED)
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        else if (selectionModel()->currentIndex().row() == nRow)
            selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
    return TRUE;
}

UINT CListViewEx::GetItemState(int nRow, UINT nMask) const
{
    if (nRow < 0 || nRow >= GetItemCount())
        return 0;
    UINT state = 0;
    if (selectionModel()->isRowSelected(nRow, {}))
        state |= LVIS_SELECTED;
    if (selectionModel()->currentIndex().row() == nRow)
        state |= LVIS_FOCUSED;
    return state & nMask;
}

int CListViewEx::GetSelectedCount() const { return static_cast<int>(selectionModel()->selectedRows().size()); }

// The search begins after nStart, so -1 finds the first selected row, and passing each result back
// in walks through the selection until -1 comes back.
int CListViewEx::GetNextSelectedItem(int nStart) const
{
    for (int row = std::max(nStart + 1, 0); row < GetItemCount(); ++row)
        if (selectionModel()->isRowSelected(row, {}))
            return row;
    return -1;
}

void CListViewEx::EnsureVisible(int nRow)
{
    if (nRow < 0 || nRow >= GetItemCount())
        return;
    const QModelIndex index = m_pModel->index(nRow, 0);
    scrollTo(index);
    // Scrolling by pixels, the view may stop a pixel short of a row at the
    // bottom edge.
    const QRect rect = visualRect(index);
    // With the view's bottom at 199 and the row's at 200, below is 1 and the view scrolls by one
    // pixel. The second test stops this where the row's top would leave the view, as with a row
    // taller than the viewport.
    const int below = rect.bottom() - viewport()->rect().bottom();
    if (below > 0 && rect.top() >= below)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + below);
}

void CListViewEx::RedrawItems(int nFirst, int nLast)
{
    // Widened by a viewport's width, because DrawItem also paints to the right of the last column.
    for (int row = std::max(nFirst, 0); row <= nLast && row < GetItemCount(); ++row)
        viewport()->update(visualRect(m_pModel->index(row, 0)).adjusted(0, 0, viewport()->width(), 0));
}

int CListViewEx::GetHeaderItemCount() const { return m_pModel->columnCount(); }

int CListViewEx::GetColumnWidth(int nPosition) const
{
    if (nPosition < 0 || nPosition >= GetHeaderItemCount())
        return 0;
    return header()->sectionSize(nPosition);
}

// Counts like a drag by the user: the width becomes the column's own and the column stops
// following its texts. The last column may still appear wider, because the posted Autofit
// stretches it.
void CListViewEx::SetColumnWidth(int nPosition, int nWidth)
{
    const int id = GetColumnId(nPosition);
    if (id == -1)
        return;
    nWidth = std::max(nWidth, 0);
    if (id >= 0 && id < static_cast<int>(m_ownWidths.size())) {
        m_ownWidths[id] = nWidth;
        m_followsTexts[id] = FALSE;
        m_fitPending[id] = FALSE;
    }
    ApplyWidth(nPosition, nWidth);
    PostAutofit();
}

// The width without the last column's stretch; GetColumnWidth gives the one on screen.
int CListViewEx::GetOwnColumnWidth(int nColumnId) const
{
    if (nColumnId < 0 || nColumnId >= static_cast<int>(m_ownWidths.size()))
        return 0;
    return m_ownWidths[nColumnId];
}

BOOL CListViewEx::IsColumnFollowingTexts(int nColumnId) const
{
    return nColumnId >= 0 && nColumnId < static_cast<int>(m_followsTexts.size()) && m_followsTexts[nColumnId];
}

BOOL CListViewEx::IsColumnFitPending(int nColumnId) const
{
    return nColumnId >= 0 && nColumnId < static_cast<int>(m_fitPending.size()) && m_fitPending[nColumnId];
}

// Changes the header and not the own width. resizeSection emits sectionResized at once, and
// without the flag OnSectionResized would take that for a drag and overwrite the own width. The
// earlier value of the flag is put back, so a nested call does not clear it too soon.
void CListViewEx::ApplyWidth(int nPosition, int nWidth)
{
    if (nPosition < 0 || nPosition >= GetHeaderItemCount())
        return;
    const BOOL applying = m_bApplyingWidths;
    m_bApplyingWidths = TRUE;
    header()->resizeSection(nPosition, std::max(nWidth, 0));
    m_bApplyingWidths = applying;
}

// The header already has the new size, so only the own width is recorded here and the last
// column's stretch is left to the posted Autofit.
void CListViewEx::OnSectionResized(int nPosition, int nSize)
{
    if (m_bApplyingWidths)
        return;
    // The user's own width (a drag of the header's divider).
    const int id = GetColumnId(nPosition);
    if (id >= 0 && id < static_cast<int>(m_ownWidths.size())) {
        m_ownWidths[id] = nSize;
        m_followsTexts[id] = FALSE;
        m_fitPending[id] = FALSE;
    }
    PostAutofit();
}

void CListViewEx::SetGridMode(int nMode)
{
    m_nGridMode = nMode;
    viewport()->update();
}

// Records the column and moves the header's arrow; sorting is left to the caller. The column is
// kept as a position, not an id, so it has to be shifted when a column before it is shown or
// hidden. -1 means unsorted.
void CListViewEx::SetSortColumn(int nPosition, BOOL bAscending)
{
    m_nSortColumn = nPosition;
    m_bSortAscending = bAscending ? TRUE : FALSE;
    header()->setSortIndicator(nPosition, bAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    viewport()->update();
}

// The new cells are empty, so a caller with rows in the list must fill them. The own width is
// recorded only for ids inside m_ownWidths, so that vector has to be sized first.
void CListViewEx::InsertColumnAt(int nPosition, const COLUMN_DESC& desc)
{
    m_pModel->InsertColumn(nPosition, {desc.id, desc.format, desc.heading ? desc.heading : ""});
    if (desc.id >= 0 && desc.id < static_cast<int>(m_ownWidths.size()))
        m_ownWidths[desc.id] = std::max(desc.width, 0);
    ApplyWidth(nPosition, desc.width);
}

// A position of -1, as FindColumn gives for a hidden column, is ignored. m_nSortColumn is not
// adjusted here; that is up to the caller.
void CListViewEx::DeleteColumnAt(int nPosition)
{
    if (nPosition >= 0 && nPosition < GetHeaderItemCount())
        m_pModel->RemoveColumn(nPosition);
}

QRect CListViewEx::GetSubItemRect(int nRow, int nPosition) const
{
    const QRect row = visualRect(m_pModel->index(nRow, 0));
    const int left = header()->sectionViewportPosition(nPosition);
    return QRect(left, row.top(), header()->sectionSize(nPosition), row.height());
}

// Sets nRow and nPosition only when it returns TRUE. The column is found from the section edges,
// the left one included and the right one not, so a point on a border belongs to the column on its
// right and a column of width 0 is never hit.
BOOL CListViewEx::CellFromPoint(int x, int y, int& nRow, int& nPosition) const
{
    if (!viewport()->rect().contains(x, y) || GetItemCount() == 0)
        return FALSE;
    const QModelIndex index = indexAt(QPoint(x, y));
    if (!index.isValid())
        return FALSE;
    for (int position = 0; position < GetHeaderItemCount(); ++position) {
        const int left = header()->sectionViewportPosition(position);
        if (x >= left && x < left + header()->sectionSize(position)) {
            nRow = index.row();
            nPosition = position;
            return TRUE;
        }
    }
    return FALSE;
}

// Sorts by the recorded column and direction without changing either; an unsorted list keeps its
// order.
void CListViewEx::Resort()
{
    if (m_nSortColumn != -1)
        SortItems(m_nSortColumn, m_bSortAscending, 0, -1);
}

// The cells are texts, and the sort type decides how they are read: "10" is greater than "9" for
// SORT_INTEGER but less for plain text, where strcmp compares byte by byte. For texts, strcmp's
// result is related to 0, so the same relation codes serve numbers and texts.
BOOL CListViewEx::CompareCells(const std::string& a, const std::string& b, int nSortType, int nRelation)
{
    switch (nSortType) {
    case SORT_INTEGER:
    case SORT_RATING: return relate(toInteger(a), toInteger(b), nRelation);
    case SORT_REAL: return relate(toReal(a), toReal(b), nRelation);
    case SORT_TEXT_NOCASE: return relate(std::strcmp(upperCased(a).c_str(), upperCased(b).c_str()), 0, nRelation);
    default: return relate(std::strcmp(a.c_str(), b.c_str()), 0, nRelation);
    }
}

// A quicksort over row numbers from nLow to nHigh, where -1 stands for the last row. FALSE comes
// back for a bad position or range and also when fewer than two rows lie in it. Rows that compare
// equal may change places.
BOOL CListViewEx::SortItems(int nPosition, BOOL bAscending, int nLow, int nHigh)
{
    if (nPosition < 0 || nPosition >= GetHeaderItemCount())
        return FALSE;
    if (nHigh == -1)
        nHigh = GetItemCount() - 1;
    if (nHigh <= nLow || nLow < 0 || nHigh >= GetItemCount())
        return FALSE;

    // Plain text stays the type if no descriptor has the column's id.
    int sortType = SORT_TEXT;
    const int id = GetColumnId(nPosition);
    COLUMN_DESC* columns = GetColumns();
    for (int k = 0; k < GetColumnCount(); ++k)
        if (columns[k].id == id)
            sortType = columns[k].sortType;

    // The rows are moved through an order of row numbers and placed at once.
    std::vector<int> order(GetItemCount());
    std::iota(order.begin(), order.end(), 0);
    const auto& rows = m_pModel->rows;
    auto text = [&](int position) -> const std::string& { return rows[order[position]].cells[nPosition]; };
    // A descending sort only exchanges the two relation codes.
    const int less = bAscending ? 0 : 1;
    const int greater = bAscending ? 1 : 0;
    // For cells 3, 1, 2 in ascending order the pivot is 1; the first pass turns order {0, 1, 2}
    // into {1, 0, 2}, and the call for the upper two swaps them to {1, 2, 0}, which reads 1, 2, 3.
    std::function<void(int, int)> sort = [&](int low, int high) {
        int lo = low, hi = high;
        const std::string& pivot = text((lo + hi) / 2);  // rows stay; only the order moves
        // The relations are strict, so both scans stop at a cell equal to the pivot; the tests
        // against high and low keep them inside the range.
        while (lo <= hi) {
            while (lo < high && CompareCells(text(lo), pivot, sortType, less))
                ++lo;
            while (hi > low && CompareCells(text(hi), pivot, sortType, greater))
                --hi;
            if (lo <= hi) {
                if (text(lo) != text(hi))
                    std::swap(order[lo], order[hi]);
                ++lo;
                --hi;
            }
        }
        if (low < hi)
            sort(low, hi);
        if (lo < high)
            sort(lo, high);
    };
    sort(nLow, nHigh);
    // order still lists the rows outside the sorted range under their own numbers, as Reorder
    // needs the complete list.
    m_pModel->Reorder(order);
    viewport()->update();
    return TRUE;
}

// metaObject gives the name of the actual view class, so different classes keep separate settings.
// Renaming a class changes where its settings are looked up.
std::string CListViewEx::GetSectionName() const { return metaObject()->className(); }

// Columns come before the sort order, because the stored sort column is a position among the shown
// columns and can be checked only when the hidden ones are gone. The table index doubles as the
// column id, so the descriptor table must hold each id at the index of the same number. Drawing is
// off meanwhile, so no half-restored state is painted.
void CListViewEx::LoadSettings(Profile::CProfileStream* pStream)
{
    if (!pStream)
        return;
    pStream->BeginRead(GetSectionName());
    m_bDrawingEnabled = FALSE;
    const size_t count = static_cast<size_t>(std::max(GetColumnCount(), 0));
    m_ownWidths.resize(count, 0);
    m_followsTexts.resize(count, FALSE);
    m_fitPending.resize(count, FALSE);
    COLUMN_DESC* columns = GetColumns();
    for (int k = 0; k < GetColumnCount(); ++k) {
        const std::string key = "Column#" + std::to_string(k);
        // 0, as no value, stands for the descriptor's width: the column
        // then follows its texts.
        const int value = pStream->ReadInt(key, 0);
        // The low 16 bits are the width and the bits above them mark a hidden column: 0x10078 is a
        // hidden column of width 120.
        int width = low16(value);
        m_followsTexts[k] = width == 0 ? TRUE : FALSE;
        m_fitPending[k] = m_followsTexts[k];
        if (width == 0)
            width = low16(columns[k].width);
        // Written back to the table because a hidden column has no section in the header:
        // OnHeaderMenuCommand takes the width from here when it shows the column, and SaveSettings
        // when it stores it.
        columns[k].width = width;
        if (width != -1) {
            m_ownWidths[k] = width;
            ApplyWidth(FindColumn(k), width);
        }
        // The first column is never hidden, whatever a profile says.
        if ((value & ~0xFFFF) != 0 && k != 0)
            DeleteColumnAt(FindColumn(k));
    }
    m_nGridMode = pStream->ReadInt("Grid Settings", GRID_BOTH);
    const int ascending = pStream->ReadInt("Grid Sort State", 0);
    int column = pStream->ReadInt("Grid Sort Column", -1);
    // A position beyond the shown columns falls back to unsorted, and SortItems then returns at
    // once.
    if (column < -1 || column >= GetHeaderItemCount())
        column = -1;
    SetSortColumn(column, ascending != 0);
    SortItems(column, ascending != 0, 0, -1);
    pStream->EndRead();
    m_bDrawingEnabled = TRUE;
    viewport()->update();
}

// A column 120 wide is stored as 0x78, or as 0x10078 when hidden. The width vectors are indexed
// without a check, so the columns must have been built first, which OnDestroy makes sure of.
void CListViewEx::SaveSettings(Profile::CProfileStream* pStream)
{
    if (!pStream)
        return;
    pStream->BeginWrite(GetSectionName());
    COLUMN_DESC* columns = GetColumns();
    for (int k = 0; k < GetColumnCount(); ++k) {
        const int position = FindColumn(k);
        // A shown column keeps its own width, not the stretch of the last
        // one; one that follows its texts has none to keep.
        if (position != -1 && m_followsTexts[k])
            continue;
        const int width = position != -1 ? m_ownWidths[k] : columns[k].width;
        if (width == 0)
            continue;
        pStream->WriteInt("Column#" + std::to_string(k), (width & 0xFFFF) | (position == -1 ? kStoredHiddenBit : 0));
    }
    pStream->WriteInt("Grid Settings", m_nGridMode);
    pStream->WriteInt("Grid Sort State", m_bSortAscending);
    pStream->WriteInt("Grid Sort Column", m_nSortColumn);
    pStream->EndWrite();
}

namespace {

Profile::CProfileStream* applicationProfile()
{
    if (CDunmereApp* app = GetDunmereApp())
        return app->GetProfileStream();
    // A view outside the program (a test, a tool) still keeps its settings.
    static Profile::CRegistryStream fallback;
    // Created on first use and shared from then on, so the pointer stays valid until the program
    // ends.
    return &fallback;
}

}  // namespace

// Inserts every column of the table first and lets LoadSettings remove the hidden ones. Columns
// from an earlier call are deleted, so a second call starts afresh. The vectors are sized before
// InsertColumnAt runs, because it drops the width of an id that lies beyond them.
void CListViewEx::OnInitialUpdate()
{
    CView::OnInitialUpdate();
    m_bColumnsBuilt = TRUE;
    while (GetHeaderItemCount() > 0)
        DeleteColumnAt(GetHeaderItemCount() - 1);
    m_ownWidths.assign(static_cast<size_t>(std::max(GetColumnCount(), 0)), 0);
    m_followsTexts.assign(m_ownWidths.size(), FALSE);
    m_fitPending.assign(m_ownWidths.size(), FALSE);
    COLUMN_DESC* columns = GetColumns();
    for (int k = 0; k < GetColumnCount(); ++k)
        InsertColumnAt(k, columns[k]);
    LoadSettings(applicationProfile());
}

// Saves once, however often it is called, and not at all before the columns are built, when there
// is no layout to store.
void CListViewEx::OnDestroy()
{
    if (m_bSettingsSaved || !m_bColumnsBuilt)
        return;
    m_bSettingsSaved = TRUE;
    SaveSettings(applicationProfile());
}

std::unique_ptr<QMenu> CListViewEx::CreateHeaderMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    COLUMN_DESC* columns = GetColumns();
    // Starts at 1: the first column can't be hidden, so it gets no item.
    for (int k = 1; k < GetColumnCount(); ++k) {
        QAction* action = menu->addAction(QString::fromUtf8(columns[k].heading));
        SetCommandId(action, ID_COLUMN_FIRST + columns[k].id);
        action->setCheckable(true);
        action->setChecked(FindColumn(columns[k].id) != -1);
    }
    menu->addSeparator();
    QMenu* grid = menu->addMenu(QStringLiteral("Grid Settings"));
    // Picked by mode number below, so the order must follow GRID_NONE to GRID_BOTH.
    const char* modes[] = {"None", "Vertical", "Horizontal", "Both"};
    for (int mode = GRID_NONE; mode <= GRID_BOTH; ++mode) {
        QAction* action = grid->addAction(QString::fromUtf8(modes[mode]));
        SetCommandId(action, ID_GRID_NONE + mode);
        action->setCheckable(true);
        action->setChecked(mode == m_nGridMode);
    }
    // The views' own update handlers may change the items; nothing is
    // disabled for want of a handler.
    for (QMenu* each : {menu.get(), grid})
        for (QAction* action : each->actions())
            if (UINT id = GetCommandId(action)) {
                CCmdUI state(id, action);
                state.DoUpdate(this, FALSE);
            }
    return menu;
}

void CListViewEx::OnHeaderContextMenu(const QPoint& pos)
{
    std::unique_ptr<QMenu> menu = CreateHeaderMenu();
    QAction* chosen = menu->exec(header()->mapToGlobal(pos));
    // A dismissed menu gives command 0, which shows or hides no column.
    OnHeaderMenuCommand(chosen ? GetCommandId(chosen) : 0);
}

// Toggles a column. One that is shown gets its cells filled from the rows' stored texts; one that
// is hidden loses its cells, while texts set through SetCellText live on in ITEM_TEXT. Grid
// commands are taken out first, or they would be read as column ids.
void CListViewEx::OnHeaderMenuCommand(UINT nCommand)
{
    if (nCommand >= ID_GRID_NONE && nCommand <= ID_GRID_BOTH) {
        SetGridMode(static_cast<int>(nCommand - ID_GRID_NONE));
        return;
    }
    setUpdatesEnabled(false);
    const int id = static_cast<int>(nCommand) - static_cast<int>(ID_COLUMN_FIRST);
    const int shownAt = FindColumn(id);
    if (shownAt == -1) {
        COLUMN_DESC* columns = GetColumns();
        for (int k = 0; k < GetColumnCount(); ++k) {
            if (columns[k].id != id)
                continue;
            const int position = GetInsertPosition(id);
            InsertColumnAt(position, columns[k]);
            for (int row = 0; row < GetItemCount(); ++row) {
                const ITEM_TEXT* data = m_pModel->rows[row].data;
                const bool stored = data && data->m_pTexts && id >= 0 && id < GetColumnCount();
                SetItemText(row, position, stored ? data->m_pTexts[id] : std::string());
            }
            // The sorted column moves one place to the right when the new one lands at or before
            // it: from position 2 to 3 if a column is inserted at 1.
            if (m_nSortColumn != -1 && m_nSortColumn >= position)
                SetSortColumn(m_nSortColumn + 1, m_bSortAscending);
            // One never fitted while hidden is fitted now.
            WantFit();
            break;
        }
    } else if (id != 0) {
        // Hiding the sorted column leaves the rows in their order but marks the list as unsorted;
        // a sorted column further right moves one place to the left.
        if (m_nSortColumn == shownAt)
            SetSortColumn(-1, m_bSortAscending);
        else if (m_nSortColumn > shownAt)
            SetSortColumn(m_nSortColumn - 1, m_bSortAscending);
        DeleteColumnAt(shownAt);
    }
    // Another column may be the last one now, so the stretch has to be handed over.
    Autofit();
    setUpdatesEnabled(true);
    viewport()->update();
}

// One flag holds the direction for all columns, so each click flips it whichever column is
// clicked: after an ascending sort by one column, a click on another sorts descending.
void CListViewEx::OnColumnClick(int nPosition)
{
    const BOOL ascending = !m_bSortAscending;
    SetSortColumn(nPosition, ascending);
    SortItems(nPosition, ascending, 0, -1);
}

// Puts the own widths into the header and gives the last column what is left of the viewport. With
// a viewport of 500 and other columns of 120 and 180, a last column with an own width of 150 is
// shown 200 wide; in a viewport of 400 it keeps 150 and runs past the edge. The own widths stay
// unchanged, so repeated calls give the same result.
void CListViewEx::Autofit()
{
    const int count = GetHeaderItemCount();
    if (count == 0)
        return;
    int others = 0;
    for (int position = 0; position + 1 < count; ++position) {
        // A column that was the last one gives its stretch back.
        ApplyWidth(position, GetOwnColumnWidth(GetColumnId(position)));
        others += GetColumnWidth(position);
    }
    ApplyWidth(count - 1, std::max(GetOwnColumnWidth(GetColumnId(count - 1)), viewport()->width() - others));
}

// Measures at most kFitRows rows from nFirst on, which bounds the cost in a long list; wider texts
// further down do not count. 0 means no rows or only empty texts.
int CListViewEx::ContentWidth(int nPosition, int nFirst, int nLast) const
{
    const QFontMetrics metrics = viewport()->fontMetrics();
    int widest = 0;
    const int last = std::min({nLast, GetItemCount() - 1, nFirst + kFitRows - 1});
    for (int row = std::max(nFirst, 0); row <= last; ++row)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(GetItemText(row, nPosition))));
    return widest;
}

int CListViewEx::GetCellWidth(int nColumnId, const std::string& text) const
{
    // The first column is never hidden: it always stands first.
    return AddCellMargins(viewport()->fontMetrics().horizontalAdvance(QString::fromStdString(text)), nColumnId == 0);
}

// Must match the text rectangle in DrawItem, or fitted texts would be cut with an ellipsis. With a
// space 4 pixels wide the offset is 8, so a text of 100 needs 100 + 16 + 1 = 117, and in a first
// column without icons 100 + 8 + 4 + 1 = 113.
int CListViewEx::AddCellMargins(int nTextWidth, bool bFirstColumn) const
{
    // Twice the offset, or in the first column the icon and one and a half.
    const int offset = 2 * viewport()->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    if (!bFirstColumn)
        return nTextWidth + 2 * offset + 1;
    const int icon = m_images.empty() ? 0 : kIconMargin + kIconSize;
    return nTextWidth + icon + offset + offset / 2 + 1;
}

// Sets the own width of each shown column that waits for a fit, then lets Autofit apply the
// widths. It measures the rows that WantFit has collected, or the list from its top when all rows
// are wanted. Texts count only up to kFitChars average characters, so one very long text can't
// claim the whole view.
void CListViewEx::FitColumns()
{
    if (!m_bShownOnce)
        return;
    COLUMN_DESC* columns = GetColumns();
    const bool rows = GetItemCount() > 0;
    const int limit = viewport()->fontMetrics().averageCharWidth() * kFitChars;
    const bool allRows = m_bFitAllRows;
    const int first = allRows ? 0 : m_nFitFirstRow;
    const int last = allRows ? GetItemCount() - 1 : m_nFitLastRow;
    // Cleared before the work starts, so a request that comes later begins a new range.
    m_bFitAllRows = FALSE;
    m_nFitFirstRow = m_nFitLastRow = -1;
    // Wider columns may bring a scroll bar over the bottom row: the current
    // row stays in view when it was.
    const QModelIndex current = currentIndex();
    const bool currentShown = current.isValid() && viewport()->rect().contains(visualRect(current));
    bool widened = false;
    for (int position = 0; position < GetHeaderItemCount(); ++position) {
        const int id = GetColumnId(position);
        if (!IsColumnFitPending(id) || id >= GetColumnCount())
            continue;
        // Never narrower than the table has it, nor than the heading needs;
        // later rows only widen it.
        int width = std::max(columns[id].width, header()->sectionSizeHint(position));
        // Ratings are drawn as stars, so the width of their digits says nothing about the room
        // they need.
        if (rows && columns[id].sortType != SORT_RATING)
            if (const int widest = ContentWidth(position, first, last))
                width = std::max(width, AddCellMargins(std::min(widest, limit), position == 0));
        // Only some rows were measured, so the present width has to stand for the others.
        if (!allRows)
            width = std::max(width, m_ownWidths[id]);
        widened = widened || width != m_ownWidths[id];
        m_ownWidths[id] = width;
        // A column fitted to its heading alone fits again once rows come.
        if (rows)
            m_fitPending[id] = FALSE;
    }
    if (allRows || widened)
        Autofit();
    if (widened && currentShown) {
        // Brings the scroll bars up to date at once, as EnsureVisible needs their new ranges and
        // the new viewport size.
        updateGeometries();
        EnsureVisible(current.row());
    }
}

// Marks the columns that follow their texts and merges the rows with those already waiting:
// requests for row 5 and row 9 give the range 5 to 9. A negative nFirst asks for all rows. Nothing
// is noted before the first show, because showEvent starts the first fit.
void CListViewEx::WantFit(int nFirst, int nLast)
{
    if (!m_bShownOnce)
        return;
    if (nFirst < 0)
        m_bFitAllRows = TRUE;
    m_nFitFirstRow = m_nFitFirstRow < 0 ? nFirst : std::min(m_nFitFirstRow, nFirst);
    m_nFitLastRow = std::max(m_nFitLastRow, nLast);
    // A hidden column keeps waiting until it is shown again; only a shown
    // one can be fitted.
    bool wanted = false;
    for (int position = 0; position < GetHeaderItemCount(); ++position) {
        const int id = GetColumnId(position);
        if (IsColumnFollowingTexts(id)) {
            m_fitPending[id] = TRUE;
            wanted = true;
        }
    }
    // Starting a timer that already runs restarts it, so a burst of inserts ends in one fit.
    if (wanted)
        m_pFitTimer->start();
}

// Puts Autofit off until control is back in the event loop and folds repeated calls into one. The
// flag is cleared only after Autofit, so a resize that it causes does not post another round. With
// the view as context object, Qt drops the call if the view is destroyed first.
void CListViewEx::PostAutofit()
{
    if (m_bAutofitPending)
        return;
    m_bAutofitPending = TRUE;
    QTimer::singleShot(0, this, [this] {
        if (!m_bAutofitPending)
            return;
        m_bDrawingEnabled = FALSE;
        Autofit();
        m_bDrawingEnabled = TRUE;
        viewport()->update();
        m_bAutofitPending = FALSE;
    });
}

// The height that shows nRows rows without scrolling: with a heading of 24, rows of 22, a frame of
// 1 and no horizontal scroll bar, three rows need 24 + 66 + 2 = 92. A row height of 0 or less is
// replaced by one worked out from the font and the icon size.
int ListHeightFor(const QTreeView* pView, int nRows, int nRowHeight)
{
    if (nRowHeight <= 0)
        nRowHeight = std::max(pView->fontMetrics().height(), CListViewEx::kIconSize) + kRowPadding;
    const int heading = pView->isHeaderHidden() ? 0 : pView->header()->sizeHint().height();
    const int scrollBar = pView->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
        ? 0
        : pView->horizontalScrollBar()->sizeHint().height();
    return heading + nRows * nRowHeight + scrollBar + 2 * pView->frameWidth();
}

QSize CListViewEx::minimumSizeHint() const
{
    return QSize(QTreeView::minimumSizeHint().width(), ListHeightFor(this, kLeastRows, m_pModel->rowHeight));
}

// One line for each shown column, with the whole cell text even where DrawItem shortens it with an
// ellipsis.
std::string CListViewEx::GetRowTooltip(int nRow) const
{
    std::string text;
    for (int position = 0; position < GetHeaderItemCount(); ++position) {
        if (position)
            text += '\n';
        text += m_pModel->columns[position].heading.substr(0, kTooltipHeadingChars);
        text += ": ";
        text += GetItemText(nRow, position);
    }
    return text;
}

// Counts whole star widths from the cell's left edge: a point in the first gives 0, in the second
// 1, up to kMaxRating. Going through SetCellText puts the rating into the row's stored texts as
// well.
void CListViewEx::SetRatingFromPoint(int nRow, int nColumnId, const QRect& cell, int x)
{
    const int value = std::min((x - cell.left()) / kStarSize, kMaxRating);
    SetCellText(nRow, nColumnId, std::to_string(std::max(value, 0)));
}

void CListViewEx::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    PostAutofit();
}

void CListViewEx::showEvent(QShowEvent* event)
{
    QTreeView::showEvent(event);
    // Later shows keep the widths as they are.
    if (m_bShownOnce)
        return;
    // Fitted once the view has its place and size.
    m_bShownOnce = TRUE;
    m_pFitTimer->start();
}

void CListViewEx::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint pt = event->position().toPoint();
        int row = -1, position = -1;
        // Tested before the base class handles the press and changes the selection. Only a row
        // that was already the first selected one can be rated, so the click that selects a row
        // leaves its rating alone.
        if (CellFromPoint(pt.x(), pt.y(), row, position) && row == GetNextSelectedItem(-1)) {
            const int id = GetColumnId(position);
            COLUMN_DESC* columns = GetColumns();
            if (id >= 0 && id < GetColumnCount() && columns[id].sortType == SORT_RATING) {
                m_nRatingRow = row;
                m_nRatingColumn = id;
                // Kept for the whole drag; moves and the release are tested against this rectangle
                // without looking the cell up again.
                m_rcRatingCell = GetSubItemRect(row, position);
                m_bRatingTracking = TRUE;
                SetRatingFromPoint(row, id, m_rcRatingCell, pt.x());
            }
        }
    }
    QTreeView::mousePressEvent(event);
}

void CListViewEx::mouseMoveEvent(QMouseEvent* event)
{
    // While a rating is dragged, moves do not reach the base class, so no drag selection starts.
    // Leaving the cell ends the tracking and keeps the last rating set.
    if (m_bRatingTracking) {
        const QPoint pt = event->position().toPoint();
        if (m_rcRatingCell.contains(pt))
            SetRatingFromPoint(m_nRatingRow, m_nRatingColumn, m_rcRatingCell, pt.x());
        else
            m_bRatingTracking = FALSE;
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void CListViewEx::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_bRatingTracking) {
        const QPoint pt = event->position().toPoint();
        if (m_rcRatingCell.contains(pt))
            SetRatingFromPoint(m_nRatingRow, m_nRatingColumn, m_rcRatingCell, pt.x());
        m_bRatingTracking = FALSE;
    }
    QTreeView::mouseReleaseEvent(event);
}

bool CListViewEx::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (!index.isValid()) {
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(help->globalPos(), QString::fromStdString(GetRowTooltip(index.row())), viewport(),
                           visualRect(index));
        return true;
    }
    return QTreeView::viewportEvent(event);
}

void CListViewEx::paintEvent(QPaintEvent* event)
{
    if (!m_bDrawingEnabled)
        return;
    QTreeView::paintEvent(event);
    QPainter painter(viewport());
    if (m_nGridMode == GRID_VERTICAL || m_nGridMode == GRID_BOTH) {
        painter.setPen(GridColour());
        // A running sum of widths from the scrolled left edge: columns of 120 and 180 give lines
        // at 120 and 300. They are drawn after the rows and over the whole height, so they also
        // cross the empty area below the last row.
        int x = -horizontalScrollBar()->value();
        for (int position = 0; position < GetHeaderItemCount(); ++position) {
            x += GetColumnWidth(header()->logicalIndex(position));
            if (x >= viewport()->width())
                break;
            painter.drawLine(x, 0, x, viewport()->height());
        }
    }
    // With no row to carry it (an empty list), the focus mark runs round
    // the list.
    if (hasFocus() && !currentIndex().isValid()) {
        QStyleOptionFocusRect focusOption;
        focusOption.initFrom(this);
        focusOption.rect = viewport()->rect();
        focusOption.backgroundColor = palette().color(QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focusOption, &painter, this);
    }
}

// Replaces Qt's own row painting: row, rectangle, state and base colours go into a LIST_DRAW_ITEM,
// and DrawItem paints from that. save and restore keep its pen and clip changes from reaching the
// next row.
void CListViewEx::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!m_bDrawingEnabled)
        return;
    LIST_DRAW_ITEM item;
    item.pDC = painter;
    item.nRow = index.row();
    item.rcItem = QRect(0, option.rect.top(), std::max(viewport()->width(), header()->length()), option.rect.height());
    item.nState = GetItemState(index.row(), LVIS_SELECTED | LVIS_FOCUSED);
    item.textColor = palette().color(QPalette::Text);
    item.bkColor = palette().color(QPalette::Base);
    painter->save();
    const_cast<CListViewEx*>(this)->DrawItem(&item);
    painter->restore();
}

QColor CListViewEx::GridColour() const
{
    return PaletteTint(palette().color(QPalette::Base), palette().color(QPalette::Text), kGridShare);
}

QColor CListViewEx::SortShade() const
{
    return PaletteTint(palette().color(QPalette::Base), palette().color(QPalette::Text), kSortShadeShare);
}

// Shades the sorted column. A selected row keeps its highlight, and an unselected row with its own
// background colour is left alone. The last row also carries the shade down to the bottom of the
// view; when it is selected, the fill starts just below it.
void CListViewEx::ShadeCell(QPainter* painter, const QRect& cell, int nRow, bool bHighlighted,
                            const QColor& bkColor) const
{
    if (bkColor != palette().color(QPalette::Base) && !bHighlighted)
        return;
    if (nRow == GetItemCount() - 1) {
        QRect below(cell.left(), bHighlighted ? cell.bottom() + 1 : cell.top(), cell.width(), viewport()->height());
        painter->save();
        painter->setClipRect(below);
        painter->fillRect(below, SortShade());
        painter->restore();
    } else if (!bHighlighted) {
        painter->fillRect(cell, SortShade());
    }
}

// Draws filled stars from the left and stops before one that would not fit whole. In a highlighted
// row outlines follow up to kMaxRating, so a rating of 3 shows three filled stars and the rest
// empty.
void CListViewEx::DrawRating(QPainter* painter, const QRect& rect, int nValue, bool bHighlighted) const
{
    auto star = [&](int x, bool filled) {
        QPainterPath path;
        const QPointF centre(x + kStarSize / 2.0, rect.top() + (rect.height() - kStarSize) / 2.0 + kStarSize / 2.0);
        // Ten points 36 degrees apart, starting at the top and lying in turn on radius 7 and
        // radius 3, make the five-pointed star.
        for (int i = 0; i < 10; ++i) {
            const double radius = (i % 2 == 0) ? 7.0 : 3.0;
            const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            const QPointF point = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        path.closeSubpath();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (filled) {
            painter->setPen(QColor(0xB0, 0x70, 0x00));
            painter->setBrush(bHighlighted ? QColor(0xFF, 0xE0, 0x60) : QColor(0xF0, 0xB0, 0x20));
        } else {
            painter->setPen(palette().color(QPalette::HighlightedText));
            painter->setBrush(Qt::NoBrush);
        }
        painter->drawPath(path);
        painter->restore();
    };
    int x = rect.left();
    int drawn = 0;
    for (int i = 0; i < nValue; ++i) {
        star(x, true);
        ++drawn;
        x += kStarSize;
        if (x + kStarSize > rect.right() + 1)
            return;
    }
    if (!bHighlighted)
        return;
    for (; drawn < kMaxRating && x < rect.right() + 1; ++drawn, x += kStarSize)
        star(x, false);
}

// Paints from back to front, so the order of the steps matters: background, then in each cell the
// sort shade, the icon and the text or stars, and at the end the focus mark and the grid line. A
// selected row takes palette colours instead of those in pItem: the highlight while the list has
// the focus, the button colours while it has not.
void CListViewEx::DrawItem(LIST_DRAW_ITEM* pItem)
{
    QPainter* painter = pItem->pDC;
    const int row = pItem->nRow;
    const bool selected = (pItem->nState & LVIS_SELECTED) != 0;
    const bool focus = hasFocus();
    const bool highlighted = selected;  // the list always shows its selection
    const bool inactive = selected && !focus;

    QColor text = pItem->textColor;
    QColor background = pItem->bkColor;
    const QRect bounds = pItem->rcItem;
    if (highlighted) {
        text = inactive ? palette().color(QPalette::WindowText) : palette().color(QPalette::HighlightedText);
        background = inactive ? palette().color(QPalette::Button) : palette().color(QPalette::Highlight);
    }
    painter->fillRect(bounds.adjusted(0, 0, viewport()->width(), 0), background);

    const int offset = 2 * painter->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    const int scroll = -horizontalScrollBar()->value();
    COLUMN_DESC* columns = GetColumns();
    const int count = GetHeaderItemCount();
    int left = scroll;
    for (int position = 0; position < count; ++position) {
        const QRect cell(left, bounds.top(), GetColumnWidth(position), bounds.height());
        left += cell.width();
        if (cell.width() <= 0)
            continue;
        painter->save();
        // Keeps an icon, a long text or the stars from running into the next column.
        painter->setClipRect(cell, Qt::IntersectClip);
        if (position == m_nSortColumn) {
            // ShadeCell may paint below the row, where the cell's clip would cut it off, so
            // clipping is lifted for the call and set again after it.
            painter->setClipping(false);
            ShadeCell(painter, cell, row, highlighted, pItem->bkColor);
            painter->setClipRect(cell);
        }
        QRect textRect = cell.adjusted(offset, 0, -offset, 0);
        if (position == 0) {
            int iconRight = cell.left();
            const int image = GetItemImage(row);
            if (!m_images.empty() && image >= 0 && image < static_cast<int>(m_images.size())) {
                const int top = cell.top() + (cell.height() - kIconSize) / 2;
                painter->drawPixmap(QRect(cell.left() + kIconMargin, top, kIconSize, kIconSize), m_images[image]);
                iconRight = cell.left() + kIconMargin + kIconSize;
            }
            textRect = QRect(iconRight + offset / 2, cell.top(), cell.right() - offset - iconRight - offset / 2 + 1,
                             cell.height());
        }
        const std::string value = GetItemText(row, position);
        // An empty rating draws nothing, while "0" in a selected row shows outlines only.
        if (!value.empty()) {
            const int id = GetColumnId(position);
            const COLUMN_DESC* desc = (id >= 0 && id < GetColumnCount()) ? &columns[id] : nullptr;
            if (position != 0 && desc && desc->sortType == SORT_RATING) {
                DrawRating(painter, textRect, std::clamp(toInteger(value), 0, kMaxRating), highlighted);
            } else {
                Qt::Alignment align = Qt::AlignVCenter;
                const int format = desc ? desc->format : LVCFMT_LEFT;
                align |= position == 0 || format == LVCFMT_LEFT ? Qt::AlignLeft
                    : format == LVCFMT_RIGHT                    ? Qt::AlignRight
                                                                : Qt::AlignHCenter;
                painter->setPen(text);
                // The lower bound of 0 covers a cell that is narrower than its margins.
                const QString shown = painter->fontMetrics().elidedText(QString::fromStdString(value), Qt::ElideRight,
                                                                        std::max(textRect.width(), 0));
                painter->drawText(textRect, static_cast<int>(align) | Qt::TextSingleLine, shown);
            }
        }
        painter->restore();
    }

    if ((pItem->nState & LVIS_FOCUSED) && focus) {
        QStyleOptionFocusRect focusOption;
        focusOption.initFrom(this);
        focusOption.rect = bounds.adjusted(0, 0, -1, -1);
        focusOption.backgroundColor = background;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focusOption, painter, this);
    }
    if (m_nGridMode == GRID_HORIZONTAL || m_nGridMode == GRID_BOTH) {
        painter->setPen(GridColour());
        // Takes the row's lowest pixel line and runs on past the last column to the edge of the
        // view.
        painter->drawLine(bounds.left(), bounds.bottom(), bounds.right() + viewport()->width(), bounds.bottom());
    }
}
