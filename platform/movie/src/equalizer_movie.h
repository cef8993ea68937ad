// The equalizer panel: the preamp and ten band sliders, the on/off,
// presets and close buttons, and a title bar to move the window by.
//
// Slider values are whole numbers from -25 to 25, the equalizer's outer
// scale: the unit of the band and "PreAmp" commands and of eq.xml, so a
// state handed back through "Verb" shows exactly as it was set. The
// equalizer keeps -1 and 1 as 0, and so do the sliders.
//
// Commands: "show" when the panel starts; a band's name ("60" .. "16000")
// or "PreAmp" with the value while a slider moves; "enable" with "true" or
// "false"; "presets" with the screen place "x$y" of the presets button's
// lower left corner; "quit"; "drag" with the pointer's screen place "x$y"
// when the title bar is pressed.
// Variables: "windowCaption"; "Verb", the text of eq.xml, which sets every
// control; one per control, named as its command, with its value.
//
// The keyboard: Tab and Shift+Tab move a focus ring through the on/off
// button, presets, the preamp, the ten bands and close (round the end);
// Left and Right step through them too; Up and Down move a slider by one,
// Page Up and Page Down by five, Home and End to its ends; Space or Enter
// presses a button.
#pragma once

#include "movie/movie.h"

#include <QRectF>

#include <array>

namespace movie {

class EqualizerMovie final : public Movie {
public:
    // The preamp, then the ten bands from low to high.
    static constexpr int kSliders = 11;
    static constexpr int kLimit = 25;

    explicit EqualizerMovie(MovieSite* site);

    // A slider's value for any number: rounded, limited to -25..25, with
    // -1 and 1 taken as 0.
    static int Snap(double value);

    QSize StageSize() const override { return {kWidth, kHeight}; }
    QColor Background() const override;
    void Start() override;
    void Paint(QPainter& painter) const override;

    void MousePress(QPointF stage, QPoint screen) override;
    void MouseMove(QPointF stage, QPoint screen, bool buttonDown) override;
    void MouseRelease(QPointF stage, QPoint screen) override;
    Qt::CursorShape CursorAt(QPointF stage) const override;

    bool TakesFocus() const override { return true; }
    bool KeyPress(int key, Qt::KeyboardModifiers modifiers) override;
    void FocusChanged(bool hasFocus, bool backward) override;

    bool GetVariable(const std::string& name, std::string* value) const override;
    void SetVariable(const std::string& name, const std::string& value) override;

private:
    static constexpr int kWidth = 267;
    static constexpr int kHeight = 141;

    enum class Part { None, Title, Close, Power, Presets, Slider };

    // The places the keyboard focus visits, in order: the two buttons, the
    // sliders, then close.
    static constexpr int kFocusPlaces = 2 + kSliders + 1;

    Part PartAt(QPointF stage, int* slider) const;
    void SetSliderFromPoint(int slider, QPointF stage);
    void SetSlider(int slider, int value);
    void Press(Part part);
    QRectF FocusRect() const;
    void ApplyVerb(const std::string& text);
    int SliderNamed(const std::string& name) const;

    void PaintFrame(QPainter& painter) const;
    void PaintButton(QPainter& painter, const QRectF& rect, const QString& text, bool pressed) const;
    void PaintSlider(QPainter& painter, int slider) const;

    std::array<int, kSliders> m_values{};
    bool m_enabled = false;
    Part m_pressed = Part::None;
    int m_pressedSlider = -1;
    bool m_hasFocus = false;
    int m_focus = 0;  // a focus place
};

}  // namespace movie
