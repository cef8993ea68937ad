// What the tests that drive the program's dialogs share: names for
// messages, a dialog's button by its text, a tips file, and a modal dialog
// driven from inside its own loop.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class CDunmereApp;
class CMainFrame;
class QAbstractButton;

// The widget's class and object name, for messages.
std::string NameOf(const QWidget* widget);

// The button of dialog itself (not of a dialog inside it) that reads text,
// its '&' and blanks aside; null when there is none.
QAbstractButton* ButtonOf(QWidget* dialog, const char* text);

// A tips file of two hints beside the program, for the tip of the day.
void WriteTips();

// Runs body on the modal dialog that open() brings up (over the modal
// dialog over, when given), once it is the active window or a bound has
// passed; body closes it.
void WithModalDialog(const std::function<void(QWidget* dialog)>& body, const std::function<void()>& open,
                     QWidget* over = nullptr);

// Runs the program with the station list, the search and the scheduler,
// the equalizer and the dialogs (no web navigator, no library, no stations
// yet); body runs once its window shows, and the program ends after it.
void RunStationProgram(const std::function<void(CDunmereApp& app, CMainFrame* frame)>& body, int boundMs);
