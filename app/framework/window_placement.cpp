#include "app/framework/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The rectangle moved onto the nearest screen when no screen shows enough of
// it (a monitor that has gone); its size is kept as far as the screen allows.
QRect onSomeScreen(QRect rect)
{
    constexpr int kVisibleMargin = 40;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return rect;
    for (QScreen* screen : screens) {
        const QRect shown = screen->availableGeometry().intersected(rect);
        if (shown.width() >= kVisibleMargin && shown.height() >= kVisibleMargin)
            return rect;
    }
    QScreen* nearest = QGuiApplication::screenAt(rect.center());
    if (!nearest)
        nearest = QGuiApplication::primaryScreen();
    const QRect area = nearest->availableGeometry();
    rect.setSize(rect.size().boundedTo(area.size()));
    rect.moveLeft(std::clamp(rect.left(), area.left(), area.right() + 1 - rect.width()));
    rect.moveTop(std::clamp(rect.top(), area.top(), area.bottom() + 1 - rect.height()));
    return rect;
}

}  // namespace

BOOL GetWindowPlacement(const QWidget* window, WINDOWPLACEMENT* placement)
{
    if (!window || !placement)
        return FALSE;
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->flags = 0;
    const QRect normal = window->isMaximized() || window->isMinimized() || window->isFullScreen()
        ? window->normalGeometry()
        : window->geometry();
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
    window->setGeometry(onSomeScreen(normal));
    switch (placement->showCmd) {
    case SW_HIDE: break;
    case SW_SHOWMINIMIZED: window->showMinimized(); break;
    case SW_SHOWMAXIMIZED: window->showMaximized(); break;
    default: window->showNormal(); break;
    }
    return TRUE;
}
