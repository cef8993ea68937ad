// The windows of the control framework.
#include "movie/control.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>

#include <string>
#include <utility>

namespace movie {

// Works on its own copy of the base registration, so entries already there stay and these follow
// them; a toolboxBitmap of 101 is written as "%MODULE%, 101".
ocom::ClassRegistration ControlRegistration(ocom::ClassRegistration base, int toolboxBitmap)
{
    using Root = ocom::RegistryEntry::Root;
    base.extraEntries.insert(
        base.extraEntries.end(),
        {
            {.root = Root::Class, .subkey = "Control", .keyOnly = true},
            {.root = Root::Class, .subkey = "Insertable", .keyOnly = true},
            {.root = Root::Class, .subkey = "ToolboxBitmap32", .data = "%MODULE%, " + std::to_string(toolboxBitmap)},
            {.root = Root::Class, .subkey = "MiscStatus", .data = "0"},
            {.root = Root::Class, .subkey = "MiscStatus\\1", .data = "131473"},
            {.root = Root::ProgId, .subkey = "Insertable", .keyOnly = true},
        });
    return base;
}

// The type is tested first because only a mouse event may be cast to QMouseEvent.
bool IsRightButtonPress(const QEvent* event)
{
    return event->type() == QEvent::MouseButtonPress &&
        static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton;
}

CControlWindow::CControlWindow(QWidget* parent, ControlWindowOwner* owner) : QWidget(parent), m_owner(owner) {}

// The owner pointer is cleared before the call, so an event that reaches this window during the
// callback finds no owner.
CControlWindow::~CControlWindow()
{
    if (ControlWindowOwner* owner = std::exchange(m_owner, nullptr))
        owner->OnWindowDestroyed();
}

void CControlWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_owner)
        m_owner->OnWindowResized();
}

void CControlWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_owner)
        m_owner->OnWindowMoved();
}

void CControlWindow::paintEvent(QPaintEvent*)
{
    if (!m_owner)
        return;
    // The painter lives until the owner has finished drawing, and covers the whole widget rather
    // than just the exposed region.
    QPainter painter(this);
    m_owner->OnWindowPaint(painter, rect());
}

CContainedWindow::CContainedWindow(Handler handler) : m_handler(std::move(handler)) {}

CContainedWindow::~CContainedWindow() { UnsubclassWindow(); }

// Watches one window at a time: null, or a call while another window is still held, gives FALSE
// and changes nothing.
BOOL CContainedWindow::SubclassWindow(QWidget* window)
{
    if (!window || m_window)
        return FALSE;
    m_window = window;
    window->installEventFilter(this);
    return TRUE;
}

// Hands back the window that was watched, or null; a second call finds none and does nothing.
QWidget* CContainedWindow::UnsubclassWindow()
{
    QWidget* window = m_window.data();
    if (window)
        window->removeEventFilter(this);
    m_window = nullptr;
    return window;
}

// The filter sees events before the window does; a true from the handler keeps the event from the
// window, and with no handler everything passes.
bool CContainedWindow::eventFilter(QObject* watched, QEvent* event)
{
    return watched == m_window && m_handler && m_handler(event);
}

}  // namespace movie
