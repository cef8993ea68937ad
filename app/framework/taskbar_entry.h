// Whether a top-level window has a button in the desktop's task bar. On X11
// the window manager's skip-taskbar state says it, set again each time the
// window is shown (a window manager forgets it when the window is hidden);
// the window stays a normal window. A window manager that takes the
// minimise button from a window left out of the task bar (Xfce's) gets the
// window with its button while it shows, so that it can still be minimised.
// Elsewhere every window keeps its button. UI thread only.
#pragma once

class QWidget;

void SetTaskbarEntry(QWidget* window, bool shown);
// As last set (shown when never set).
bool HasTaskbarEntry(const QWidget* window);
