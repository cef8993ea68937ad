/*
 * Draws four buttons inside a single widget and turns mouse input into calls on the owning stream
 * editor. Each button renders its four pictures once, when it is constructed, and painting then
 * just copies the one selected by m_current. That field carries both the look and the enabled
 * state, so a disabled button refuses hover and press looks until the owner calls Enable. Mouse
 * handlers find buttons by position, change their looks and repaint when something changed; a left
 * release over an enabled button runs its command.
 */
#include "controls/streameditor/split_toolbar.h"

#include "controls/streameditor/stream_splitter.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

constexpr int kButtonLeft = 2;
constexpr int kButtonTop = 2;
// One more than the height, because HitTest counts both edges: the first button covers y 2 to 23
// and the second starts at 24, so the rows neither overlap nor leave a gap.
constexpr int kButtonPitch = 22;
constexpr int kButtonWidth = 25;
constexpr int kButtonHeight = 21;
// The framed looks fill the whole 25 by 21 button, and the plain ones are a pixel smaller each
// way. Both are drawn from the same top left corner.
constexpr QSize kSmallPicture(24, 20);
constexpr QSize kLargePicture(25, 21);

// The glyph of a command in a picture of the given look.
QPixmap MakePicture(int nCommand, CToolbarButton::Picture look)
{
    const bool large = look == CToolbarButton::HOT || look == CToolbarButton::PRESSED;
    QPixmap picture(large ? kLargePicture : kSmallPicture);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the one pixel outline on pixel centres, so antialiasing does not
    // smear it over two rows.
    const QRectF frame = QRectF(picture.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (look == CToolbarButton::HOT || look == CToolbarButton::PRESSED) {
        painter.setPen(QColor(0x31, 0x6A, 0xC5));
        painter.setBrush(look == CToolbarButton::PRESSED ? QColor(0x98, 0xB5, 0xE2) : QColor(0xC1, 0xD2, 0xEE));
        painter.drawRoundedRect(frame, 3, 3);
    }
    const QColor ink = look == CToolbarButton::DISABLED ? QColor(0xAC, 0xA8, 0x99) : QColor(0x1F, 0x3A, 0x5F);
    const QColor fill = look == CToolbarButton::DISABLED ? QColor(0xC8, 0xC4, 0xB4) : QColor(0x3C, 0x8D, 0x2F);
    // Taken from the actual picture size: (12, 10) for the small one and (12.5, 10.5) for the
    // large one, so the glyph moves half a pixel when the button lights up.
    const QPointF c = QRectF(picture.rect()).center();
    painter.setPen(QPen(ink, 1.6));
    painter.setBrush(Qt::NoBrush);
    switch (nCommand) {
    case CSplitToolbar::ID_SPLIT:
        // Two blocks pulled apart by a cut.
        painter.setBrush(fill.lighter(130));
        // With the centre at x 12 the blocks span 3 to 9 and 15 to 21, and the cut runs down the
        // gap between them.
        painter.drawRect(QRectF(c.x() - 9, c.y() - 5, 6, 10));
        painter.drawRect(QRectF(c.x() + 3, c.y() - 5, 6, 10));
        painter.setPen(QPen(QColor(0xC0, 0x30, 0x20), 1.6, Qt::DashLine));
        // Replaces the red pen, so that a disabled button shows no colour in its cut line.
        if (look == CToolbarButton::DISABLED)
            painter.setPen(QPen(ink, 1.6, Qt::DashLine));
        painter.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 8));
        break;
    case CSplitToolbar::ID_MERGE:
        // Two blocks joined into one.
        painter.setBrush(fill.lighter(130));
        painter.drawRect(QRectF(c.x() - 9, c.y() - 5, 18, 10));
        painter.drawLine(QPointF(c.x(), c.y() - 5), QPointF(c.x(), c.y() + 5));
        break;
    case CSplitToolbar::ID_PLAY: {
        QPainterPath triangle;
        triangle.moveTo(c.x() - 4, c.y() - 6);
        triangle.lineTo(c.x() + 6, c.y());
        triangle.lineTo(c.x() - 4, c.y() + 6);
        triangle.closeSubpath();
        painter.setBrush(fill);
        painter.drawPath(triangle);
        break;
    }
    case CSplitToolbar::ID_STOP:
        painter.setBrush(look == CToolbarButton::DISABLED ? fill : QColor(0xB0, 0x2A, 0x20));
        painter.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
        break;
    default: break;
    }
    return picture;
}

}  // namespace

CToolbarButton::CToolbarButton(int nCommand, const char* name) : m_nCommand(nCommand), m_name(name)
{
    // Relies on the looks being numbered 0 to 3 without gaps, matching the slots of m_pictures.
    // QPixmap needs a running QGuiApplication, so buttons cannot be created before it.
    for (int look = NORMAL; look <= DISABLED; ++look)
        m_pictures[look] = MakePicture(nCommand, static_cast<Picture>(look));
}

