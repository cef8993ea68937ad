/*
 * Draws a time ruler with a movable pointer and lets the mouse and the arrow keys move it. The
 * pointer is kept as a pixel column; ValueAt turns it into a position in the owner's total length
 * when a time is needed. Changes from input and from SetPointer end in Redraw, which passes the
 * column to the owner and then repaints. A press stops playback and the release resumes it. Files
 * dragged over the ruler are handled by the streams set.
 */
#include "controls/streameditor/time_bar.h"

#include "controls/streameditor/stream_splitter.h"
#include "controls/streameditor/stream_time.h"

#include "SnipworkLib.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr QSize kPointerSize(13, 15);
constexpr int kPointerTop = 14;
constexpr int kPointerHalf = 7;
constexpr int kRulerLightPercent = 105;

QFont RulerFont()
{
    QFont font("Arial");
    font.setPixelSize(9);
    font.setBold(true);
    return font;
}

// The pointer: a small downward arrow, blue, darker while pressed.
QPixmap MakePointer(bool bPressed)
{
    QPixmap picture(kPointerSize);
    // A new pixmap has undefined contents, so the area around the arrow must be cleared first.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half coordinates put the outline on pixel centres, which keeps a 1-pixel line sharp with
    // antialiasing on.
    path.moveTo(0.5, 0.5);
    path.lineTo(12.5, 0.5);
    path.lineTo(12.5, 8);
    path.lineTo(6.5, 14.5);
    path.lineTo(0.5, 8);
    path.closeSubpath();
    painter.setPen(QColor(0x20, 0x30, 0x60));
    painter.setBrush(bPressed ? QColor(0x20, 0x40, 0xC0) : QColor(0x60, 0x9C, 0xF0));
    painter.drawPath(path);
    return picture;
}

}  // namespace

CTimeBar::CTimeBar(CStreamSplitter* pOwner, QWidget* parent)
    : QWidget(parent), m_pOwner(pOwner), m_normalPicture(MakePointer(false)), m_pressedPicture(MakePointer(true))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
}

CTimeBar::~CTimeBar() = default;

void CTimeBar::SetPointer(int nColumn, bool bPressed)
{
    // Setting the same state again neither calls the owner nor repaints.
    if (nColumn == m_nPointer && bPressed == m_bPressed)
        return;
    m_nPointer = nColumn;
    m_bPressed = bPressed;
    Redraw();
}

void CTimeBar::Redraw()
{
    m_pOwner->MirrorPointer(m_nPointer, m_bPressed);
    update();
}

// The position at column i in stream units: with a length of 600000 on 300 pixels, column 150
// gives 300000. The product is formed as a double, so a long length cannot overflow it.
int64_t CTimeBar::ValueAt(int i) const
{
    if (width() <= 0)
        return 0;
    return static_cast<int64_t>(static_cast<double>(m_pOwner->GetLength()) * i / width());
}

void CTimeBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width(), h = height();
    const int h1 = static_cast<int>(h * 0.66);
    // The ruler in the palette's button colours, its lower band darker.
    const QColor face = palette().color(QPalette::Button);
    QLinearGradient gradient(0, 0, 0, h1);
    gradient.setColorAt(0, face.lighter(kRulerLightPercent));
    gradient.setColorAt(1, face);
    painter.fillRect(QRect(0, 0, w, h1), gradient);
    painter.fillRect(QRect(0, h1, w, h - h1), palette().color(QPalette::Mid));
    const QColor ink = palette().color(QPalette::ButtonText);
    const int y2 = h1, h2 = h - h1;

    const int64_t total = m_pOwner->GetLength();
    const int64_t totalSeconds = total / kStreamTimeUnitsPerSecond;
    // Below one whole second there is nothing to divide into ticks. The pointer goes back to its
    // home column, and neither ticks nor pointer are drawn.
    if (totalSeconds <= 0) {
        m_nPointer = kHomeColumn;
        return;
    }
    painter.setFont(RulerFont());
    painter.setRenderHint(QPainter::Antialiasing);
    const streameditor::TickPlan plan = streameditor::PlanTicks(totalSeconds, w);
    const int64_t interval = plan.intervalSeconds * kStreamTimeUnitsPerSecond;
    const QPen penA(QColor(0x87, 0x8C, 0x8C, 0x78), 1.5);
    const QPen penB(QColor(0xD2, 0xD9, 0xD9, 0x78), 1.5);
    int64_t lastLabel = 0, lastHalf = 0, lastTick = 0;
    // Walks over the columns and draws a tick where the value first reaches the next mark. An
    // interval of 60 seconds gives small ticks every 6 seconds, a taller one at 30 and a label at
    // 60. A column gets one tick at most, and time zero has no label.
    for (int i = 0; i < w; ++i) {
        const int64_t v = ValueAt(i);
        if (v >= lastLabel + interval) {
            painter.setPen(penA);
            painter.drawLine(QPointF(i, y2), QPointF(i, y2 - 11));
            painter.setPen(penB);
            painter.drawLine(QPointF(i, y2), QPointF(i, y2 + 3));
            painter.setPen(ink);
            // The label shows the exact multiple of the interval, not the column's own value,
            // which may lie a little past it.
            const std::string label =
                streameditor::FormatStreamTime((lastLabel + interval) / kStreamTimeUnitsPerSecond, totalSeconds);
            // Starting half a label width to the left roughly centres the text on its tick.
            painter.drawText(QRect(i - plan.labelWidth / 2, y2 - 22, w - i + plan.labelWidth, h2),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, QString::fromStdString(label));
            lastLabel += interval;
            // The smaller marks start again from the label, so what is lost in the divisions by 2
            // and 10 does not add up along the ruler.
            lastHalf = lastTick = lastLabel;
        } else if (v >= lastTick + interval / 10) {
            painter.setPen(penA);
            if (v >= lastHalf + interval / 2) {
                painter.drawLine(QPointF(i, y2), QPointF(i, y2 - 8));
                lastHalf += interval / 2;
            } else {
                painter.drawLine(QPointF(i, y2), QPointF(i, y2 - 6));
            }
            painter.setPen(penB);
            painter.drawLine(QPointF(i, y2), QPointF(i, y2 + 3));
            lastTick += interval / 10;
        }
    }
    painter.setPen(ink);
    painter.drawText(QRect(2, 1, w, h), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdString(streameditor::FormatStreamTime(
                         ValueAt(m_nPointer) / kStreamTimeUnitsPerSecond, totalSeconds)));
    // The arrow's tip is in the middle of its 13 pixels, so drawing it 7 to the left puts the tip
    // at the pointer column minus 1, where the line below starts.
    painter.drawPixmap(m_nPointer - kPointerHalf, kPointerTop, m_bPressed ? m_pressedPicture : m_normalPicture);
    painter.setPen(QPen(m_bPressed ? QColor(0, 0, 0xFF, 0x7F) : QColor(0x80, 0xFF, 0xFF, 0x7F), 5));
    painter.drawLine(QPointF(m_nPointer - 1, y2), QPointF(m_nPointer - 1, y2 + h2));
}

