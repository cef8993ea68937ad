// The base of every report-style list view of the program (station list,
// burn list, search results, scheduler list): columns from a table the
// derived view supplies, columns hidden and shown from the header's menu,
// grid lines, typed sorting by a header click, rating cells drawn as stars
// and set with the mouse, a row tooltip, and the column widths, hidden
// columns, grid and sort state kept in the profile section named after the
// view's class (its Q_OBJECT class name). UI thread only.
//
// Columns without a width of their own (none stored, none set by the user)
// fit their heading and texts when the view first shows, and widen to the
// texts of the rows and cells that come after (no wider than kFitChars
// characters, never narrower than the table's width); such widths are not
// stored, so the next start fits its own texts. The last column takes the
// room left beside the others. Stored widths and the user's win over the
// fitting.
//
// A derived view declares Q_OBJECT, overrides GetColumnCount and GetColumns,
// owns its rows' ITEM_TEXT data (given with SetRowData, deleted when the row
// goes), sets cells with SetCellText so hidden columns keep their texts, and
// may override DrawItem to colour rows. The frame calls OnInitialUpdate
// (columns and settings) and OnDestroy (settings saved) on it.
#pragma once

#include "app/framework/view.h"
#include "app/profile.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

class QMenu;
class QPainter;
class QTimer;

// Column formats: the justification of the column's cells.
enum : int {
    LVCFMT_LEFT = 0,
    LVCFMT_RIGHT = 1,
    LVCFMT_CENTER = 2,
};

// How a column's texts compare.
enum SORT_TYPE : int {
    SORT_INTEGER = 0,
    SORT_REAL = 1,
    SORT_TEXT = 2,
    SORT_TEXT_NOCASE = 3,
    SORT_RATING = 5,  // an integer 0..5 drawn as stars
};

// One column: the descriptor at index k carries id k. A view's table is one
// writable array per view class (loading the settings writes the widths).
struct COLUMN_DESC {
    const char* heading;
    int width;  // pixels
    int format;  // LVCFMT_*
    int id;
    int sortType;  // SORT_TYPE; any other value compares as text
};

// The base of every row's data: the texts of all columns by column id,
// made by CListViewEx::SetCellText on first use.
struct ITEM_TEXT {
    virtual ~ITEM_TEXT();
    std::unique_ptr<std::string[]> m_pTexts;
};

// Selection and focus states of a row (SetItemState, GetItemState).
enum : UINT {
    LVIS_FOCUSED = 0x0001,
    LVIS_SELECTED = 0x0002,
};

// What DrawItem paints: a derived view sets the colours, then calls the base.
struct LIST_DRAW_ITEM {
    QPainter* pDC = nullptr;
    int nRow = -1;
    QRect rcItem;  // the row's bounds in viewport coordinates
    UINT nState = 0;  // LVIS_* of the row
    QColor textColor;  // preset to the palette's text colour
    QColor bkColor;  // preset to the palette's base colour
};

class CListViewExModel;

// The height at which a tree view shows its header (unless hidden) and
// nRows rows nRowHeight high (0: a line of its font or a small icon, with
// room around it): what a list is usable at.
int ListHeightFor(const QTreeView* pView, int nRows, int nRowHeight = 0);

class CListViewEx : public QTreeView, public CView {
    Q_OBJECT
public:
    // Header menu commands: 1024 + column id shows or hides a column;
    // 1280..1283 set the grid mode.
    static constexpr UINT ID_COLUMN_FIRST = 1024;
    static constexpr UINT ID_COLUMN_LAST = 2024;
    static constexpr UINT ID_GRID_NONE = 1280;
    static constexpr UINT ID_GRID_BOTH = 1283;
    enum GRID_MODE : int { GRID_NONE = 0, GRID_VERTICAL = 1, GRID_HORIZONTAL = 2, GRID_BOTH = 3 };
    static constexpr int kStarSize = 16;
    static constexpr int kMaxRating = 5;
    // The rows' icon before the first column's text, and its left margin.
    static constexpr int kIconSize = 16;
    static constexpr int kIconMargin = 2;
    // The widest text a column grows to fit, in average characters, and
    // the rows looked at for it.
    static constexpr int kFitChars = 48;
    static constexpr int kFitRows = 2000;
    // The rows a list keeps in view when room is short.
    static constexpr int kLeastRows = 4;

