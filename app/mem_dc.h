// Off-screen drawing for owner-painted windows (status bar progress, caption
// view, level meters, search bar): a paint handler makes one over its painter,
// draws through it, and the finished picture reaches the target in one copy
// when it goes out of scope. Qt already double-buffers widgets, so this only
// keeps a partial picture from showing and bounds drawing to the area. Paged
// devices (printing, PDF) are drawn to directly.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QRect>

#include <memory>

class CMemDC {
public:
    // area in the target's logical coordinates; by default the target's clip
    // box (the region being painted).
    explicit CMemDC(QPainter* pTarget, const QRect* pArea = nullptr);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    // The painter to draw with, in the target's logical coordinates.
    QPainter* operator->() { return m_pDC; }
    QPainter& operator*() { return *m_pDC; }
    const QRect& GetArea() const { return m_rect; }
    bool IsBuffering() const { return m_bMemDC; }

private:
    QPixmap m_bitmap;
    std::unique_ptr<QPainter> m_pMemPainter;
    QPainter* m_pDC;
    QPainter* m_pTarget;
    QRect m_rect;
    QRect m_deviceRect;
    bool m_bMemDC;
};