// Puts the pointer under the cursor and starts a drag. Playback stops meanwhile, and whether it
// was running is noted before the stop so that the release can resume it.
void CTimeBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_bPressed = true;
    m_nPointer = event->position().toPoint().x();
    setFocus();
    if (m_pOwner->GetLength() != 0) {
        m_bWasPlaying = m_pOwner->IsPlaying();
        SetHandCursor();
        m_pOwner->DoStop();
    }
    Redraw();
}

void CTimeBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // The pointer is grabbed in the lower half of the upper two thirds: a height of 45 gives rows
    // 15 to 29, close to where the picture is drawn.
    const int rowsFrom = height() - height() / 3;
    if (p.x() >= m_nPointer - kPointerHalf && p.x() < m_nPointer + kPointerHalf && p.y() >= rowsFrom / 2 &&
        p.y() < rowsFrom)
        SetHandCursor();
    // Columns outside the ruler are ignored, so during a drag the pointer stays at the last column
    // inside it.
    if ((event->buttons() & Qt::LeftButton) && m_bPressed && p.x() > 0 && p.x() < width()) {
        m_nPointer = p.x();
        Redraw();
    }
}

// The released pointer is passed to the owner before playback starts again. The flag is cleared so
// that a later release without playback does not start it.
void CTimeBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_bPressed = false;
    Redraw();
    if (m_bWasPlaying) {
        m_bWasPlaying = false;
        m_pOwner->DoPlay();
    }
    RestoreCursor();
}

// Moves the pointer one column per key release, within 1 and the width minus 1. At these limits,
// and for other keys, the event goes to the base class.
void CTimeBar::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left && m_nPointer > 1) {
        --m_nPointer;
        Redraw();
    } else if (event->key() == Qt::Key_Right && m_nPointer < width() - 1) {
        ++m_nPointer;
        Redraw();
    } else {
        QWidget::keyReleaseEvent(event);
    }
}

void CTimeBar::resizeEvent(QResizeEvent*)
{
    // Column 0 is taken as not yet placed and replaced by the home column.
    if (m_nPointer == 0)
        m_nPointer = kHomeColumn;
    Redraw();
}

// The flag avoids setting the cursor again on each mouse move.
void CTimeBar::SetHandCursor()
{
    if (m_bHandCursor)
        return;
    setCursor(Qt::PointingHandCursor);
    m_bHandCursor = true;
}

void CTimeBar::RestoreCursor()
{
    if (!m_bHandCursor)
        return;
    unsetCursor();
    m_bHandCursor = false;
}

// Drops on the ruler go to the streams set, at the same column.
void CTimeBar::dragEnterEvent(QDragEnterEvent* event)
{
    // The set compares columns with its own segments, so the point is converted to its coordinates
    // first. A non-zero answer means the host accepts; the source is then offered a copy.
    CStreamsSet& set = m_pOwner->StreamsSet();
    const QPoint point = set.mapFrom(this, event->position().toPoint());
    if (set.OnDragEnter(event->mimeData(), point) != 0) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CTimeBar::dragMoveEvent(QDragMoveEvent* event)
{
    CStreamsSet& set = m_pOwner->StreamsSet();
    if (set.OnDragOver(set.mapFrom(this, event->position().toPoint())) != 0) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CTimeBar::dragLeaveEvent(QDragLeaveEvent*) { m_pOwner->StreamsSet().OnDragLeave(); }

void CTimeBar::dropEvent(QDropEvent* event)
{
    if (m_pOwner->StreamsSet().OnDrop(event->mimeData()) != 0) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}
