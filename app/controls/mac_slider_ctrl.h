// A slider that draws its own thumb and channel in a soft, bevelled style
// derived from one base colour (the status bar's volume slider), framed in
// the palette's highlight while it has the keyboard focus. Range, keyboard,
// mouse and value signals are the standard slider's. UI thread only.
#pragma once

#include "win32/types.h"

#include <QSlider>

// The colour rules, channel by channel of a 0x00BBGGRR colour.
// Each channel + amount when that stays within 255; else unchanged.
COLORREF LightenColorRef(COLORREF color, int amount);
// Each channel - amount when it is at least amount; else unchanged.
COLORREF DarkenColorRef(COLORREF color, int amount);
// Each channel a + (b - a) / 2, the halving rounded down.
COLORREF MeanColorRef(COLORREF a, COLORREF b);

class CMacSliderCtrl : public QSlider {
    Q_OBJECT
public:
    static constexpr int kStep = 51;
    // Thumb styles: pointing down (the default), pointing up, or both sides.
    enum ThumbStyle { THUMB_BOTTOM, THUMB_TOP, THUMB_BOTH };

    explicit CMacSliderCtrl(QWidget* parent = nullptr);
    ~CMacSliderCtrl() override;

    void SetThumbColor(COLORREF color);
    void SetTrackColor(COLORREF color);
    void SetSelectionFillColor(COLORREF color);
    COLORREF GetThumbColor() const { return m_crThumb; }
    COLORREF GetTrackColor() const { return m_crTrack; }
    COLORREF GetSelectionFillColor() const { return m_crSelection; }
    void SetThumbStyle(ThumbStyle style);
    // The selection range the channel shows filled (start below end to show one).
    void SetSelection(int nStart, int nEnd);

    // The derived colours: light 1, light 2, dark 1, dark 2, edge dark,
    // edge middle, edge light.
    COLORREF GetLight1() const { return m_crLight1; }
    COLORREF GetLight2() const { return m_crLight2; }
    COLORREF GetDark1() const { return m_crDark1; }
    COLORREF GetDark2() const { return m_crDark2; }
    COLORREF GetEdgeDark() const { return m_crEdgeDark; }
    COLORREF GetEdgeMiddle() const { return m_crEdgeMiddle; }
    COLORREF GetEdgeLight() const { return m_crEdgeLight; }

    // The thumb and channel rectangles the control draws.
    QRect GetThumbRect() const;
    QRect GetChannelRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void RecomputeColors();
    void DrawThumb(QPainter& painter, const QRect& rect, bool pressed);
    void DrawChannel(QPainter& painter, const QRect& rect);

    COLORREF m_crSelection;
    COLORREF m_crTrack;
    COLORREF m_crThumb;
    COLORREF m_crLight1 = 0;
    COLORREF m_crLight2 = 0;
    COLORREF m_crDark1 = 0;
    COLORREF m_crDark2 = 0;
    COLORREF m_crEdgeDark = 0;
    COLORREF m_crEdgeMiddle = 0;
    COLORREF m_crEdgeLight = 0;
    ThumbStyle m_thumbStyle = THUMB_BOTTOM;
    int m_nSelStart = 0;
    int m_nSelEnd = 0;
};
