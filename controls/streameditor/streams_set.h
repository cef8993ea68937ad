// The strip of streams of the stream editor control: one segment per
// stream, as wide as its share of the total length, selected by clicks,
// renamed in place, removed, dragged out of the control; files dragged
// over it are offered to the host and dropped at an insertion mark. It also
// draws the play pointer's line through the segments. UI thread only.
#pragma once

#include <QLineEdit>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CStreamSplitter;
class CStreamsSet;
class QMimeData;
class QPainter;

class CStreamDescription {
public:
    CStreamDescription(CStreamsSet* pOwner, std::string name, std::string description, int64_t nLength);
    virtual ~CStreamDescription();
    virtual void Draw(QPainter& painter, bool bFirst) const;

    QRect m_rect;  // written by CStreamsSet::RecalcLayout only
    CStreamsSet* m_pOwner;
    std::string m_name;
    std::string m_description;
    int64_t m_nLength;  // stream units; the layout may raise it
    int m_bSelected = 0;
};

class CStreamsSet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNarrowestSegment = 5;  // pixels
    static constexpr int kRaisedSegment = 6;
    static constexpr int kDragDistance = 4;

    explicit CStreamsSet(CStreamSplitter* pOwner, QWidget* parent = nullptr);
    ~CStreamsSet() override;

    // The control's operations.
    void Insert(int nPosition, const std::string& name, const std::string& description, int64_t nLength);
    void RemoveAt(int nIndex);
    void Rename(int nIndex, const std::string& name);
    int SegmentX(int nIndex) const;
    // Stream index under the column (-1 none) and the offset inside it.
    int GetPointAt(int nColumn, int64_t* pOffset) const;
    // True only when exactly two streams are selected, in index order.
    bool GetSelectedPair(int* pFirst, int* pSecond) const;
    void SetPointerMark(int nColumn, bool bPressed);
    double GetScale() const { return m_scale; }
    int64_t GetTotal() const;

    int GetCount() const { return static_cast<int>(m_streams.size()); }
    const CStreamDescription& Stream(int nIndex) const { return *m_streams[nIndex]; }
    CStreamDescription& Stream(int nIndex) { return *m_streams[nIndex]; }
    int GetDropIndex() const { return m_nDropIndex; }
    int GetDragState() const { return m_nDragState; }
    int GetRenamingIndex() const { return m_nRenaming; }
    QLineEdit* EditBox() { return &m_edit; }

    void RecalcLayout();
    // The first stream with x < column <= x + width; -1 when none.
    int HitTest(int nColumn) const;
    // True when the drop index changed.
    bool UpdateDropIndex(int nColumn);
    void RemoveWithEvent(int nIndex);
    void BeginRename(int nIndex);
    // What a drag of pData over the set (or the time bar, in the set's
    // coordinates) is offered and where it lands; 2 (move) when the host
    // accepts it, else 0.
    int OnDragEnter(const QMimeData* pData, const QPoint& point);
    int OnDragOver(const QPoint& point);
    void OnDragLeave();
    int OnDrop(const QMimeData* pData);
    // The context menu's command at a client point (1 Insert, 2 Remove,
    // 3 Rename) as a chosen item does it.
    void OnContextCommand(int nCommand, int nIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void HideEditBox();
    void CommitRename();
    void DrawInsertionMark(QPainter& painter) const;

    CStreamSplitter* m_pOwner;
    QLineEdit m_edit;
    int m_nRenaming = -1;
    QPoint m_press{-1, -1};
    int m_nDragState = 0;
    std::vector<std::unique_ptr<CStreamDescription>> m_streams;
    double m_scale = 0;
    int m_nDropIndex = -1;
    int m_nPointer = 0;
    bool m_bPointerPressed = false;
};