    explicit CListViewEx(QWidget* parent = nullptr);
    ~CListViewEx() override;

    virtual int GetColumnCount() const;
    virtual COLUMN_DESC* GetColumns();
    // Header position of the shown column with that id; -1 when hidden.
    virtual int FindColumn(int nColumnId) const;
    // Column id of the header position; -1 when there is none.
    virtual int GetColumnId(int nPosition) const;
    // The first header position whose id is not smaller; the count when none.
    virtual int GetInsertPosition(int nColumnId) const;
    // Keeps the text in the row's ITEM_TEXT and sets the visible cell when
    // the column is shown; FALSE when it is hidden.
    virtual BOOL SetCellText(int nRow, int nColumnId, const std::string& text);
    // The shown cell, else the row's stored text, else "ERROR".
    virtual std::string GetCellText(int nRow, int nColumnId) const;
    // Makes pData the row's data, taking over the texts of the data it had.
    virtual BOOL SetRowData(int nRow, ITEM_TEXT* pData);

    // The list's rows (the framework list control's operations).
    // Inserts a row at nRow (clamped to the end) with the text of column 0; its index.
    int InsertItem(int nRow, const std::string& text, int nImage = 0);
    BOOL DeleteItem(int nRow);
    void DeleteAllItems();
    int GetItemCount() const;
    ITEM_TEXT* GetItemData(int nRow) const;
    // Cell texts by header position.
    BOOL SetItemText(int nRow, int nPosition, const std::string& text);
    std::string GetItemText(int nRow, int nPosition) const;
    BOOL SetItemImage(int nRow, int nImage);
    int GetItemImage(int nRow) const;
    // The images rows show, by index (16 x 16).
    void SetImageList(std::vector<QPixmap> images);
    // LVIS_SELECTED and LVIS_FOCUSED, under nMask.
    BOOL SetItemState(int nRow, UINT nState, UINT nMask);
    UINT GetItemState(int nRow, UINT nMask) const;
    int GetSelectedCount() const;
    // The first selected row after nStart (-1: from the top); -1 when none.
    int GetNextSelectedItem(int nStart = -1) const;
    void EnsureVisible(int nRow);
    void RedrawItems(int nFirst, int nLast);
    int GetHeaderItemCount() const;
    // The shown width (the last column's may be stretched to the view's edge).
    int GetColumnWidth(int nPosition) const;
    // The column's own width, kept and stored.
    void SetColumnWidth(int nPosition, int nWidth);
    // The width of the column with that id before the last column's stretch.
    int GetOwnColumnWidth(int nColumnId) const;
    // The column follows its texts: no width was stored or set for it.
    BOOL IsColumnFollowingTexts(int nColumnId) const;
    // The column follows its texts and has texts it is not fitted to yet
    // (or had no rows to fit yet).
    BOOL IsColumnFitPending(int nColumnId) const;
    // The width a cell of the column with that id needs to show text whole.
    int GetCellWidth(int nColumnId, const std::string& text) const;
    int GetGridMode() const { return m_nGridMode; }
    void SetGridMode(int nMode);
    // The header's sort column (a position, -1 none) and direction.
    int GetSortColumn() const { return m_nSortColumn; }
    BOOL IsSortAscending() const { return m_bSortAscending; }
    void SetSortColumn(int nPosition, BOOL bAscending);

    // TRUE and the row and header position of a visible cell at (x, y).
    BOOL CellFromPoint(int x, int y, int& nRow, int& nPosition) const;
    // Sorts again by the current sort column and direction.
    void Resort();
    // Quicksort of rows low..high (-1: the last) by the column at header
    // position nPosition; FALSE for an invalid position or a short range.
    BOOL SortItems(int nPosition, BOOL bAscending, int nLow = 0, int nHigh = -1);
    // nRelation: 0 a < b, 1 a > b, 2 a <= b, 3 a >= b, 4 a = b.
    static BOOL CompareCells(const std::string& a, const std::string& b, int nSortType, int nRelation);

