/*
 * Draws one frame of a spinning ring by walking the spokes round a centred origin, giving each an
 * opacity that depends on its distance behind the current frame.
 */
#include "busy_movie.h"

#include <QPainter>
#include <QPen>

namespace movie {

void BusyMovie::Paint(QPainter& painter) const
{
    constexpr double kInner = 13.0;
    constexpr double kOuter = 26.0;
    constexpr double kWidth = 5.0;
    const QColor ink(48, 92, 150);
    painter.save();
    painter.translate(kSide / 2.0, kSide / 2.0);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // The spoke of the current frame is darkest; the ones behind it fade.
        const int age = (Frame() - spoke + kSpokes) % kSpokes;
        QColor color = ink;
        // Age 0 gives full opacity and age 11 gives 0.2, so the oldest spoke stays faintly
        // visible.
        color.setAlphaF(1.0 - 0.8 * age / (kSpokes - 1));
        painter.setPen(QPen(color, kWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -kInner), QPointF(0, -kOuter));
        painter.rotate(360.0 / kSpokes);
    }
    painter.restore();
}

}  // namespace movie
