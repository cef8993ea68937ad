// The program log: the pane at the bottom of the main window's work area. It
// shows one numbered, time-stamped, coloured entry per event any part of the
// program reports. Entries arrive only as WM_ADD_LOG_ENTRY posted to the
// pane's handle (any thread may post, through CMainDirector::AddLogEntry);
// everything else runs on the UI thread.
#pragma once

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/framework/message_wnd.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <ctime>
#include <deque>
#include <memory>
#include <string>

class QMenu;

// Marks a colour that follows the system's palette.
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

inline constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// The colours a row of a kind shows in under a palette: the system's for
// information and unknown kinds; for errors, successes and notes a tint of
// the palette's base (red, green, its highlight) under a text of the kind's
// colour, made light enough to read when the palette is dark.
struct LOG_ROW_COLOURS {
    QColor text;
    QColor background;
};
LOG_ROW_COLOURS LogRowColours(int nKind, const QPalette& palette);
// The log's grid and entry separators: between base and text.
QColor LogLineColour(const QPalette& palette);

// One log entry, shared by the rows that show its lines; deleted when the
// last row lets go of it. Its colours are the kind's on a light palette.
class CLogItem {
public:
    CLogItem(const std::string& text, int nKind);
    virtual ~CLogItem();

    void AddRef() { ++m_nRefCount; }
    void Release();
    int GetRefCount() const { return m_nRefCount; }

    // Lines are separated by runs of CR, LF and NUL; empty lines yield nothing.
    BOOL GetFirstLine(std::string& line);
    BOOL GetNextLine(std::string& line);

    std::string GetNumberText() const;  // "%d"
    std::string GetDateText() const;  // "%m/%d/%Y", local time
    std::string GetTimeText() const;  // "%H:%M:%S", local time
    int GetKind() const { return m_nKind; }
    int GetNumber() const { return m_nNumber; }
    void SetNumber(int nNumber) { m_nNumber = nNumber; }
    COLORREF GetTextColor() const { return m_clrText; }
    COLORREF GetBkColor() const { return m_clrBk; }
    const std::string& GetText() const { return m_strText; }

private:
    time_t m_time;
    int m_nKind;
    std::string m_strText;
    COLORREF m_clrText;
    COLORREF m_clrBk;
    int m_nNumber = 0;
    size_t m_nLineCursor = 0;
    int m_nRefCount = 1;
};

// The rows of the log. Each row holds a reference to its entry.
class COutputListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum { COLUMN_ICON, COLUMN_NUMBER, COLUMN_DATE, COLUMN_TIME, COLUMN_EVENT, COLUMN_COUNT };

    explicit COutputListModel(QObject* parent = nullptr);
    ~COutputListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends a row that takes over one reference of pEntry.
    void AppendRow(CLogItem* pEntry, int nImage, const std::string (&cells)[COLUMN_COUNT]);
    void RemoveFirstRow();
    void RemoveAll();

    CLogItem* GetEntry(int row) const;
    std::string GetText(int row, int column) const;
    int GetImage(int row) const;

private:
    struct Row {
        CLogItem* pEntry;
        int nImage;
        std::string cells[COLUMN_COUNT];
    };
    std::deque<Row> m_rows;
    QIcon m_icons[4];
};

// Draws a row the log's way: entry colours, left-aligned cells, a line above
// each new entry and below the last row.
class COutputListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A row whose line shows cut has the whole line as its tooltip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

class COutputList : public QTreeView, public CCmdTarget {
    Q_OBJECT
public:
    explicit COutputList(QWidget* parent = nullptr);
    ~COutputList() override;

    // The handle WM_ADD_LOG_ENTRY is posted to; any thread may read it.
    HWND GetSafeHwnd() const { return m_wnd.GetSafeHwnd(); }
    COutputListModel* GetModel() const { return m_pModel; }

    void AddString(const std::string& text, int kind);
    void AddSubString(const std::string& line, CLogItem* entry);
    void Clear();
    void FitLastColumn();
    void CopyToClipboard(const std::string& text);

    void OnCopy();
    void OnCopyAll();
    void OnSelectAll();
    void OnClearAll();

    // The log's context menu (popup 0 of menu 23); its commands carry their ids.
    static std::unique_ptr<QMenu> CreateLogMenu(QWidget* parent);

    static constexpr int kMaxRows = 1000;
    // The lines the log keeps in view when room is short.
    static constexpr int kLeastLines = 4;

    // The header and kLeastLines lines: the least the log is shown at.
    QSize minimumSizeHint() const override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The keyboard lands on the newest entry, the one in view.
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnAddLogEntry(WPARAM wParam, LPARAM lParam);
    void OnInitialUpdate();
    std::string BuildCopyText(bool selectedOnly) const;

    COutputListModel* m_pModel;
    CMessageWnd m_wnd;
};
