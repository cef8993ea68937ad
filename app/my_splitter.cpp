/*
 * Lays out rows and columns of stacked panes with draggable bars between them. Two sets of sizes
 * exist: the records, holding what the user, the callers and LayoutRowCol decided, and the placed
 * sizes, which GiveLeastSizes derives from them so that shown views have room. RecalcLayout runs
 * both steps and then places the panes; painting, hit testing and dragging find the bars from the
 * placed sizes. Hiding, showing and switching views change panes and records first and end in
 * RecalcLayout. m_bResizing tells the layout whether minimums hold or may be rewritten.
 */
#include "app/my_splitter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QStackedWidget>

#include <algorithm>
#include <climits>

namespace {

constexpr int kDefaultBarWidth = 4;
// The frame around the panes; flat bars need none.
constexpr int kFrameworkBorder = 0;
// Two system borders, taken off a pane that gets the space of a bar it lacks room for.
constexpr int kDoubleBorder = 2;

// The records' sizes are ints; keep the arithmetic off the edges.
int clampAdd(int a, long long b) { return static_cast<int>(std::clamp<long long>(a + b, INT_MIN, INT_MAX)); }

}  // namespace

// Walks the records from first to last, handing out what is left of nSize. With two records
// without minimums, nSize 500, a gap of 4 and a first record of 200, the last gets 296. While
// resizing, nMinSize is held and ideal sizes move; otherwise nMinSize itself may be rewritten to
// fit. The records change in place, so the result is the input of the next call.
void LayoutRowCol(std::vector<CRowColInfo>& info, int nSize, int nGap, BOOL bResizing)
{
    const int n = static_cast<int>(info.size());
    if (n == 0)
        return;
    int size = std::max(nSize, 0);
    for (int i = 0; i < n - 1; ++i) {
        // The ideal size is lifted to the minimum in the record itself, so a bar dragged below the
        // minimum ends at the minimum.
        info[i].nIdealSize = std::max(info[i].nIdealSize, info[i].nMinSize);
        info[i].nCurSize = info[i].nIdealSize;
    }
    // More than the space left, so the last record falls into a branch that cuts it to the
    // remainder.
    info[n - 1].nCurSize = INT_MAX;

    for (int i = 0; i < n; ++i) {
        CRowColInfo& record = info[i];
        if (size == 0 || (size < record.nMinSize && i != 0)) {
            // Starved: take what the record lacks from the others, last first.
            if (!bResizing)
                record.nMinSize = size;
            record.nCurSize = size;
            // Outside a resize nMinSize was just set to size, so the deficit is 0 and nothing is
            // borrowed.
            int deficit = record.nMinSize - size;
            for (int j = n - 1; j >= 0 && deficit > 0; --j) {
                if (j == i || info[j].nCurSize <= info[j].nMinSize)
                    continue;
                CRowColInfo& donor = info[j];
                // Taken in 64 bits because a donor may still stand at INT_MAX.
                const long long spare = static_cast<long long>(donor.nCurSize) - donor.nMinSize;
                const int taken = static_cast<int>(std::min<long long>(spare, deficit));
                donor.nCurSize -= taken;
                donor.nIdealSize = std::max(0, donor.nIdealSize - taken);
                record.nCurSize += taken;
                deficit -= taken;
                if (deficit == 0 && !bResizing && record.nMinSize != 0)
                    record.nMinSize = record.nCurSize;
            }
            // The space is used up, so the records after this one start with nothing and borrow in
            // turn.
            size = 0;
        } else if (record.nCurSize == 0) {
            // A collapsed record stays collapsed.
        } else if (size < record.nCurSize) {
            // Without a minimum the record shrinks but keeps its ideal size, so it grows back when
            // there is room.
            if (record.nMinSize == 0) {
                record.nCurSize = size;
            } else if (!bResizing) {
                // The new minimum makes a later resize hold the record at the size it has now.
                record.nMinSize = size;
                record.nCurSize = size;
            } else {
                // While the window is resized a record with a minimum keeps it;
                // the change goes to the last record without one. Its ideal size
                // follows, so the next layout keeps the distribution.
                record.nCurSize = record.nMinSize;
                // Positive when space is left over, negative when the first record has less than
                // its minimum. With 500 pixels, a gap of 4, a left record at 200 and a right one
                // with minimum 150, the right is offered 296: it stays at 150 and the left grows
                // by 146 to 346.
                const int difference = size - record.nMinSize;
                for (int j = n - 1; j >= 0; --j) {
                    if (info[j].nMinSize == 0) {
                        info[j].nCurSize = clampAdd(info[j].nCurSize, difference);
                        info[j].nIdealSize = std::max(0, clampAdd(info[j].nIdealSize, difference));
                        break;
                    }
                }
            }
            size = 0;
        } else {
            size -= record.nCurSize;
        }

        if (i != n - 1) {
            if (size > nGap) {
                size -= nGap;
            } else {
                // No room for a whole bar: with a gap of 4, 3 pixels left and a record of 100, the
                // record ends at 100 + 3 - 2 = 101.
                record.nCurSize += size;
                if (record.nCurSize > nGap - kDoubleBorder)
                    record.nCurSize -= nGap - kDoubleBorder;
                size = 0;
            }
        }
    }
    // This can lift the sum above nSize; RecalcLayout has GiveLeastSizes trim the placed sizes
    // afterwards.
    for (CRowColInfo& record : info)
        record.nCurSize = std::max(record.nCurSize, record.nMinSize);
}

