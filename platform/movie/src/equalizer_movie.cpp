/*
 * Turns mouse, keyboard and host input into eleven slider values and an on/off flag, and paints
 * the panel from that state. A mouse press is resolved to a part by position and remembered until
 * the release, while the keyboard works on a separate focus place; both end in the same slider and
 * button code, which stores the new state, asks for a repaint and then sends the command. Values
 * set by the host through variables go straight into the state and send no command, so they are
 * not echoed back. Slider index 0 is the preamp throughout, and bands start at 1.
 */
#include "equalizer_movie.h"

#include "xml/document.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace movie {
namespace {

// Indexed by slider like kLabels and m_values, so the three must keep the same order; these
// strings serve both as the commands sent and as the variable names accepted.
constexpr const char* kCommands[EqualizerMovie::kSliders] = {"PreAmp", "60",   "170",   "310",   "600",  "1000",
                                                             "3000",   "6000", "12000", "14000", "16000"};
constexpr const char* kLabels[EqualizerMovie::kSliders] = {"PRE", "60", "170", "310", "600", "1K",
                                                           "3K",  "6K", "12K", "14K", "16K"};
constexpr char kCaption[] = "Equalizer";

// Stage geometry.
constexpr double kTitleHeight = 16;
const QRectF kCloseRect(250, 2, 13, 12);
const QRectF kPowerRect(8, 20, 38, 14);
const QRectF kPresetsRect(201, 20, 58, 14);
constexpr double kTrackTop = 42;
constexpr double kTrackBottom = 118;
constexpr double kTrackMid = (kTrackTop + kTrackBottom) / 2;
// The 76 pixel track spans 50 units, so one unit is 1.52 pixels.
constexpr double kUnitPixels = (kTrackBottom - kTrackTop) / (2.0 * EqualizerMovie::kLimit);
constexpr double kPreampX = 22;
constexpr double kFirstBandX = 61;
constexpr double kBandSpacing = 21;
constexpr double kSliderHitHalfWidth = 9;
constexpr double kThumbWidth = 16;
constexpr double kThumbHeight = 8;
constexpr double kLabelTop = 122;
constexpr double kLabelHeight = 13;
constexpr double kScaleRight = 51;

// The keyboard's focus places: the two buttons, then the sliders (close
// is the last place).
constexpr int kFocusPower = 0;
constexpr int kFocusPresets = 1;
// The sliders take places 2 to 12 and close takes 13; these constants must agree with kFocusPlaces
// in the header.
constexpr int kFocusFirstSlider = 2;
constexpr int kPageStep = 5;

// Colours.
const QColor kPanelTop(52, 62, 75);
const QColor kPanelBottom(28, 34, 42);
const QColor kTitleTop(66, 101, 144);
const QColor kTitleBottom(41, 69, 104);
const QColor kText(226, 232, 240);
const QColor kLabelText(203, 213, 225);
const QColor kTrack(14, 18, 23);
const QColor kBoost(245, 158, 11);
const QColor kCut(56, 189, 248);
const QColor kPowerOn(74, 222, 128);
const QColor kPowerOff(34, 58, 44);
const QColor kFocusRing(125, 211, 252);

// The preamp stands apart at x 22; the bands run from 61 in steps of 21, which puts the last one
// at 250.
double SliderX(int slider) { return slider == 0 ? kPreampX : kFirstBandX + (slider - 1) * kBandSpacing; }

// Stage y grows downwards, so the value is subtracted: 25 lies at y 42, 0 at 80 and -25 at 118.
double ValueY(int value) { return kTrackMid - value * kUnitPixels; }

QFont PanelFont(int pixels, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Accepts one finite number with optional blanks round it; on failure the caller's value is left
// untouched.
bool ParseNumber(const std::string& text, double* value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const double result = std::strtod(begin, &end);
    // strtod also reads words such as "inf" and "nan", which the finite test refuses.
    if (end == begin || errno == ERANGE || !std::isfinite(result))
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    if (*end != '\0')
        return false;
    *value = result;
    return true;
}

}  // namespace

// The base version is named explicitly because this class's own SetVariable would also ask the
// site to repaint during construction.
EqualizerMovie::EqualizerMovie(MovieSite* site) : Movie(site) { Movie::SetVariable("windowCaption", kCaption); }

int EqualizerMovie::Snap(double value)
{
    if (!std::isfinite(value))
        return 0;
    // Limiting comes before rounding, so a huge number cannot overflow the integer conversion. For
    // example 1.4 rounds to 1 and becomes 0, 1.5 becomes 2, and -30 becomes -25.
    const double clamped = std::clamp(value, -static_cast<double>(kLimit), static_cast<double>(kLimit));
    const int whole = static_cast<int>(std::lround(clamped));
    return std::abs(whole) <= 1 ? 0 : whole;
}

QColor EqualizerMovie::Background() const { return kPanelBottom; }

void EqualizerMovie::Start() { Site()->FSCommand("show", ""); }

// Sets the slider index only for Part::Slider and to -1 otherwise, so callers can rely on it
// without initialising it.
EqualizerMovie::Part EqualizerMovie::PartAt(QPointF stage, int* slider) const
{
    *slider = -1;
    // The close button lies inside the title bar's area, so it has to be tested first or a press
    // on it would count as the title.
    if (kCloseRect.contains(stage))
        return Part::Close;
    if (stage.y() >= 0 && stage.y() < kTitleHeight && stage.x() >= 0 && stage.x() < kWidth)
        return Part::Title;
    if (kPowerRect.contains(stage))
        return Part::Power;
    if (kPresetsRect.contains(stage))
        return Part::Presets;
    // The margin above and below lets the thumb be caught at the ends of its travel, where half of
    // it sticks out past the track.
    if (stage.y() >= kTrackTop - kThumbHeight && stage.y() <= kTrackBottom + kThumbHeight) {
        for (int i = 0; i < kSliders; ++i) {
            // Hit zones are 18 pixels wide on a spacing of 21, so no two sliders overlap and the
            // first match is the only one.
            if (std::abs(stage.x() - SliderX(i)) <= kSliderHitHalfWidth) {
                *slider = i;
                return Part::Slider;
            }
        }
    }
    return Part::None;
}

void EqualizerMovie::SetSliderFromPoint(int slider, QPointF stage)
{
    // A pointer at y 60 gives 20 / 1.52, about 13.2, and so 13; points beyond the track end at the
    // limit through Snap.
    SetSlider(slider, Snap((kTrackMid - stage.y()) / kUnitPixels));
}

void EqualizerMovie::SetSlider(int slider, int value)
{
    // Pointer moves of less than a unit often give the same value again; returning here avoids a
    // repaint and a duplicate command for each.
    if (value == m_values[slider])
        return;
    // Stored before the command goes out, so a host that reads the variable back while handling it
    // gets the new value. Callers pass a valid index and a value already limited and snapped.
    m_values[slider] = value;
    Site()->Invalidate();
    Site()->FSCommand(kCommands[slider], std::to_string(value));
}

// Carries out a button for both mouse and keyboard; parts that are not buttons fall to the default
// and do nothing.
void EqualizerMovie::Press(Part part)
{
    switch (part) {
    case Part::Close: Site()->FSCommand("quit", ""); break;
    case Part::Presets: {
        // The menu opens under the button, however it was pressed.
        const QPoint under = Site()->StageToScreen(kPresetsRect.bottomLeft());
        Site()->FSCommand("presets", std::to_string(under.x()) + "$" + std::to_string(under.y()));
        break;
    }
    case Part::Power:
        // The flag flips first, so the command reports the new state.
        m_enabled = !m_enabled;
        Site()->Invalidate();
        Site()->FSCommand("enable", m_enabled ? "true" : "false");
        break;
    default: break;
    }
}

void EqualizerMovie::MousePress(QPointF stage, QPoint screen)
{
    int slider = -1;
    const Part part = PartAt(stage, &slider);
    // A title press is not recorded in m_pressed, so the later release finds Part::None and
    // triggers nothing.
    if (part == Part::Title) {
        Site()->FSCommand("drag", std::to_string(screen.x()) + "$" + std::to_string(screen.y()));
        return;
    }
    m_pressed = part;
    m_pressedSlider = slider;
    Site()->Invalidate();
    // A slider reacts on the press itself and jumps to the pointer, whereas buttons wait for the
    // release.
    if (part == Part::Slider)
        SetSliderFromPoint(slider, stage);
}

void EqualizerMovie::MouseMove(QPointF stage, QPoint, bool buttonDown)
{
    // The slider is the one remembered from the press, so a drag goes on when the pointer strays
    // sideways, even over a neighbouring slider.
    if (buttonDown && m_pressed == Part::Slider)
        SetSliderFromPoint(m_pressedSlider, stage);
}

void EqualizerMovie::MouseRelease(QPointF stage, QPoint)
{
    int slider = -1;
    const Part released = PartAt(stage, &slider);
    // The pressed state is cleared before any command is sent, so a handler that causes a repaint
    // or new input finds the press already over.
    const Part pressed = std::exchange(m_pressed, Part::None);
    m_pressedSlider = -1;
    Site()->Invalidate();
    // A button acts only if the release is over the part that was pressed; moving off it first
    // cancels the press. For a slider the match is harmless, since Press ignores it.
    if (pressed == released)
        Press(pressed);
}

// Returns true when the key was used. Focus keys leave the switch with step 0 and reach the
// repaint at the end; value keys are used only on a slider, and Space or Enter only on a button.
bool EqualizerMovie::KeyPress(int key, Qt::KeyboardModifiers)
{
    // Negative for the two buttons and 11 for close, so the range test must pass before this is
    // used as an index.
    const int slider = m_focus - kFocusFirstSlider;
    const bool onSlider = slider >= 0 && slider < kSliders;
    int step = 0;
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Right: m_focus = (m_focus + 1) % kFocusPlaces; break;
    case Qt::Key_Backtab:
    // The added kFocusPlaces keeps the remainder from going negative: from place 0 this gives 13,
    // the close button.
    case Qt::Key_Left: m_focus = (m_focus + kFocusPlaces - 1) % kFocusPlaces; break;
    case Qt::Key_Up: step = 1; break;
    case Qt::Key_Down: step = -1; break;
    case Qt::Key_PageUp: step = kPageStep; break;
    case Qt::Key_PageDown: step = -kPageStep; break;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (!onSlider)
            return false;
        SetSlider(slider, key == Qt::Key_End ? kLimit : -kLimit);
        return true;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (onSlider)
            return false;
        Press(m_focus == kFocusPower ? Part::Power : m_focus == kFocusPresets ? Part::Presets : Part::Close);
        return true;
    default: return false;
    }
    if (step != 0) {
        if (!onSlider)
            return false;
        // A slider never rests on 1 or -1: a step off 0 goes to 2, one onto 1 to 0.
        const int from = m_values[slider];
        // Limited before the check for 1: Page Up from 24 stops at 25, while Page Down from 6
        // lands on 1 and is moved to 0.
        int to = std::clamp(from + step, -kLimit, kLimit);
        if (std::abs(to) == 1)
            to = from == 0 ? 2 * to : 0;
        SetSlider(slider, to);
        return true;
    }
    // Moving the focus by key also turns the ring on, in case no focus notice came before.
    m_hasFocus = true;
    Site()->Invalidate();
    return true;
}

