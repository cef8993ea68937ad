/*
 * Paints a horizontal slider by hand from three stored base colours and a set of shades derived
 * from the thumb colour and the palette. The colour setters store a base colour and call
 * RecomputeColors, which refills the derived fields that the drawing code reads. Each paint works
 * out the channel and thumb rectangles from the current size and value, then draws channel, thumb
 * and focus frame in that order, later parts over earlier ones. DrawThumb changes the shared
 * colour fields while the slider is held down and puts them back before it returns.
 */
#include "app/controls/mac_slider_ctrl.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

// An odd width leaves one centre column with 5 pixels on either side; GetChannelRect uses the same
// 5 as its margin.
constexpr int kThumbWidth = 11;
constexpr int kChannelHeight = 4;

QColor colour(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

COLORREF colorRef(const QColor& c) { return static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16)); }

// Runs rule on the low three bytes in turn and reassembles them, leaving the top byte zero.
// Masking each result to 8 bits keeps one channel from spilling into the next.
template <class Rule>
COLORREF perChannel(COLORREF a, COLORREF b, Rule rule)
{
    COLORREF result = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        result |= static_cast<COLORREF>(rule(int((a >> shift) & 0xFF), int((b >> shift) & 0xFF)) & 0xFF) << shift;
    return result;
}

// Rounds towards minus infinity, as the colour rule asks.
int floorHalf(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

// There is no clamping to 255: with amount 51, a channel of 200 becomes 251 but 210 stays 210.
COLORREF LightenColorRef(COLORREF color, int amount)
{
    return perChannel(color, 0, [amount](int c, int) { return c + amount <= 255 ? c + amount : c; });
}

COLORREF DarkenColorRef(COLORREF color, int amount)
{
    return perChannel(color, 0, [amount](int c, int) { return c >= amount ? c - amount : c; });
}

// Rounding down makes the argument order irrelevant: 10 and 5 give 10 - 3 = 7, and 5 and 10 give 5
// + 2 = 7. Plain integer division would cut -5 / 2 to -2 and give 8 for the first.
COLORREF MeanColorRef(COLORREF a, COLORREF b)
{
    return perChannel(a, b, [](int x, int y) { return x + floorHalf(y - x); });
}

CMacSliderCtrl::CMacSliderCtrl(QWidget* parent)
    : QSlider(Qt::Horizontal, parent),
      m_crSelection(colorRef(palette().color(QPalette::Highlight))),
      m_crTrack(colorRef(palette().color(QPalette::Base))),
      m_crThumb(colorRef(palette().color(QPalette::Button)))
{
    setTickPosition(QSlider::NoTicks);
    RecomputeColors();
}

CMacSliderCtrl::~CMacSliderCtrl() = default;

// Has to follow a change of m_crThumb. The second shades build on the first, so the order matters,
// and a channel can stop moving: 100 gives light shades 151 and 202 but dark shades 49 and 49, as
// 49 is below the step. The edge colours are read afresh from the palette on each call.
void CMacSliderCtrl::RecomputeColors()
{
    const QPalette& colours = palette();
    m_crLight1 = LightenColorRef(m_crThumb, kStep);
    m_crLight2 = LightenColorRef(m_crLight1, kStep);
    m_crDark1 = DarkenColorRef(m_crThumb, kStep);
    m_crDark2 = DarkenColorRef(m_crDark1, kStep);
    m_crEdgeDark = MeanColorRef(colorRef(colours.color(QPalette::Mid)), colorRef(colours.color(QPalette::Shadow)));
    m_crEdgeMiddle = MeanColorRef(colorRef(colours.color(QPalette::Button)), colorRef(colours.color(QPalette::Mid)));
    m_crEdgeLight = colorRef(colours.color(QPalette::Light));
}

void CMacSliderCtrl::SetThumbColor(COLORREF color)
{
    m_crThumb = color;
    RecomputeColors();
    repaint();
}

void CMacSliderCtrl::SetTrackColor(COLORREF color)
{
    m_crTrack = color;
    RecomputeColors();
}

void CMacSliderCtrl::SetSelectionFillColor(COLORREF color)
{
    m_crSelection = color;
    RecomputeColors();
    repaint();
}

void CMacSliderCtrl::SetThumbStyle(ThumbStyle style)
{
    m_thumbStyle = style;
    update();
}

// The ends are in the slider's value units; DrawChannel scales them at paint time, so they stay
// valid when the control is resized.
void CMacSliderCtrl::SetSelection(int nStart, int nEnd)
{
    m_nSelStart = nStart;
    m_nSelEnd = nEnd;
    update();
}

// Spans the path of the thumb's centre: at width 100 the channel covers x 5 to 94, and the thumb's
// left edge runs from 0 to 89, which puts its centre on the same columns.
QRect CMacSliderCtrl::GetChannelRect() const
{
    const int margin = kThumbWidth / 2;
    const int top = (height() - kChannelHeight) / 2;
    return QRect(margin, top, std::max(0, width() - 2 * margin), kChannelHeight);
}

QRect CMacSliderCtrl::GetThumbRect() const
{
    // The travel is shortened by the thumb's own width so that the thumb stays inside the control
    // at maximum().
    const int span = std::max(0, width() - kThumbWidth);
    const int left = QStyle::sliderPositionFromValue(minimum(), maximum(), value(), span, invertedAppearance());
    return QRect(left, 0, kThumbWidth, height());
}

void CMacSliderCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    DrawChannel(painter, GetChannelRect());
    DrawThumb(painter, GetThumbRect(), isSliderDown());
    // The keyboard's focus: a frame in the palette's highlight round the control.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        // The pen straddles its path, so half a pixel of inset keeps the one-wide frame within the
        // control.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }
}