namespace {

// Takes up to nWanted from the sizes above their least, the last or the
// first first (skipping nExcept); what was taken.
int takeSpare(std::vector<int>& sizes, const std::vector<int>& least, size_t nExcept, int nWanted, bool bLastFirst)
{
    int taken = 0;
    const size_t n = sizes.size();
    for (size_t k = 0; k < n && taken < nWanted; ++k) {
        const size_t j = bLastFirst ? n - 1 - k : k;
        // Zero or negative for a size at or below its least, which then gives nothing.
        const int spare = sizes[j] - least[j];
        if (j == nExcept || spare <= 0)
            continue;
        const int part = std::min(spare, nWanted - taken);
        sizes[j] -= part;
        taken += part;
    }
    return taken;
}

}  // namespace

// For sizes 50 and 300, leasts 80 and 100 and a space of 340, the first pass takes the 10 pixels
// too many from the second size, as the first has none to spare; the second pass moves 30 across,
// giving 80 and 260. A size stays short when the others have nothing spare, and a sum below nSpace
// is not stretched to it.
void GiveLeastSizes(std::vector<int>& sizes, const std::vector<int>& least, int nSpace)
{
    // The lists are matched by index, so with unequal lengths the sizes are left as they are.
    if (sizes.size() != least.size())
        return;
    long long total = 0;
    for (int size : sizes)
        total += size;
    // The first rows give way first, as they do when the window shrinks.
    if (total > nSpace)
        takeSpare(sizes, least, sizes.size(), static_cast<int>(std::min<long long>(total - nSpace, INT_MAX)), false);
    // The entry being raised is skipped as a donor, and what moves leaves the sum unchanged.
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] < least[i])
            sizes[i] += takeSpare(sizes, least, i, least[i] - sizes[i], true);
}

CMySplitter::CMySplitter(QWidget* pOwner, BOOL bFixed)
    : m_pOwner(pOwner),
      m_bFixed(bFixed),
      m_cxSplitter(kDefaultBarWidth),
      m_cySplitter(kDefaultBarWidth),
      m_cxBorder(kFrameworkBorder),
      m_cyBorder(kFrameworkBorder),
      m_cxSplitterGap(kDefaultBarWidth + kFrameworkBorder),
      m_cySplitterGap(kDefaultBarWidth + kFrameworkBorder)
{
    // Moves without a pressed button have to arrive too, so that mouseMoveEvent can show the
    // resize cursor over a bar.
    setMouseTracking(true);
}

CMySplitter::~CMySplitter() = default;

