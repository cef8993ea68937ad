// The pure parts of the equalizer control's window handling: the window's
// shape from the movie's picture, and the pointer place a "drag" command
// carries.
#pragma once

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <string_view>

namespace tonepanel {

// The colour key that stands for "the colour of pixel (1, 1)".
inline constexpr uint32_t kKeyFromPicture = 0xFFFFFFFFu;

// A colour as 0x00BBGGRR.
uint32_t ColorRefOf(QRgb rgb);

// Every pixel of picture whose colour differs from key (0x00BBGGRR, or
// kKeyFromPicture), as one rectangle per run of such pixels in a row.
QRegion RegionFromBitmap(const QImage& picture, uint32_t key);

// The two decimal integers of "x$y"; a number that cannot be read is 0.
void ParseDragArgs(std::string_view args, int* x, int* y);

}  // namespace tonepanel
