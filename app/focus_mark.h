// The keyboard's focus mark where the program paints it (the navigation
// column, its equalizer button, the style's focus frames): a frame whose colour
// stands out at least 3:1 against the colours on both its sides, in light
// and dark palettes alike. The ratio is the one of the accessibility
// guidelines for the web: (lighter + 0.05) / (darker + 0.05) of the colours'
// relative luminances.
#pragma once

#include <QColor>

#include <initializer_list>

class QPainter;
class QRect;

inline constexpr double kFocusMarkContrast = 3.0;
// The frame's width, in pixels.
inline constexpr int kFocusMarkWidth = 2;

// 0 for black to 1 for white, from the colour's sRGB channels.
double RelativeLuminance(const QColor& colour);
// 1 (the same luminance) to 21 (black and white).
double ContrastRatio(const QColor& first, const QColor& second);

// The mark's colour beside the colours around it: preferred when it stands
// out enough from each, else preferred's hue made lighter or darker until it
// does (or as near to it as those colours allow).
QColor FocusMarkColour(std::initializer_list<QColor> around, const QColor& preferred);

// Draws the mark along the inner edge of rect, width pixels wide.
void DrawFocusMark(QPainter* painter, const QRect& rect, const QColor& colour, int width = kFocusMarkWidth);

// Has the application's style draw the focus frames of list rows, tree items
// and check box labels as such a mark, one pixel wide, instead of the
// style's faint shade of the highlight, and the same mark inside a focused
// push button, the default one included. Once per application, after the
// style is chosen; needs the QApplication.
void InstallFocusMarkStyle();