CToolbarButton::~CToolbarButton() = default;

// Spelled out because QRect::contains would leave out the column at x + width and the row at y +
// height.
bool CToolbarButton::HitTest(const QPoint& p) const
{
    return p.x() >= m_rect.x() && p.x() <= m_rect.x() + m_rect.width() && p.y() >= m_rect.y() &&
        p.y() <= m_rect.y() + m_rect.height();
}

bool CToolbarButton::SetPicture(Picture picture)
{
    // A disabled button leaves that state through Enable alone. The false result also spares
    // callers a repaint when the look stays the same.
    if (!IsEnabled() || m_current == picture)
        return false;
    m_current = picture;
    return true;
}

// The owner is still under construction when it creates this toolbar, so its pointer is stored
// here and not used.
CSplitToolbar::CSplitToolbar(CStreamSplitter* pOwner, QWidget* parent)
    : QWidget(parent),
      m_pOwner(pOwner),
      m_buttons{CToolbarButton(ID_SPLIT, "Split"), CToolbarButton(ID_MERGE, "Merge"), CToolbarButton(ID_PLAY, "Play"),
                CToolbarButton(ID_STOP, "Stop")}
{
    // Qt no longer clears the background with this set, so paintEvent has to fill the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive only while a button is held, and the hover look would
    // not appear.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Starts at 1, so Merge, Play and Stop begin disabled. Split is disabled a little later, when
    // the owner sets its total length to 0 in its constructor.
    for (int i = 1; i < 4; ++i)
        m_buttons[i].Enable(false);
    for (int i = 0; i < 4; ++i)
        m_buttons[i].m_rect = QRect(kButtonLeft, kButtonTop + kButtonPitch * i, kButtonWidth, kButtonHeight);
}

CSplitToolbar::~CSplitToolbar() = default;

void CSplitToolbar::OnButton(int nCommand)
{
    switch (nCommand) {
    case ID_SPLIT: m_pOwner->DoSplit(); break;
    case ID_MERGE: m_pOwner->DoMerge(); break;
    case ID_PLAY: m_pOwner->DoPlay(); break;
    case ID_STOP: m_pOwner->DoStop(); break;
    default: break;
    }
}

CToolbarButton* CSplitToolbar::ButtonAt(const QPoint& p)
{
    for (CToolbarButton& button : m_buttons) {
        if (button.HitTest(p))
            return &button;
    }
    return nullptr;
}

bool CSplitToolbar::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // One widget holds all four buttons, so the tip is chosen by position, for disabled
        // buttons too. Passing the button's rectangle lets Qt hide the tip once the pointer leaves
        // it.
        if (CToolbarButton* button = ButtonAt(help->pos()))
            QToolTip::showText(help->globalPos(), QString::fromStdString(button->m_name), this, button->m_rect);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void CSplitToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    for (const CToolbarButton& button : m_buttons)
        painter.drawPixmap(button.m_rect.topLeft(), button.m_pictures[button.m_current]);
}

void CSplitToolbar::resizeEvent(QResizeEvent*)
{
    for (int i = 0; i < 4; ++i)
        m_buttons[i].m_rect = QRect(kButtonLeft, kButtonTop + kButtonPitch * i, kButtonWidth, kButtonHeight);
}

void CSplitToolbar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const bool down = event->buttons() & Qt::LeftButton;
    bool changed = false;
    // Visits every button and not just the one under the pointer, so the button just left returns
    // to its normal look.
    for (CToolbarButton& button : m_buttons) {
        const CToolbarButton::Picture look =
            !button.HitTest(p) ? CToolbarButton::NORMAL : (down ? CToolbarButton::PRESSED : CToolbarButton::HOT);
        // The |= form still calls SetPicture after changed has become true; a short-circuiting ||
        // would leave later buttons with an old look.
        changed |= button.SetPicture(look);
    }
    if (changed)
        update();
}

void CSplitToolbar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (CToolbarButton* button = ButtonAt(event->position().toPoint())) {
        // A press changes the look and nothing else; the command waits for the release.
        if (button->SetPicture(CToolbarButton::PRESSED))
            update();
    }
    setFocus();
}

void CSplitToolbar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press may have been elsewhere: a release over a button runs it.
    CToolbarButton* button = ButtonAt(event->position().toPoint());
    if (button && button->IsEnabled()) {
        // The look is set before the action because the action may change it: a click on Play ends
        // with that button disabled, and the update below paints the result.
        button->SetPicture(CToolbarButton::HOT);
        OnButton(button->m_nCommand);
        update();
    }
}

void CSplitToolbar::leaveEvent(QEvent*)
{
    bool changed = false;
    // No move event follows once the pointer is outside, so the hover look has to be cleared here.
    for (CToolbarButton& button : m_buttons)
        changed |= button.SetPicture(CToolbarButton::NORMAL);
    if (changed)
        update();
}
