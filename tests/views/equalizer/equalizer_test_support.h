// What the equalizer dialog's tests share: Qt's loop serving the win32
// queue too (events of the rippers manager arrive through it), the panel's
// control registered, dialogs opened as the director opens them, and the
// panel's state read through its variables.
#pragma once

#include "views/equalizer/equalizer_dlg.h"

#include "app/framework/message_pump.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace equalizer::test {

// The state a panel shows: "enable", then the preamp and the bands.
using PanelState = std::array<std::string, 12>;

// The QApplication and a pump of the win32 queue for the whole program.
void StartQt();
// Registers the Tonepanel module in the program's private hive.
HRESULT RegisterPanel();

// Runs Qt's loop (and so the win32 queue) until done or boundMs.
bool RunUntil(const std::function<bool()>& done, int boundMs = 10000);

// Makes the dialog as the director does (hidden at placement) and waits
// until its panel has shown it; null on failure.
QPointer<CEqualizerDlg> OpenDialog(IXStreamRipper* manager, WINDOWPLACEMENT* placement);
// The panel's own window, where the user's mouse goes.
QWidget* PanelOf(CEqualizerDlg* dialog);
PanelState StateOf(CEqualizerDlg* dialog);
// A file beside the program (ORVANE_HOME in the tests).
std::string ProgramFile(const std::string& name);

}  // namespace equalizer::test