void CMacSliderCtrl::DrawChannel(QPainter& painter, const QRect& channel)
{
    painter.save();
    // r and b are exclusive edges, one past the last pixel, because QRect's right() and bottom()
    // are inclusive.
    int l = channel.left(), t = channel.top(), r = channel.right() + 1, b = channel.bottom() + 1;
    if (minimum() != 0 || maximum() != 0) {
        ++t;
        --b;
    }
    ++l;
    --r;
    ++b;
    const COLORREF track = isEnabled() ? m_crTrack : colorRef(palette().color(QPalette::Button));
    if (b - t > 3) {
        painter.setPen(colour(m_crEdgeDark));
        painter.setBrush(colour(track));
        painter.drawRoundedRect(QRect(l, t, r - l - 1, b - t - 1), 2, 2);
    }
    // Moves back out to the channel's outer edge for the bevel. In a control 20 high whose range
    // is not 0..0, t is 8 and b is 12: the middle shade follows the left end and row 8, the light
    // one row 12 and the right end.
    --l;
    --t;
    ++r;
    painter.setPen(colour(m_crEdgeMiddle));
    painter.drawPolyline(QPolygon({QPoint(l, b - 2), QPoint(l, t + 2), QPoint(l + 2, t), QPoint(r - 2, t)}));
    painter.setPen(colour(m_crEdgeLight));
    painter.drawPolyline(QPolygon({QPoint(l + 1, b - 1), QPoint(l + 2, b), QPoint(r - 2, b), QPoint(r - 2, b - 1),
                                   QPoint(r - 1, b - 1), QPoint(r - 1, t + 2), QPoint(r - 3, t)}));
    // The second test also guards the divisions below against an empty range.
    if (m_nSelStart < m_nSelEnd && maximum() != minimum()) {
        const double length = channel.width();
        const int from = static_cast<int>(length * (m_nSelStart - minimum()) / (maximum() - minimum()));
        const int to = static_cast<int>(length * (m_nSelEnd - minimum()) / (maximum() - minimum()));
        QRect fill(channel.left() + from, channel.top(), to - from, channel.height());
        // Leaves a border round the fill. With a channel 90 wide and range 0..100, a selection of
        // 20..60 gives from 18 and to 54, 36 pixels wide, trimmed to 32. A width of 4 or less
        // leaves an invalid rectangle, and nothing is drawn.
        fill.adjust(2, 2, -2, -1);
        if (fill.isValid())
            painter.fillRect(fill, colour(m_crSelection));
    }
    painter.restore();
}

