// A top-level window's placement as the profile keeps it (normal rectangle,
// show state), read from and applied to a Qt window. UI thread only.
#pragma once

#include "win32/types.h"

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
    RECT rcNormalPosition{};  // the frame's rectangle while neither minimised nor maximised
};

// The window's placement: its normal geometry (frame included) and show state.
BOOL GetWindowPlacement(const QWidget* window, WINDOWPLACEMENT* placement);
// Moves the window to the normal rectangle and applies the show command
// (SW_HIDE leaves it hidden).
BOOL SetWindowPlacement(QWidget* window, const WINDOWPLACEMENT* placement);
