#include "app/framework/window_placement.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

constexpr const char* kFollowerName = "orvaneNormalPlacement";
// A window shows enough of itself for its user to reach it.
constexpr int kVisibleMargin = 40;
// A rectangle reported this soon before the window is said to be maximised
// is the maximised one: window managers report the new size first.
constexpr qint64 kMaximiseSettleMs = 500;

// The frame of the last window the window manager framed: the best guess
// for a window it has not framed yet.
QMargins g_lastFrameMargins;

bool IsNormalState(const QWidget* window)
{
    return !(window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

QMargins OwnFrameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// Follows a window's normal rectangle: the geometry it had last in its
// normal state, leaving out what the window system reported just before it
// said the window was maximised. Once the window manager has framed the
// window after its placement was applied, the frame is kept on the screen.
class NormalPlacement : public QObject {
public:
    explicit NormalPlacement(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QString::fromUtf8(kFollowerName));
        window->installEventFilter(this);
        m_clock.start();
    }

    static NormalPlacement* Of(const QWidget* window)
    {
        return window->findChild<NormalPlacement*>(QString::fromUtf8(kFollowerName), Qt::FindDirectChildrenOnly);
    }

    // A placement applied: its rectangle is the normal one, and the frame
    // is checked once the window manager has put one around it.
    void Applied(const QRect& normal)
    {
        m_normal = normal;
        m_bPending = false;
        m_bFrameChecked = false;
    }

    QRect Normal() const
    {
        if (IsNormalState(m_window))
            return m_window->geometry();
        if (m_bPending && m_clock.elapsed() - m_pendingAtMs >= kMaximiseSettleMs)
            return m_pending;
        return m_normal;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (IsNormalState(m_window))
                Note(m_window->geometry());
            CheckFrameLater();
            break;
        case QEvent::Show: CheckFrameLater(); break;
        case QEvent::WindowStateChange:
            if (IsNormalState(m_window)) {
                Note(m_window->geometry());
                CheckFrameLater();
            } else if (m_bPending) {
                const bool maximised = m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
                if (!maximised || m_clock.elapsed() - m_pendingAtMs >= kMaximiseSettleMs)
                    m_normal = m_pending;
                m_bPending = false;
            }
            break;
        default: break;
        }
        return false;
    }

private:
    void Note(const QRect& rect)
    {
        if (m_bPending && m_clock.elapsed() - m_pendingAtMs >= kMaximiseSettleMs)
            m_normal = m_pending;
        m_pending = rect;
        m_pendingAtMs = m_clock.elapsed();
        m_bPending = true;
    }

    void CheckFrameLater()
    {
        if (m_bFrameChecked || m_bFrameCheckQueued)
            return;
        m_bFrameCheckQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_bFrameCheckQueued = false;
            CheckFrame();
        });
    }

    // The first frame the window manager gives the window: the window is
    // shrunk and moved so that the frame, too, stays on the screen.
    void CheckFrame()
    {
        if (m_bFrameChecked || !m_window->isVisible())
            return;
        if (m_window->windowFlags() & Qt::FramelessWindowHint) {
            m_bFrameChecked = true;
            return;
        }
        const QMargins margins = OwnFrameMargins(m_window);
        if (margins.isNull())
            return;
        g_lastFrameMargins = margins;
        if (!IsNormalState(m_window))
            return;
        m_bFrameChecked = true;
        const QRect frame = m_window->frameGeometry();
        const QRect fitted = FitFrameOnScreen(frame);
        if (fitted != frame)
            m_window->setGeometry(fitted.marginsRemoved(margins));
    }

    QWidget* m_window;
    QElapsedTimer m_clock;
    QRect m_normal;
    QRect m_pending;
    qint64 m_pendingAtMs = 0;
    bool m_bPending = false;
    bool m_bFrameChecked = true;
    bool m_bFrameCheckQueued = false;
};

}  // namespace

QRect FitFrameOnScreen(QRect frame)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return frame;
    QScreen* most = nullptr;
    qint64 mostShown = 0;
    bool enoughShown = false;
    for (QScreen* screen : screens) {
        const QRect shown = screen->availableGeometry().intersected(frame);
        if (shown.width() >= kVisibleMargin && shown.height() >= kVisibleMargin)
            enoughShown = true;
        const qint64 area = static_cast<qint64>(shown.width()) * shown.height();
        if (!shown.isEmpty() && area > mostShown) {
            most = screen;
            mostShown = area;
        }
    }
    if (!most)
        most = QGuiApplication::screenAt(frame.center());
    if (!most)
        most = QGuiApplication::primaryScreen();
    const QRect area = most->availableGeometry();
    if (enoughShown && frame.width() <= area.width() && frame.height() <= area.height())
        return frame;
    frame.setSize(frame.size().boundedTo(area.size()));
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - frame.height()));
    return frame;
}

QMargins FrameMarginsOf(const QWidget* window)
{
    if (!window || (window->windowFlags() & Qt::FramelessWindowHint))
        return {};
    if (const QMargins own = OwnFrameMargins(window); !own.isNull())
        return own;
    if (!g_lastFrameMargins.isNull() || QGuiApplication::platformName() != QStringLiteral("xcb"))
        return g_lastFrameMargins;
    // None framed yet: an X11 window manager gives a title bar of up to
    // two lines of the desktop's font. A larger frame is met once the
    // window has it.
    return {0, QFontMetrics(window->font()).height() * 2, 0, 0};
}

BOOL GetWindowPlacement(const QWidget* window, WINDOWPLACEMENT* placement)
{
    if (!window || !placement)
        return FALSE;
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->flags = 0;
    QRect normal = window->geometry();
    if (!IsNormalState(window)) {
        const NormalPlacement* followed = NormalPlacement::Of(window);
        normal = followed ? followed->Normal() : window->normalGeometry();
    }
    placement->rcNormalPosition = {normal.left(), normal.top(), normal.left() + normal.width(),
                                   normal.top() + normal.height()};
    placement->ptMinPosition = {-1, -1};
    placement->ptMaxPosition = {-1, -1};
    if (window->isMinimized())
        placement->showCmd = SW_SHOWMINIMIZED;
    else if (window->isMaximized())
        placement->showCmd = SW_SHOWMAXIMIZED;
    else if (window->isHidden())
        placement->showCmd = SW_HIDE;
    else
        placement->showCmd = SW_SHOWNORMAL;
    return TRUE;
}

BOOL SetWindowPlacement(QWidget* window, const WINDOWPLACEMENT* placement)
{
    if (!window || !placement)
        return FALSE;
    const RECT& r = placement->rcNormalPosition;
    QRect normal(r.left, r.top, std::max<LONG>(r.right - r.left, 1), std::max<LONG>(r.bottom - r.top, 1));
    normal.setSize(normal.size().expandedTo(window->minimumSize()));
    // The frame the window manager will put around it is kept on the
    // screen as well.
    const QMargins margins = FrameMarginsOf(window);
    normal = FitFrameOnScreen(normal.marginsAdded(margins)).marginsRemoved(margins);
    window->setGeometry(normal);
    NormalPlacement* followed = NormalPlacement::Of(window);
    if (!followed)
        followed = new NormalPlacement(window);
    followed->Applied(window->geometry());
    switch (placement->showCmd) {
    case SW_HIDE: break;
    case SW_SHOWMINIMIZED: window->showMinimized(); break;
    case SW_SHOWMAXIMIZED: window->showMaximized(); break;
    default: window->showNormal(); break;
    }
    return TRUE;
}
