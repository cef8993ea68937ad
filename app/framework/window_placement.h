// A top-level window's placement as the profile keeps it (normal rectangle,
// show state), read from and applied to a Qt window. A window whose
// placement was applied has its normal rectangle followed from then on, as
// the window system does not report it while the window is maximised.
// UI thread only.
#pragma once

#include "win32/types.h"

#include <QMargins>
#include <QRect>

class QWidget;

// Show commands.
inline constexpr UINT SW_HIDE = 0;
inline constexpr UINT SW_SHOWNORMAL = 1;
inline constexpr UINT SW_SHOWMINIMIZED = 2;
inline constexpr UINT SW_SHOWMAXIMIZED = 3;
inline constexpr UINT SW_SHOW = 5;
inline constexpr UINT SW_RESTORE = 9;

struct WINDOWPLACEMENT {
    UINT length = sizeof(WINDOWPLACEMENT);
    UINT flags = 0;
    UINT showCmd = SW_SHOWNORMAL;
    POINT ptMinPosition{};
    POINT ptMaxPosition{};
    RECT rcNormalPosition{};  // the window's rectangle (its frame left out) while neither minimised nor maximised
};

// The window's placement: its normal rectangle and show state.
BOOL GetWindowPlacement(const QWidget* window, WINDOWPLACEMENT* placement);
// Moves the window to the normal rectangle, kept on a screen, and applies
// the show command (SW_HIDE leaves it hidden).
BOOL SetWindowPlacement(QWidget* window, const WINDOWPLACEMENT* placement);

// A window's frame rectangle kept on a screen: where no screen shows enough
// of it, or it is larger than the work area of the screen that shows most
// of it, it is shrunk to that work area and moved inside it.
QRect FitFrameOnScreen(QRect frame);
// The room the window manager's frame takes around the window: the
// window's own once it has one, else that of the windows framed before
// (none without a frame).
QMargins FrameMarginsOf(const QWidget* window);