void EqualizerMovie::FocusChanged(bool hasFocus, bool backward)
{
    // Entering backwards starts at the close button, the last place; entering forwards keeps the
    // place the ring had before. The old m_hasFocus is needed here, so it is updated afterwards.
    if (hasFocus && !m_hasFocus && backward)
        m_focus = kFocusPlaces - 1;
    m_hasFocus = hasFocus;
    Site()->Invalidate();
}

QRectF EqualizerMovie::FocusRect() const
{
    switch (m_focus) {
    case kFocusPower: return kPowerRect;
    case kFocusPresets: return kPresetsRect;
    case kFocusPlaces - 1: return kCloseRect;
    // The remaining places are sliders; the ring encloses the thumb's full travel and the label
    // below, from y 34 to 135.
    default: {
        const double x = SliderX(m_focus - kFocusFirstSlider);
        return {x - kSliderHitHalfWidth, kTrackTop - kThumbHeight, 2 * kSliderHitHalfWidth,
                kLabelTop + kLabelHeight - (kTrackTop - kThumbHeight)};
    }
    }
}

Qt::CursorShape EqualizerMovie::CursorAt(QPointF stage) const
{
    int slider = -1;
    switch (PartAt(stage, &slider)) {
    case Part::Close:
    case Part::Power:
    case Part::Presets:
    case Part::Slider: return Qt::PointingHandCursor;
    default: return Qt::ArrowCursor;
    }
}

