/*
 * Works out the transform that painting and mouse input share: a scale from the stage and bounds
 * sizes, then an offset from the alignment letters.
 */
#include "stage.h"

#include <algorithm>
#include <cctype>

namespace movie {

StageScale StageScaleOf(LONG scaleMode)
{
    switch (scaleMode) {
    case 1: return StageScale::NoBorder;
    case 2: return StageScale::ExactFit;
    case 3: return StageScale::NoScale;
    default: return StageScale::ShowAll;
    }
}

QTransform StageTransform(QSize stage, const QRectF& bounds, StageScale scale, std::string_view align)
{
    // An empty stage would divide by zero below, so it is just moved to the corner of bounds.
    if (stage.isEmpty())
        return QTransform::fromTranslate(bounds.left(), bounds.top());
    const double fitX = bounds.width() / stage.width();
    const double fitY = bounds.height() / stage.height();
    double sx = 1.0, sy = 1.0;
    switch (scale) {
    case StageScale::ShowAll: sx = sy = std::min(fitX, fitY); break;
    case StageScale::NoBorder: sx = sy = std::max(fitX, fitY); break;
    case StageScale::ExactFit:
        sx = fitX;
        sy = fitY;
        break;
    case StageScale::NoScale: break;
    }
    bool left = false, right = false, top = false, bottom = false;
    for (char letter : align) {
        switch (std::toupper(static_cast<unsigned char>(letter))) {
        case 'L': left = true; break;
        case 'R': right = true; break;
        case 'T': top = true; break;
        case 'B': bottom = true; break;
        default: break;
        }
    }
    const double width = stage.width() * sx;
    const double height = stage.height() * sy;
    // L wins over R, and T over B. A 550 by 400 stage shown whole in 1100 by 400 has scale 1 and,
    // centred, x = (1100 - 550) / 2 = 275.
    const double x = left ? 0.0 : right ? bounds.width() - width : (bounds.width() - width) / 2;
    const double y = top ? 0.0 : bottom ? bounds.height() - height : (bounds.height() - height) / 2;
    QTransform transform;
    // Qt applies the later call first: a point is scaled, then moved, so the offset isn't scaled.
    transform.translate(bounds.left() + x, bounds.top() + y);
    transform.scale(sx, sy);
    return transform;
}

}  // namespace movie
