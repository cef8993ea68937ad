// How the program's windows answer the keyboard as a desktop user expects:
// Enter presses a dialog's OK button (its default button) whatever had the
// focus before, and a focused button presses only itself; Tab enters a group
// of option buttons on its checked one, so Space there never changes a
// setting; a window's first focus shows its mark before any Tab. One event
// filter on the application does it for every window.
// UI thread only.
#pragma once

#include <Qt>

#include <functional>
#include <vector>

class QAbstractButton;
class QDialog;
class QWidget;

// Makes the button the dialog shows as its default the one it returns to
// after another button had the focus, also when the button was made default
// before it was put in the dialog.
void SettleDefaultButton(QDialog* dialog);

// Gives the Tab stop of button's group of option buttons to the group's
// checked button, or to its first one when none is checked.
void SettleOptionTabStop(QAbstractButton* button);

// Page keys for a window of pages: Ctrl+Tab and Ctrl+PgDn call turn(1),
// Ctrl+Shift+Tab, Ctrl+Shift+PgDn and Ctrl+PgUp call turn(-1), wherever the
// focus is in window.
void AddPageSwitchKeys(QWidget* window, const std::function<void(int nStep)>& turn);

// Gives the focus to the first of fields that can take it (enabled, not
// hidden, reached by Tab); false when none can.
bool FocusFirstField(const std::vector<QWidget*>& fields, Qt::FocusReason reason = Qt::TabFocusReason);

// Installs the filter; once per application, needs the QApplication.
void InstallDialogKeys();