// Works once: a non-zero m_nRows refuses a second call. The record vectors get their full length
// here and keep it; hiding lowers m_nRows or m_nCols and shifts the entries, so the counts and not
// the vector sizes say what is shown.
BOOL CMySplitter::CreateStatic(QWidget* pParent, int nRows, int nCols)
{
    if (nRows < 1 || nCols < 1 || m_nRows)
        return FALSE;
    // Qt hides a widget when its parent is set, which is why show() follows below.
    setParent(pParent);
    m_nRows = nRows;
    m_nCols = nCols;
    m_rowInfo.assign(nRows, CRowColInfo{});
    m_colInfo.assign(nCols, CRowColInfo{});
    m_panes.assign(nRows, PaneRow(nCols, nullptr));
    for (int row = 0; row < nRows; ++row) {
        for (int col = 0; col < nCols; ++col) {
            auto* pane = new QStackedWidget(this);
            // Otherwise the stack's layout would impose its views' minimum size on the pane, and
            // setGeometry in RecalcLayout could not go below it.
            pane->layout()->setSizeConstraint(QLayout::SetNoConstraint);
            pane->setMinimumSize(0, 0);
            m_panes[row][col] = pane;
        }
    }
    if (pParent)
        show();
    return TRUE;
}

// The bounds are the shown rows and columns, so an index means the present position and shifts
// when something before it is hidden.
QStackedWidget* CMySplitter::Pane(int row, int col) const
{
    if (row < 0 || row >= m_nRows || col < 0 || col >= m_nCols)
        return nullptr;
    return m_panes[row][col];
}

// The ideal sizes belong to the whole row and column, so the last view added sets them for its
// neighbours as well. Nothing is laid out here; the sizes count from the next RecalcLayout.
BOOL CMySplitter::CreateView(int row, int col, QWidget* pView, QSize sizeInit)
{
    QStackedWidget* pane = Pane(row, col);
    if (!pane || !pView)
        return FALSE;
    pane->addWidget(pView);
    pane->setCurrentWidget(pView);
    m_colInfo[col].nIdealSize = sizeInit.width();
    m_rowInfo[row].nIdealSize = sizeInit.height();
    return TRUE;
}

QWidget* CMySplitter::GetPane(int row, int col) const
{
    QStackedWidget* pane = Pane(row, col);
    return pane ? pane->currentWidget() : nullptr;
}

// The current size is carried over, so the geometry stays until the next RecalcLayout. The
// initialiser follows the field order minimum, ideal, current, not that of the parameters.
void CMySplitter::SetRowInfo(int row, int cyIdeal, int cyMin)
{
    if (row >= 0 && row < static_cast<int>(m_rowInfo.size()))
        m_rowInfo[row] = CRowColInfo{cyMin, cyIdeal, m_rowInfo[row].nCurSize};
}

void CMySplitter::SetColumnInfo(int col, int cxIdeal, int cxMin)
{
    if (col >= 0 && col < static_cast<int>(m_colInfo.size()))
        m_colInfo[col] = CRowColInfo{cxMin, cxIdeal, m_colInfo[col].nCurSize};
}

CRowColInfo CMySplitter::GetRowInfo(int row) const
{
    return row >= 0 && row < static_cast<int>(m_rowInfo.size()) ? m_rowInfo[row] : CRowColInfo{};
}

CRowColInfo CMySplitter::GetColumnInfo(int col) const
{
    return col >= 0 && col < static_cast<int>(m_colInfo.size()) ? m_colInfo[col] : CRowColInfo{};
}

QRect CMySplitter::InsideRect() const { return rect().adjusted(m_cxBorder, m_cyBorder, -m_cxBorder, -m_cyBorder); }

// Adds up the placed sizes and gaps before the row: after rows of 100 and 50 with a gap of 4, row
// 2 starts 158 pixels below the inside top.
int CMySplitter::RowTop(int row) const
{
    int y = InsideRect().top();
    for (int i = 0; i < row; ++i)
        y += GetPlacedRowSize(i) + m_cySplitterGap;
    return y;
}