int EqualizerMovie::SliderNamed(const std::string& name) const
{
    for (int i = 0; i < kSliders; ++i) {
        if (name == kCommands[i])
            return i;
    }
    return -1;
}

// Live controls are answered from the state before the base's stored strings, so after "60" is set
// to "99" the answer is "25".
bool EqualizerMovie::GetVariable(const std::string& name, std::string* value) const
{
    if (name == "enable") {
        *value = m_enabled ? "true" : "false";
        return true;
    }
    if (const int slider = SliderNamed(name); slider >= 0) {
        *value = std::to_string(m_values[slider]);
        return true;
    }
    return Movie::GetVariable(name, value);
}

// A slider given text that is no number keeps its value, and for "enable" anything but exactly
// "true" means off. No command is sent from here.
void EqualizerMovie::SetVariable(const std::string& name, const std::string& value)
{
    double number = 0;
    if (name == "Verb")
        ApplyVerb(value);
    else if (name == "enable")
        m_enabled = value == "true";
    else if (const int slider = SliderNamed(name); slider >= 0 && ParseNumber(value, &number))
        m_values[slider] = Snap(number);
    // The raw text is stored for every name, which is how "Verb" and "windowCaption" can be read
    // back through the base.
    Movie::SetVariable(name, value);
    Site()->Invalidate();
}