void CMacSliderCtrl::DrawThumb(QPainter& painter, const QRect& thumb, bool pressed)
{
    painter.save();
    const COLORREF savedThumb = m_crThumb;
    // Darkening the base colour itself makes all the bevel shades follow: a channel of 240 becomes
    // 189, its first light shade 240 and its first dark shade 138. An early return added below
    // would leave the slider in its pressed colours.
    if (pressed) {
        m_crThumb = DarkenColorRef(m_crThumb, kStep);
        RecomputeColors();
    }
    const int l = thumb.left(), t = thumb.top(), r = thumb.right() + 1, b = thumb.bottom() + 1;
    const int w = thumb.width();
    const int n = w / 2;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setBrush(colour(m_crThumb));
    // Replaces the painter's pen, so each style draws its outline before its first call. The brush
    // stays set, but a polyline is not filled.
    auto line = [&](COLORREF c, std::initializer_list<QPoint> points) {
        painter.setPen(colour(c));
        painter.drawPolyline(QPolygon(points));
    };
    QRect grip;
    if (m_thumbStyle == THUMB_BOTH) {
        painter.drawRoundedRect(QRect(l, t, w - 1, thumb.height() - 1), 2, 2);
        line(m_crLight1, {QPoint(l + 1, b - 2), QPoint(l + 1, t + 1), QPoint(r - 2, t + 1)});
        line(m_crDark1, {QPoint(r - 2, t + 1), QPoint(r - 2, b - 2), QPoint(l + 1, b - 2)});
        grip = QRect(l, t, w, thumb.height());
    } else if (m_thumbStyle == THUMB_TOP) {
        // The tip is three pixels wide: with w 11 and n 5 it covers l + 4 to l + 6 on the top row,
        // and the sides begin 4 rows below.
        painter.drawPolygon(
            QPolygon({QPoint(l, t + n - 1), QPoint(l, b - 2), QPoint(l + 1, b - 1), QPoint(r - 2, b - 1),
                      QPoint(r - 1, b - 2), QPoint(r - 1, t + n - 1), QPoint(r - n, t), QPoint(l + n - 1, t)}));
        if (w > 5) {
            line(m_crLight1, {QPoint(l + 1, t + n), QPoint(l + 1, b - 2)});
            line(m_crLight1, {QPoint(r - n, t + 1), QPoint(r - n - 2, t + 1)});
            line(m_crLight2, {QPoint(l + 1, t + n - 1), QPoint(l + n, t)});
            line(m_crDark1,
                 {QPoint(l + 2, b - 2), QPoint(r - 2, b - 2), QPoint(r - 2, t + n - 1), QPoint(r - n, t + 1)});
        }
        grip = QRect(l + 1, t + 2, w - 2, thumb.height() - 2);
    } else {
        painter.drawPolygon(
            QPolygon({QPoint(l, t + 1), QPoint(l, b - n), QPoint(l + n - 1, b - 1), QPoint(r - n, b - 1),
                      QPoint(r - 1, b - n), QPoint(r - 1, t + 1), QPoint(r - 2, t), QPoint(l, t)}));
        if (w > 5) {
            painter.setPen(colour(m_crLight2));
            painter.drawPoint(l + 1, t + 1);
            line(m_crLight1, {QPoint(l + 1, t + 2), QPoint(l + 1, b - n + 1)});
            line(m_crLight1, {QPoint(l + 2, t + 1), QPoint(r - 2, t + 1)});
            line(m_crDark1, {QPoint(l + 2, b - n + 1), QPoint(l + n - 1, b - 2), QPoint(r - n, b - 2)});
            line(m_crDark1, {QPoint(r - 2, b - n - 1), QPoint(r - 2, t + 1)});
            line(m_crDark2, {QPoint(r - n, b - 2), QPoint(r - 1, b - n - 1)});
        }
        grip = QRect(l + 1, t, w - 2, thumb.height() - 2);
    }
    // The grip is alternating light and dark columns, left out on a disabled slider. At width 11
    // the light ones stand at offsets 1, 3, 5 and 7 from the grip's left, the dark ones at 2, 4
    // and 6.
    if (isEnabled() && w > 5) {
        const int gl = grip.left(), gt = grip.top(), gb = grip.bottom() + 1;
        auto gripLines = [&](int first, int last) {
            for (int x = first; x <= last; x += 2) {
                line(m_crLight1, {QPoint(gl + x, gt + 5), QPoint(gl + x, gb - 5)});
                painter.setPen(colour(m_crLight2));
                painter.drawPoint(gl + x, gt + 4);
            }
        };
        gripLines(1, 3);
        line(m_crDark2, {QPoint(gl + 2, gt + 5), QPoint(gl + 2, gb - 4)});
        line(m_crDark2, {QPoint(gl + 4, gt + 5), QPoint(gl + 4, gb - 4)});
        if (w > 9) {
            gripLines(5, 7);
            line(m_crDark2, {QPoint(gl + 6, gt + 5), QPoint(gl + 6, gb - 4)});
        }
    }
    // Recomputing after the base colour is back restores the derived shades too.
    if (pressed) {
        m_crThumb = savedThumb;
        RecomputeColors();
    }
    painter.restore();
}