int CMySplitter::ColumnLeft(int col) const
{
    int x = InsideRect().left();
    for (int i = 0; i < col; ++i)
        x += GetPlacedColumnSize(i) + m_cxSplitterGap;
    return x;
}

// While m_rowPlaced is empty, as before the first visible layout, the record's current size is
// used instead.
int CMySplitter::GetPlacedRowSize(int nRow) const
{
    if (nRow < 0 || nRow >= m_nRows)
        return 0;
    return nRow < static_cast<int>(m_rowPlaced.size()) ? m_rowPlaced[nRow] : m_rowInfo[nRow].nCurSize;
}

int CMySplitter::GetPlacedColumnSize(int nCol) const
{
    if (nCol < 0 || nCol >= m_nCols)
        return 0;
    return nCol < static_cast<int>(m_colPlaced.size()) ? m_colPlaced[nCol] : m_colInfo[nCol].nCurSize;
}

namespace {

// What a view needs to be usable: the larger of its minimum size hint and
// its minimum size; nothing where it says nothing.
QSize leastSizeOf(const QWidget* view)
{
    // Qt reports -1 by -1 for a widget without a hint; the last step lifts that to 0 so it cannot
    // shrink a sum.
    return view ? view->minimumSizeHint().expandedTo(view->minimumSize()).expandedTo(QSize(0, 0)) : QSize(0, 0);
}

// The least size of the pane's shown view, or of the largest of its views.
QSize leastSizeOf(const QStackedWidget* pane, BOOL bEveryView)
{
    if (!bEveryView)
        return leastSizeOf(pane->currentWidget());
    QSize least(0, 0);
    for (int i = 0; i < pane->count(); ++i)
        least = least.expandedTo(leastSizeOf(pane->widget(i)));
    return least;
}

// Sizes of 10, 20 and 30 with a gap of 4 make 68, as there is one gap fewer than sizes.
int total(const std::vector<int>& sizes, int nGap)
{
    int sum = sizes.empty() ? 0 : nGap * static_cast<int>(sizes.size() - 1);
    for (int size : sizes)
        sum += size;
    return sum;
}

}  // namespace

// A row has to fit its most demanding pane, so its least height is the largest among its columns;
// a column's width works the same way.
std::vector<int> CMySplitter::LeastSizes(bool bRows, BOOL bEveryView) const
{
    std::vector<int> least(static_cast<size_t>(bRows ? m_nRows : m_nCols), 0);
    for (int row = 0; row < m_nRows; ++row) {
        for (int col = 0; col < m_nCols; ++col) {
            const QSize pane = leastSizeOf(m_panes[row][col], bEveryView);
            int& size = least[static_cast<size_t>(bRows ? row : col)];
            size = std::max(size, bRows ? pane.height() : pane.width());
        }
    }
    return least;
}

std::vector<int> CMySplitter::LeastRowSizes(BOOL bEveryView) const { return LeastSizes(true, bEveryView); }

std::vector<int> CMySplitter::LeastColumnSizes(BOOL bEveryView) const { return LeastSizes(false, bEveryView); }

// A nested splitter answers through minimumSizeHint, so the needs of inner panes add up outwards.
// That hint counts shown views, so bEveryView covers the views of this splitter's own panes but
// not the ones switched away inside a nested splitter.
QSize CMySplitter::GetLeastSize(BOOL bEveryView) const
{
    if (!m_nRows)
        return QWidget::minimumSizeHint();
    return QSize(total(LeastColumnSizes(bEveryView), m_cxSplitterGap) + 2 * m_cxBorder,
                 total(LeastRowSizes(bEveryView), m_cySplitterGap) + 2 * m_cyBorder);
}

