// Where a movie's stage lands in the area the player draws in: its scale
// mode and its alignment.
#pragma once

#include "win32/types.h"

#include <QRectF>
#include <QSize>
#include <QTransform>

#include <string_view>

namespace movie {

enum class StageScale { ShowAll, NoBorder, ExactFit, NoScale };

// 1 no border, 2 exact fit, 3 no scale; anything else shows all.
StageScale StageScaleOf(LONG scaleMode);

// Maps stage coordinates into bounds. align holds the letters L, R, T, B
// (any case); an axis without a letter is centred.
QTransform StageTransform(QSize stage, const QRectF& bounds, StageScale scale, std::string_view align);

}  // namespace movie
