// The ruler along the top of the stream editor control: the total length
// mapped onto its width with labelled ticks, the time under the play
// pointer, and the pointer itself, which the user drags with the mouse or
// moves with the arrow keys and the host moves during playback. Every move
// of the pointer is mirrored to the streams set. UI thread only.
#pragma once

#include <QCursor>
#include <QPixmap>
#include <QWidget>

#include <cstdint>

class CStreamSplitter;

class CTimeBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHomeColumn = 7;

    explicit CTimeBar(CStreamSplitter* pOwner, QWidget* parent = nullptr);
    ~CTimeBar() override;

    // Sets the column and the look; redraws when either changed.
    void SetPointer(int nColumn, bool bPressed);
    int GetPointer() const { return m_nPointer; }
    bool IsPressed() const { return m_bPressed; }
    // Mirrors the pointer to the streams set, then repaints at once.
    void Redraw();
    // The time under column i, in stream units.
    int64_t ValueAt(int i) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SetHandCursor();
    void RestoreCursor();

    CStreamSplitter* m_pOwner;
    QPixmap m_normalPicture;
    QPixmap m_pressedPicture;
    int m_nPointer = 0;
    bool m_bPressed = false;
    bool m_bWasPlaying = false;
    bool m_bHandCursor = false;
};