// The shown records are laid out as copies and written back; the placed sizes are kept apart from
// them, so room lent to a demanding view is returned once another view is shown.
void CMySplitter::RecalcLayout()
{
    if (!m_nRows)
        return;
    // A splitter not shown yet has no real size; its first resize lays it out.
    if (!isVisible()) {
        m_rowPlaced.clear();
        m_colPlaced.clear();
        return;
    }
    const QRect inside = InsideRect();
    std::vector<CRowColInfo> rows(m_rowInfo.begin(), m_rowInfo.begin() + m_nRows);
    std::vector<CRowColInfo> cols(m_colInfo.begin(), m_colInfo.begin() + m_nCols);
    LayoutRowCol(cols, inside.width(), m_cxSplitterGap, m_bResizing);
    LayoutRowCol(rows, inside.height(), m_cySplitterGap, m_bResizing);
    std::copy(rows.begin(), rows.end(), m_rowInfo.begin());
    std::copy(cols.begin(), cols.end(), m_colInfo.begin());

    // The sizes the user and the rules chose, then room for every shown
    // view to be used, whatever another view of its pane left.
    m_rowPlaced.clear();
    m_colPlaced.clear();
    for (const CRowColInfo& row : rows)
        m_rowPlaced.push_back(std::max(row.nCurSize, 0));
    for (const CRowColInfo& col : cols)
        m_colPlaced.push_back(std::max(col.nCurSize, 0));
    // The bars are taken off first: 3 rows in a height of 600 with a gap of 4 share 592. A row
    // collapsed to 0 is raised here too if its shown view needs room and other rows can give it.
    GiveLeastSizes(m_rowPlaced, LeastRowSizes(FALSE),
                   inside.height() - m_cySplitterGap * static_cast<int>(m_rowPlaced.size() - 1));
    GiveLeastSizes(m_colPlaced, LeastColumnSizes(FALSE),
                   inside.width() - m_cxSplitterGap * static_cast<int>(m_colPlaced.size() - 1));

    // RowTop and ColumnLeft read the placed sizes, so this loop has to come after GiveLeastSizes.
    for (int row = 0; row < m_nRows; ++row) {
        const int top = RowTop(row);
        const int height = GetPlacedRowSize(row);
        for (int col = 0; col < m_nCols; ++col) {
            const int left = ColumnLeft(col);
            const int width = GetPlacedColumnSize(col);
            m_panes[row][col]->setGeometry(left, top, width, height);
            m_panes[row][col]->show();
        }
    }
    // The splitter paints the bars itself, and they have moved with the panes.
    update();
}

// Row bars are tested first, so where two bars cross the row bar wins. Row 1 gives 102 and column
// 1 gives 202; the ranges stay apart up to 100 row bars. Callers must compare with hSplitterBar1
// first, because column codes also exceed vSplitterBar1.
int CMySplitter::HitTest(QPoint pt) const
{
    if (m_bFixed || !m_nRows)
        return noHit;
    for (int row = 0; row + 1 < m_nRows; ++row) {
        const int barTop = RowTop(row) + GetPlacedRowSize(row);
        if (pt.y() >= barTop && pt.y() < barTop + m_cySplitterGap)
            return vSplitterBar1 + row;
    }
    for (int col = 0; col + 1 < m_nCols; ++col) {
        const int barLeft = ColumnLeft(col) + GetPlacedColumnSize(col);
        if (pt.x() >= barLeft && pt.x() < barLeft + m_cxSplitterGap)
            return hSplitterBar1 + col;
    }
    return noHit;
}

// Changes the numbers alone; the panes move at the next RecalcLayout.
void CMySplitter::SetSplitterSize(int cx, int cy)
{
    m_cxSplitter = cx;
    m_cySplitter = cy;
    m_cxSplitterGap = m_cxSplitter + m_cxBorder;
    m_cySplitterGap = m_cySplitter + m_cyBorder;
}

// The border counts around the panes and again in the gap between them: bars of 4 with a border of
// 1 give a gap of 5.
void CMySplitter::SetBorderSize(int cx, int cy)
{
    m_cxBorder = cx;
    m_cyBorder = cy;
    m_cxSplitterGap = m_cxSplitter + m_cxBorder;
    m_cySplitterGap = m_cySplitter + m_cyBorder;
}

