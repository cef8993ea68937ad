// The pictures of the station list's rows: ten animation frames of a station
// on the air without track recognition, then ten with it (a note beside the
// mast). Frame 0 of each set is the picture of a station at rest.
#pragma once

#include <QPixmap>

#include <vector>

inline constexpr int kStationImageSize = 16;

// The twenty images, 16 x 16 with transparency.
std::vector<QPixmap> MakeStationImages();
