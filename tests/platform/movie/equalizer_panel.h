// Where the equalizer panel's controls are on its 267 x 141 stage, and a
// user's hand on them: tests that work the panel through its window.
#pragma once

#include <QPoint>
#include <QTest>
#include <QWidget>

#include <cmath>

namespace movie::test {

inline constexpr QPoint kPanelClose(256, 8);
inline constexpr QPoint kPanelTitle(90, 8);
inline constexpr QPoint kPanelPower(27, 27);
inline constexpr QPoint kPanelPresets(230, 27);
// The presets button's lower left corner, where its menu opens.
inline constexpr QPoint kPanelPresetsBelow(201, 34);
inline constexpr int kPanelTrackTop = 42;
inline constexpr int kPanelTrackBottom = 118;

// The commands (and variables) of the sliders: the preamp, then the bands.
inline constexpr const char* kPanelSliders[] = {"PreAmp", "60",   "170",   "310",   "600",  "1000",
                                                "3000",   "6000", "12000", "14000", "16000"};

// The x of slider 0 (the preamp) to 10.
inline int PanelSliderX(int slider) { return slider == 0 ? 22 : 61 + (slider - 1) * 21; }

// The y where a slider shows value (-25..25).
inline int PanelSliderY(int value)
{
    const double mid = (kPanelTrackTop + kPanelTrackBottom) / 2.0;
    return static_cast<int>(std::lround(mid - value * (kPanelTrackBottom - kPanelTrackTop) / 50.0));
}

// Presses slider at its current place, moves it to value and lets it go.
inline void DragPanelSlider(QWidget* panel, int slider, int value)
{
    const int x = PanelSliderX(slider);
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(x, PanelSliderY(value)));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(x, PanelSliderY(value)));
}

}  // namespace movie::test