int CMySplitter::CurrentViewId(QStackedWidget* pane) const
{
    QWidget* current = pane ? pane->currentWidget() : nullptr;
    for (const auto& [id, window] : m_viewWindows)
        if (window == current && m_viewStacks.at(id) == pane)
            return id;
    return -1;
}

// The id is taken after CreateView succeeded, so a failure uses up no number. The pane is
// remembered by pointer, because indexes shift when rows or columns are hidden and ShowView must
// still find it.
int CMySplitter::AddView(int row, int col, QWidget* pView, QSize sizeInit)
{
    QStackedWidget* pane = Pane(row, col);
    // A view that could not be made leaves the pane showing what it showed.
    if (!pane || !pView || !CreateView(row, col, pView, sizeInit))
        return -1;
    const int id = m_nNextViewId++;
    m_viewPanes[id] = PaneKey(row, col);
    m_viewWindows[id] = pView;
    m_viewStacks[id] = pane;
    pane->repaint();
    return id;
}

// A nested splitter that already has panes is refused by CreateStatic before anything changes
// here. Ids come from the same counter as AddView's, so ShowView and GetView take both kinds. The
// ideal sizes of the row and column are left alone.
int CMySplitter::AddSplitter(int row, int col, int nRows, int nCols, CMySplitter* pNested)
{
    QStackedWidget* pane = Pane(row, col);
    if (!pane || !pNested || !pNested->CreateStatic(pane, nRows, nCols))
        return -1;
    pane->addWidget(pNested);
    pane->setCurrentWidget(pNested);
    const int id = m_nNextViewId++;
    m_viewPanes[id] = PaneKey(row, col);
    m_viewWindows[id] = pNested;
    m_viewStacks[id] = pane;
    pane->repaint();
    return id;
}

BOOL CMySplitter::ShowView(int nViewId)
{
    auto window = m_viewWindows.find(nViewId);
    if (window == m_viewWindows.end())
        return FALSE;
    QStackedWidget* pane = m_viewStacks.at(nViewId);
    pane->setCurrentWidget(window->second);
    // Laid out as while resizing: a view switch changes no size the user
    // set; only the room the new view needs is given to it.
    const BOOL resizing = m_bResizing;
    m_bResizing = TRUE;
    RecalcLayout();
    // Restored instead of cleared, so a call made during a resize leaves the flag set for the rest
    // of it.
    m_bResizing = resizing;
    return TRUE;
}

QWidget* CMySplitter::GetView(int nViewId) const
{
    auto window = m_viewWindows.find(nViewId);
    return window == m_viewWindows.end() ? nullptr : window->second;
}

// The last shown row cannot be hidden. The panes go on a stack, the size record into a map under
// the row's index, and the later records move down one index. m_rowInfo keeps its length, which
// leaves a spare slot at its end for ShowRow. The layout comes last because it needs m_nRows,
// m_panes and m_rowInfo to agree.
void CMySplitter::HideRow(int nRow)
{
    if (nRow < 0 || nRow >= m_nRows || m_nRows < 2)
        return;
    for (QStackedWidget* pane : m_panes[nRow])
        pane->hide();
    m_hiddenRowPanes.push_back(m_panes[nRow]);
    m_panes.erase(m_panes.begin() + nRow);
    m_hiddenRows.emplace(nRow, m_rowInfo[nRow]);
    for (size_t i = static_cast<size_t>(nRow); i + 1 < m_rowInfo.size(); ++i)
        m_rowInfo[i] = m_rowInfo[i + 1];
    --m_nRows;
    RecalcLayout();
}