    void LoadSettings(Profile::CProfileStream* pStream);
    void SaveSettings(Profile::CProfileStream* pStream);
    // The profile section: the view's class name.
    std::string GetSectionName() const;

    // Columns from the table, then the stored settings.
    void OnInitialUpdate() override;
    // Saves the settings; a derived view that goes without the frame's
    // OnDestroy calls it from its destructor.
    void OnDestroy() override;

    // The header's menu, built for the current columns (for tests and the
    // header's right click); each action carries its command id.
    std::unique_ptr<QMenu> CreateHeaderMenu();
    // What a header menu choice does: a column command or a grid command
    // (0: the menu was dismissed).
    void OnHeaderMenuCommand(UINT nCommand);
    // What a click on the header item at nPosition does.
    void OnColumnClick(int nPosition);
    // Gives the last column the room beside the others (at least its own
    // width); the others show their own widths.
    void Autofit();
    // Fits the columns that follow their texts to their heading and to the
    // rows that came or changed since the last fit (all of them at the
    // first show); a column only widens, up to its limit.
    void FitColumns();
    // The header and kLeastRows rows: the least the list is shown at.
    QSize minimumSizeHint() const override;
    // The row's tooltip: "heading: text" per shown column, one per line.
    std::string GetRowTooltip(int nRow) const;
    // Sets the rating cell (row, column id) from x in viewport coordinates.
    void SetRatingFromPoint(int nRow, int nColumnId, const QRect& cell, int x);

protected:
    // Paints one row; see LIST_DRAW_ITEM.
    virtual void DrawItem(LIST_DRAW_ITEM* pItem);
    // The rating stars for value n in rect.
    void DrawRating(QPainter* painter, const QRect& rect, int nValue, bool bHighlighted) const;

    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void InsertColumnAt(int nPosition, const COLUMN_DESC& desc);
    void DeleteColumnAt(int nPosition);
    QRect GetSubItemRect(int nRow, int nPosition) const;
    void ShadeCell(QPainter* painter, const QRect& cell, int nRow, bool bHighlighted, const QColor& bkColor) const;
    QColor GridColour() const;
    QColor SortShade() const;
    void OnHeaderContextMenu(const QPoint& pos);
    void PostAutofit();
    // Sets the section's width without making it the column's own.
    void ApplyWidth(int nPosition, int nWidth);
    // The width of the widest text of the column at nPosition in the rows
    // nFirst..nLast.
    int ContentWidth(int nPosition, int nFirst, int nLast) const;
    // A cell's width around a text nTextWidth wide: the margins DrawItem leaves.
    int AddCellMargins(int nTextWidth, bool bFirstColumn) const;
    void OnSectionResized(int nPosition, int nSize);
    // Rows nFirst..nLast came or changed (-1, -1: every row, as when a
    // column shows again).
    void WantFit(int nFirst = -1, int nLast = -1);

    CListViewExModel* m_pModel;
    std::vector<QPixmap> m_images;
    int m_nGridMode = GRID_BOTH;
    int m_nSortColumn = -1;
    BOOL m_bSortAscending = FALSE;
    BOOL m_bAutofitPending = FALSE;
    BOOL m_bDrawingEnabled = TRUE;
    BOOL m_bColumnsBuilt = FALSE;
    BOOL m_bSettingsSaved = FALSE;
    // By column id: the width of the user, the profile or the fitting;
    // whether the column follows its texts; whether it waits for a fit.
    std::vector<int> m_ownWidths;
    std::vector<BOOL> m_followsTexts;
    std::vector<BOOL> m_fitPending;
    // The rows the next fit looks at; every row when m_bFitAllRows.
    int m_nFitFirstRow = -1;
    int m_nFitLastRow = -1;
    BOOL m_bFitAllRows = TRUE;
    BOOL m_bApplyingWidths = FALSE;
    BOOL m_bShownOnce = FALSE;
    QTimer* m_pFitTimer;
    BOOL m_bRatingTracking = FALSE;
    QRect m_rcRatingCell;
    int m_nRatingRow = -1;
    int m_nRatingColumn = -1;
};
