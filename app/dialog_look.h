// How the program's dialogs sit on a Linux desktop: dialog windows without
// minimise and maximise buttons, centred on their owner (the main window
// for those made without one) and kept on the owner's screen; file dialogs
// open in their detail view, large enough for its columns. One event filter
// on the application does it for every dialog, the toolkit's own included.
// UI thread only.
#pragma once

#include <QFontMetrics>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window lands centred on owner, kept inside screen (the screen's
// available area, in the desktop's coordinates): the far edge is pulled in
// first, then the near one, so a window larger than the screen starts at
// the screen's top left corner and its title bar stays reachable.
QPoint CenteredPosition(const QRect& window, const QRect& owner, const QRect& screen);
// Moves window to that place over owner, on the owner's screen; without an
// owner, on the window's own screen.
void CenterWindowOnOwner(QWidget* window, QWidget* owner);

// The flags of a dialog window: its kind and hints, with a title, a window
// menu and a close button, and neither minimise nor maximise.
Qt::WindowFlags DialogWindowFlags(Qt::WindowFlags flags);

// The size a file dialog opens at: room for its side bar and the name,
// size, type and date columns in the font, within the screen's available
// area.
QSize FileDialogSize(const QFontMetrics& metrics, const QSize& available);

// Gives every dialog of the application the look above when it first
// shows, and the keys of dialog_keys.h. Once per application; needs the
// QApplication.
void InstallDialogLook();
