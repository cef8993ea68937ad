// The window of the scheduler's dialogs: a dialog with a title and a close
// button, never minimised or maximised. Shown unmoved, a dialog comes up
// centred on its parent's window (on the screen without one).
#pragma once

#include <Qt>

inline constexpr Qt::WindowFlags kDialogWindowFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
