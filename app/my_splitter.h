// The static splitter the main window's layout is built of (also used by the
// library and navigator frames): rows and columns of panes, where a row or
// column can be hidden and shown again keeping its size, a pane can hold
// several views of which one shows, the bars can be fixed, and the sizes
// follow rules that keep panes with a minimum at that size while the window
// is resized. Whatever those sizes, every pane is placed at least as large as
// its shown view can be used at (its minimum size hint) when the others have
// room to give. UI thread only.
#pragma once

#include "win32/types.h"

#include <QSize>
#include <QWidget>

#include <map>
#include <vector>

class QStackedWidget;

// Size record of one row or column, in pixels.
struct CRowColInfo {
    int nMinSize = 0;
    int nIdealSize = 0;
    int nCurSize = 0;
};

// Distributes nSize over the records (one direction), nGap pixels between
// neighbours. bResizing is set while the splitter itself is being resized.
void LayoutRowCol(std::vector<CRowColInfo>& info, int nSize, int nGap, BOOL bResizing);
// Fits the sizes into nSpace, taking what is too much from those above their
// least, the first first; then raises each size below its least to it with
// room taken from the others above theirs, the last first, as far as they
// have it.
void GiveLeastSizes(std::vector<int>& sizes, const std::vector<int>& least, int nSpace);

class CMySplitter : public QWidget {
    Q_OBJECT
public:
    enum HitTestValue {
        noHit = 0,
        vSplitterBar1 = 101,  // + row: the bar below that row
        hSplitterBar1 = 201,  // + column: the bar right of that column
    };

    // pOwner is only recorded; the splitter's parent is given to CreateStatic.
    CMySplitter(QWidget* pOwner, BOOL bFixed);
    ~CMySplitter() override;

    // The framework's static splitter: nRows x nCols empty panes, a child of
    // pParent; the caller puts it in place (a frame's central widget, a pane).
    BOOL CreateStatic(QWidget* pParent, int nRows, int nCols);
    // Puts an existing view into a pane; sizeInit sets the column's and row's ideal sizes.
    BOOL CreateView(int row, int col, QWidget* pView, QSize sizeInit);
    // The view shown in the pane, or null.
    QWidget* GetPane(int row, int col) const;
    int GetRowCount() const { return m_nRows; }
    int GetColumnCount() const { return m_nCols; }
    void SetRowInfo(int row, int cyIdeal, int cyMin);
    void SetColumnInfo(int col, int cxIdeal, int cxMin);
    CRowColInfo GetRowInfo(int row) const;
    CRowColInfo GetColumnInfo(int col) const;

    virtual void RecalcLayout();
    // noHit while fixed, so a fixed splitter cannot be dragged.
    virtual int HitTest(QPoint pt) const;

    // The least size at which the shown view of every pane can be used; with
    // bEveryView, at which each of them could be.
    QSize GetLeastSize(BOOL bEveryView) const;
    // The same for each shown row's height and each shown column's width.
    std::vector<int> LeastRowSizes(BOOL bEveryView) const;
    std::vector<int> LeastColumnSizes(BOOL bEveryView) const;
    QSize minimumSizeHint() const override { return GetLeastSize(FALSE); }

    void SetSplitterSize(int cx, int cy);
    void SetBorderSize(int cx, int cy);

    // The view's id, or -1 when pView is null (its creation failed).
    int AddView(int row, int col, QWidget* pView, QSize sizeInit);
    int AddSplitter(int row, int col, int nRows, int nCols, CMySplitter* pNested);
    // FALSE for an id the splitter never gave.
    BOOL ShowView(int nViewId);
    QWidget* GetView(int nViewId) const;

    void HideRow(int nRow);
    void ShowRow(int nRow);
    void HideColumn(int nCol);
    void ShowColumn(int nCol);
    // The current size, or the ideal size when the row is collapsed: the
    // size the layout gives the row, before a pane's view takes the room it
    // needs from the others.
    int GetRowSize(int nRow) const;
    int GetColumnSize(int nCol) const;
    // The height (width) the row (column) is placed at.
    int GetPlacedRowSize(int nRow) const;
    int GetPlacedColumnSize(int nCol) const;
    int GetRowGap() const { return m_cySplitterGap; }
    int GetColumnGap() const { return m_cxSplitterGap; }
    BOOL IsFixed() const { return m_bFixed; }

    // What a drag of a bar does: sets the ideal size of the row above (column
    // left of) the bar from the bar's new position in splitter coordinates.
    void TrackRowSize(int y, int row);
    void TrackColumnSize(int x, int col);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    using PaneRow = std::vector<QStackedWidget*>;

    QStackedWidget* Pane(int row, int col) const;
    static int PaneKey(int row, int col) { return (row & 0xFFFF) | (col << 16); }
    int CurrentViewId(QStackedWidget* pane) const;
    int RowTop(int row) const;
    int ColumnLeft(int col) const;
    QRect InsideRect() const;
    // The least height of each row, or width of each column.
    std::vector<int> LeastSizes(bool bRows, BOOL bEveryView) const;

    std::map<int, CRowColInfo> m_hiddenCols;
    std::map<int, CRowColInfo> m_hiddenRows;
    QWidget* m_pOwner;
    BOOL m_bFixed;
    int m_nNextViewId = 0;
    std::map<int, int> m_viewPanes;  // view id -> pane key when added
    std::map<int, QWidget*> m_viewWindows;
    BOOL m_bResizing = FALSE;

    int m_nRows = 0;
    int m_nCols = 0;
    std::vector<CRowColInfo> m_rowInfo;
    std::vector<CRowColInfo> m_colInfo;
    // The sizes the rows and columns are placed at.
    std::vector<int> m_rowPlaced;
    std::vector<int> m_colPlaced;
    std::vector<PaneRow> m_panes;  // [row][col], shown rows and columns
    std::vector<PaneRow> m_hiddenRowPanes;  // last hidden last
    std::vector<PaneRow> m_hiddenColumnPanes;  // per hidden column, one pane per row
    std::map<int, QStackedWidget*> m_viewStacks;  // view id -> the pane holding it
    int m_cxSplitter;
    int m_cySplitter;
    int m_cxBorder;
    int m_cyBorder;
    int m_cxSplitterGap;
    int m_cySplitterGap;
    int m_nTracking = noHit;
    int m_nTrackOffset = 0;
};