// nRow may equal m_nRows, which appends the row. The panes come from the top of the hidden stack
// whatever nRow is, while the size is looked up by index, so nRow has to be the index the most
// recently hidden row had.
void CMySplitter::ShowRow(int nRow)
{
    if (m_hiddenRowPanes.empty() || nRow < 0 || nRow > m_nRows)
        return;
    ++m_nRows;
    PaneRow panes = m_hiddenRowPanes.back();
    m_hiddenRowPanes.pop_back();
    m_panes.insert(m_panes.begin() + nRow, panes);
    // Runs from the back so that a record is copied before it is overwritten; the one lost at the
    // end is the spare slot.
    for (size_t i = m_rowInfo.size() - 1; i > static_cast<size_t>(nRow); --i)
        m_rowInfo[i] = m_rowInfo[i - 1];
    if (auto saved = m_hiddenRows.find(nRow); saved != m_hiddenRows.end()) {
        m_rowInfo[nRow] = saved->second;
        m_hiddenRows.erase(saved);
    }
    // The row before a shown last row took the whole rest while it was
    // hidden; it gives the shown row its size back.
    if (nRow == m_nRows - 1 && nRow > 0 && m_rowInfo[nRow - 1].nCurSize > 0)
        m_rowInfo[nRow - 1].nIdealSize = std::max(0, m_rowInfo[nRow - 1].nCurSize - GetRowSize(nRow) - m_cySplitterGap);
    for (QStackedWidget* pane : panes)
        pane->show();
    RecalcLayout();
}

// The column's panes are picked out of the rows from top to bottom, and ShowColumn puts them back
// in that order.
void CMySplitter::HideColumn(int nCol)
{
    if (nCol < 0 || nCol >= m_nCols || m_nCols < 2)
        return;
    PaneRow hidden;
    for (PaneRow& row : m_panes) {
        row[nCol]->hide();
        hidden.push_back(row[nCol]);
        row.erase(row.begin() + nCol);
    }
    m_hiddenColumnPanes.push_back(hidden);
    m_hiddenCols.emplace(nCol, m_colInfo[nCol]);
    for (size_t i = static_cast<size_t>(nCol); i + 1 < m_colInfo.size(); ++i)
        m_colInfo[i] = m_colInfo[i + 1];
    --m_nCols;
    RecalcLayout();
}

void CMySplitter::ShowColumn(int nCol)
{
    if (m_hiddenColumnPanes.empty() || nCol < 0 || nCol > m_nCols)
        return;
    ++m_nCols;
    PaneRow panes = m_hiddenColumnPanes.back();
    m_hiddenColumnPanes.pop_back();
    for (size_t row = 0; row < m_panes.size() && row < panes.size(); ++row) {
        m_panes[row].insert(m_panes[row].begin() + nCol, panes[row]);
        panes[row]->show();
    }
    for (size_t i = m_colInfo.size() - 1; i > static_cast<size_t>(nCol); --i)
        m_colInfo[i] = m_colInfo[i - 1];
    if (auto saved = m_hiddenCols.find(nCol); saved != m_hiddenCols.end()) {
        m_colInfo[nCol] = saved->second;
        m_hiddenCols.erase(saved);
    }
    // The last column gets what the others leave, so the one before it must shrink first: at 600,
    // with a returning column of 196 and a gap of 4, its ideal width becomes 400.
    if (nCol == m_nCols - 1 && nCol > 0 && m_colInfo[nCol - 1].nCurSize > 0)
        m_colInfo[nCol - 1].nIdealSize =
            std::max(0, m_colInfo[nCol - 1].nCurSize - GetColumnSize(nCol) - m_cxSplitterGap);
    RecalcLayout();
}

// ShowRow calls this before the layout has run, when a returning row may have nothing but its
// ideal size.
int CMySplitter::GetRowSize(int nRow) const
{
    const CRowColInfo record = GetRowInfo(nRow);
    return record.nCurSize < 1 ? record.nIdealSize : record.nCurSize;
}

int CMySplitter::GetColumnSize(int nCol) const
{
    const CRowColInfo record = GetColumnInfo(nCol);
    return record.nCurSize < 1 ? record.nIdealSize : record.nCurSize;
}

