#include "app/focus_mark.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QRect>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace {

// How far inside a push button's edge its focus mark runs, in pixels.
constexpr int kButtonMarkInset = 4;

double Linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// How well colour stands out beside those around it: its smallest ratio.
double WorstContrast(const QColor& colour, std::initializer_list<QColor> around)
{
    double worst = 21;
    for (const QColor& other : around)
        worst = std::min(worst, ContrastRatio(colour, other));
    return worst;
}

// The application's style with its focus frames drawn as marks. A focus
// frame lies on its background colour (a row's highlight) and among the
// palette's base and window.
class FocusMarkStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // As the styles do: shown once the keyboard has moved the focus.
        if (!(option->state & State_KeyboardFocusChange))
            return;
        const QPalette& palette = option->palette;
        QColor background = palette.color(QPalette::Window);
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
            frame && frame->backgroundColor.isValid())
            background = frame->backgroundColor;
        const QColor colour =
            FocusMarkColour({background, palette.color(QPalette::Base), palette.color(QPalette::Window)},
                            palette.color(QPalette::Text));
        DrawFocusMark(painter, option->rect, colour, 1);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        // The style outlines a default button as it outlines a focused one,
        // so OK would look the same with the focus and without: a focused
        // button carries the mark inside its face as well.
        if (element != CE_PushButton ||
            (option->state & (State_HasFocus | State_KeyboardFocusChange)) !=
                (State_HasFocus | State_KeyboardFocusChange))
            return;
        const QPalette& palette = option->palette;
        const QColor colour = FocusMarkColour({palette.color(QPalette::Button), palette.color(QPalette::Window)},
                                              palette.color(QPalette::ButtonText));
        DrawFocusMark(painter,
                      option->rect.adjusted(kButtonMarkInset, kButtonMarkInset, -kButtonMarkInset, -kButtonMarkInset),
                      colour, 1);
    }
};

}  // namespace

double RelativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& first, const QColor& second)
{
    const double a = RelativeLuminance(first);
    const double b = RelativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor FocusMarkColour(std::initializer_list<QColor> around, const QColor& preferred)
{
    if (WorstContrast(preferred, around) >= kFocusMarkContrast)
        return preferred;
    // Out from the preferred lightness, a step up and a step down in turn:
    // the first shade that stands out is the nearest one.
    const QColor hsl = preferred.toHsl();
    const int hue = hsl.hslHue(), saturation = hsl.hslSaturation(), lightness = hsl.lightness();
    QColor best = preferred;
    double bestContrast = WorstContrast(preferred, around);
    for (int step = 1; step <= 255; ++step) {
        for (const int shade : {lightness + step, lightness - step}) {
            if (shade < 0 || shade > 255)
                continue;
            const QColor candidate = QColor::fromHsl(hue, saturation, shade).toRgb();
            const double contrast = WorstContrast(candidate, around);
            if (contrast >= kFocusMarkContrast)
                return candidate;
            if (contrast > bestContrast) {
                best = candidate;
                bestContrast = contrast;
            }
        }
    }
    return best;
}

void DrawFocusMark(QPainter* painter, const QRect& rect, const QColor& colour, int width)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    const int w = std::min({width, rect.width() / 2, rect.height() / 2});
    painter->drawRect(QRect(rect.left(), rect.top(), rect.width(), w));
    painter->drawRect(QRect(rect.left(), rect.bottom() - w + 1, rect.width(), w));
    painter->drawRect(QRect(rect.left(), rect.top() + w, w, rect.height() - 2 * w));
    painter->drawRect(QRect(rect.right() - w + 1, rect.top() + w, w, rect.height() - 2 * w));
    painter->restore();
}

void InstallFocusMarkStyle()
{
    if (!qApp || dynamic_cast<FocusMarkStyle*>(QApplication::style()))
        return;
    // A base of its own: the application deletes the style it replaces.
    QApplication::setStyle(new FocusMarkStyle(QApplication::style()->name()));
}
