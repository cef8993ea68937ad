#include "app/mem_dc.h"

#include <QPaintDevice>
#include <QPaintEngine>

namespace {

bool isPaged(QPainter* painter)
{
    QPaintEngine* engine = painter->paintEngine();
    return painter->device()->devType() == QInternal::Printer || (engine && engine->type() == QPaintEngine::Pdf);
}

// The target's clip box: its clip when it has one, else the region the
// system lets it paint, else the whole device.
QRect clipBox(QPainter* painter)
{
    if (painter->hasClipping())
        return painter->clipBoundingRect().toAlignedRect();
    const QTransform toLogical = painter->deviceTransform().inverted();
    if (QPaintEngine* engine = painter->paintEngine()) {
        const QRegion system = engine->systemClip();
        if (!system.isEmpty())
            return toLogical.mapRect(system.boundingRect());
    }
    const QPaintDevice* device = painter->device();
    return painter->worldTransform().inverted().mapRect(QRect(0, 0, device->width(), device->height()));
}

}  // namespace

CMemDC::CMemDC(QPainter* pTarget, const QRect* pArea) : m_pDC(pTarget), m_pTarget(pTarget), m_bMemDC(!isPaged(pTarget))
{
    m_rect = pArea ? *pArea : clipBox(pTarget);
    if (m_bMemDC) {
        m_deviceRect = m_pTarget->worldTransform().mapRect(m_rect);
        const qreal ratio = m_pTarget->device()->devicePixelRatioF();
        m_bitmap = QPixmap(m_deviceRect.size() * ratio);
        m_bitmap.setDevicePixelRatio(ratio);
        m_pMemPainter = std::make_unique<QPainter>(&m_bitmap);
        m_pMemPainter->setTransform(m_pTarget->worldTransform() *
                                    QTransform::fromTranslate(-m_deviceRect.x(), -m_deviceRect.y()));
        m_pMemPainter->setFont(m_pTarget->font());
        m_pMemPainter->setPen(m_pTarget->pen());
        m_pMemPainter->setBrush(m_pTarget->brush());
        m_pMemPainter->setBackground(m_pTarget->background());
        m_pMemPainter->setBackgroundMode(m_pTarget->backgroundMode());
        m_pMemPainter->setRenderHints(m_pTarget->renderHints());
        m_pDC = m_pMemPainter.get();
    }
    m_pDC->fillRect(m_rect, m_pTarget->background());
}

CMemDC::~CMemDC()
{
    if (!m_bMemDC)
        return;
    m_pMemPainter->end();
    m_pTarget->save();
    m_pTarget->resetTransform();
    m_pTarget->setCompositionMode(QPainter::CompositionMode_Source);
    m_pTarget->drawPixmap(m_deviceRect.topLeft(), m_bitmap);
    m_pTarget->restore();
}
