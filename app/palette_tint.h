// Colours taken from the palette, so that what the program paints reads in
// light and dark themes alike: a colour part of the way to another.
#pragma once

#include <QColor>

// share 0: from; 1: to.
inline QColor PaletteTint(const QColor& from, const QColor& to, double share)
{
    auto channel = [share](float a, float b) { return static_cast<float>(a + (b - a) * share); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()));
}