// A row starting at 104 whose bar is moved to 250 gets an ideal height of 146. The caller has to
// run RecalcLayout for it to show.
void CMySplitter::TrackRowSize(int y, int row)
{
    if (row < 0 || row >= m_nRows)
        return;
    CRowColInfo& record = m_rowInfo[row];
    record.nIdealSize = y - RowTop(row);
    // With a minimum of 150 those 146 become 0, and LayoutRowCol then lifts the ideal size to 150.
    // Without a minimum, 0 is reached by dragging the bar to the row's top or above.
    if (record.nIdealSize < record.nMinSize)
        record.nIdealSize = 0;  // dragged below its minimum: the row goes away
}

void CMySplitter::TrackColumnSize(int x, int col)
{
    if (col < 0 || col >= m_nCols)
        return;
    CRowColInfo& record = m_colInfo[col];
    record.nIdealSize = x - ColumnLeft(col);
    if (record.nIdealSize < record.nMinSize)
        record.nIdealSize = 0;
}

// The flag makes LayoutRowCol hold the minimums and pass the change to a record without one;
// without it, resizing the window would rewrite them.
void CMySplitter::resizeEvent(QResizeEvent* event)
{
    m_bResizing = TRUE;
    QWidget::resizeEvent(event);
    RecalcLayout();
    m_bResizing = FALSE;
}

void CMySplitter::showEvent(QShowEvent* event)
{
    // Laid out at its first real size, like a resize.
    QWidget::showEvent(event);
    m_bResizing = TRUE;
    RecalcLayout();
    m_bResizing = FALSE;
}

// The strips are computed with the same sums as in HitTest, so the bars drawn are the bars that
// can be grabbed.
void CMySplitter::paintEvent(QPaintEvent*)
{
    if (!m_nRows)
        return;
    QPainter painter(this);
    const QRect inside = InsideRect();
    const QColor bar = palette().color(QPalette::Button);
    for (int row = 0; row + 1 < m_nRows; ++row)
        painter.fillRect(QRect(inside.left(), RowTop(row) + GetPlacedRowSize(row), inside.width(), m_cySplitterGap),
                         bar);
    for (int col = 0; col + 1 < m_nCols; ++col)
        painter.fillRect(
            QRect(ColumnLeft(col) + GetPlacedColumnSize(col), inside.top(), m_cxSplitterGap, inside.height()), bar);
}

// A press of another button sets noHit, which also ends a drag in progress.
void CMySplitter::mousePressEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    m_nTracking = event->button() == Qt::LeftButton ? HitTest(pt) : noHit;
    if (m_nTracking >= hSplitterBar1) {
        const int col = m_nTracking - hSplitterBar1;
        // Keeps the bar from jumping to the pointer: a bar at 200 pressed at 203 gives 3, and a
        // move to 253 then puts it at 250.
        m_nTrackOffset = pt.x() - (ColumnLeft(col) + GetPlacedColumnSize(col));
    } else if (m_nTracking >= vSplitterBar1) {
        const int row = m_nTracking - vSplitterBar1;
        m_nTrackOffset = pt.y() - (RowTop(row) + GetPlacedRowSize(row));
    }
    QWidget::mousePressEvent(event);
}

// A drag lays out without m_bResizing, so minimums can be rewritten to the sizes it leaves; a
// later resize then holds those.
void CMySplitter::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    if (m_nTracking >= hSplitterBar1) {
        TrackColumnSize(pt.x() - m_nTrackOffset, m_nTracking - hSplitterBar1);
        RecalcLayout();
    } else if (m_nTracking >= vSplitterBar1) {
        TrackRowSize(pt.y() - m_nTrackOffset, m_nTracking - vSplitterBar1);
        RecalcLayout();
    } else {
        const int hit = HitTest(pt);
        if (hit >= hSplitterBar1)
            setCursor(Qt::SplitHCursor);
        else if (hit >= vSplitterBar1)
            setCursor(Qt::SplitVCursor);
        else
            unsetCursor();
    }
    QWidget::mouseMoveEvent(event);
}

void CMySplitter::mouseReleaseEvent(QMouseEvent* event)
{
    m_nTracking = noHit;
    QWidget::mouseReleaseEvent(event);
}