// The text of eq.xml: "onoff" and "preamp" on the root, then the bands in
// order, as the equalizer reads them; what is missing or no number stays.
void EqualizerMovie::ApplyVerb(const std::string& text)
{
    // Text that does not parse leaves an empty root, and the whole state stays as it was.
    std::unique_ptr<xml::Document> document = xml::Document::parse(text);
    xml::Element root = document ? document->root() : xml::Element();
    if (!root || root.name() != "equalizer")
        return;
    std::string attribute;
    double number = 0;
    if (root.attribute("onoff", &attribute) && ParseNumber(attribute, &number))
        m_enabled = number != 0;
    if (root.attribute("preamp", &attribute) && ParseNumber(attribute, &number))
        m_values[0] = Snap(number);
    int band = 0;
    for (xml::Element element = root.firstChild(); element && band < kSliders - 1; element = element.nextSibling()) {
        if (element.name() != "band")
            continue;
        if (element.attribute("value", &attribute) && ParseNumber(attribute, &number))
            m_values[band + 1] = Snap(number);
        // Counted even when the value was unusable, so the following bands keep their places: with
        // a bad second band, the third still sets m_values[3]. Bands after the tenth are ignored.
        ++band;
    }
}

void EqualizerMovie::Paint(QPainter& painter) const
{
    PaintFrame(painter);
    for (int i = 0; i < kSliders; ++i)
        PaintSlider(painter, i);
    // Drawn last so that neither the frame nor a thumb covers the ring, and widened by 1.5 so it
    // sits just outside the part.
    if (m_hasFocus) {
        painter.setPen(QPen(kFocusRing, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(FocusRect().adjusted(-1.5, -1.5, 1.5, 1.5), 3, 3);
    }
}

void EqualizerMovie::PaintFrame(QPainter& painter) const
{
    const QRectF stage(0, 0, kWidth, kHeight);
    QLinearGradient panel(0, 0, 0, kHeight);
    panel.setColorAt(0, kPanelTop);
    panel.setColorAt(1, kPanelBottom);
    painter.fillRect(stage, panel);

    QLinearGradient title(0, 0, 0, kTitleHeight);
    title.setColorAt(0, kTitleTop);
    title.setColorAt(1, kTitleBottom);
    painter.fillRect(QRectF(0, 0, kWidth, kTitleHeight), title);
    painter.setPen(kText);
    painter.setFont(PanelFont(9, true));
    painter.drawText(QRectF(8, 0, 160, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("EQUALIZER"));

    // The close button: a cross.
    if (m_pressed == Part::Close)
        painter.fillRect(kCloseRect, kTitleBottom.darker(140));
    painter.setPen(QPen(kText, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QRectF cross = kCloseRect.adjusted(3.5, 3, -3.5, -3);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());

    // The text is left empty because this button has a lamp at its left; "ON" is drawn separately,
    // shifted clear of it.
    PaintButton(painter, kPowerRect, QString(), m_pressed == Part::Power);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_enabled ? kPowerOn : kPowerOff);
    painter.drawEllipse(QPointF(kPowerRect.left() + 9, kPowerRect.center().y()), 3, 3);
    painter.setPen(kText);
    painter.setFont(PanelFont(9, true));
    painter.drawText(kPowerRect.adjusted(15, 0, 0, 0), Qt::AlignCenter, QStringLiteral("ON"));
    PaintButton(painter, kPresetsRect, QStringLiteral("PRESETS"), m_pressed == Part::Presets);

    // The zero line across the bands, and the scale in decibels (the
    // equalizer's +-25 is +-12 dB).
    painter.setPen(QPen(QColor(90, 101, 116), 1, Qt::DotLine));
    // Starts to the right of the scale, so it crosses the bands but not the preamp, and is drawn
    // before the sliders so they cover it.
    painter.drawLine(QPointF(kScaleRight + 3, kTrackMid), QPointF(SliderX(kSliders - 1) + 10, kTrackMid));
    painter.setPen(kLabelText);
    painter.setFont(PanelFont(9, false));
    // A box 10 high moved up by 5 centres each figure on its track position.
    const QRectF scale(kScaleRight - 22, 0, 22, 10);
    painter.drawText(scale.translated(0, kTrackTop - 5), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("+12"));
    painter.drawText(scale.translated(0, kTrackMid - 5), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    painter.drawText(scale.translated(0, kTrackBottom - 5), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("-12"));

    painter.setPen(QColor(12, 15, 19));
    painter.setBrush(Qt::NoBrush);
    // The half pixel inset puts the one pixel pen on whole pixels inside the stage, which keeps
    // the border sharp and unclipped.
    painter.drawRect(stage.adjusted(0.5, 0.5, -0.5, -0.5));
}

void EqualizerMovie::PaintButton(QPainter& painter, const QRectF& rect, const QString& text, bool pressed) const
{
    QLinearGradient face(rect.topLeft(), rect.bottomLeft());
    // Pressed reverses the shading, dark at the top and lighter below, so the button looks sunk.
    face.setColorAt(0, pressed ? QColor(45, 52, 62) : QColor(82, 93, 108));
    face.setColorAt(1, pressed ? QColor(66, 76, 89) : QColor(52, 61, 73));
    painter.setPen(QColor(12, 15, 19));
    painter.setBrush(face);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    if (!text.isEmpty()) {
        painter.setPen(kText);
        painter.setFont(PanelFont(9, true));
        painter.drawText(rect, Qt::AlignCenter, text);
    }
}

void EqualizerMovie::PaintSlider(QPainter& painter, int slider) const
{
    const double x = SliderX(slider);
    const int value = m_values[slider];

    painter.setPen(QColor(57, 66, 78));
    painter.setBrush(kTrack);
    painter.drawRoundedRect(QRectF(x - 2.5, kTrackTop - 1, 5, kTrackBottom - kTrackTop + 2), 2, 2);

    if (value != 0) {
        QColor fill = value > 0 ? kBoost : kCut;
        if (!m_enabled)
            fill.setHsv(fill.hue(), fill.saturation() / 4, fill.value() * 3 / 5);
        // A boost ends above the middle and a cut below it; ordering the two ends keeps the height
        // positive. A value of 10 fills from 64.8 to 80, and -10 from 80 to 95.2.
        const double top = std::min(ValueY(value), kTrackMid);
        const double bottom = std::max(ValueY(value), kTrackMid);
        painter.fillRect(QRectF(x - 1.5, top, 3, bottom - top), fill);
    }

    const QRectF thumb(x - kThumbWidth / 2, ValueY(value) - kThumbHeight / 2, kThumbWidth, kThumbHeight);
    QLinearGradient face(thumb.topLeft(), thumb.bottomLeft());
    const bool active = m_pressed == Part::Slider && m_pressedSlider == slider;
    face.setColorAt(0, active ? QColor(255, 255, 255) : QColor(229, 231, 235));
    face.setColorAt(1, active ? QColor(186, 192, 201) : QColor(150, 158, 170));
    painter.setPen(QColor(12, 15, 19));
    painter.setBrush(face);
    painter.drawRoundedRect(thumb.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter.setPen(QColor(90, 98, 110));
    painter.drawLine(QPointF(thumb.left() + 4, thumb.center().y()), QPointF(thumb.right() - 4, thumb.center().y()));

    painter.setPen(slider == 0 ? kText : kLabelText);
    painter.setFont(PanelFont(9, slider == 0));
    painter.drawText(QRectF(x - 12, kLabelTop, 24, kLabelHeight), Qt::AlignCenter,
                     QString::fromLatin1(kLabels[slider]));
}

}  // namespace movie
