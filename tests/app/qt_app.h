// The one QApplication of the app tests, made on first use on the test thread.
#pragma once

#include <QApplication>

#include <functional>

QApplication& qtApp();
// Leaks of system libraries that Qt loads, for LeakSanitizer.
inline constexpr const char* kLeakSuppressions = "leak:libfontconfig.so\n";
// Qt is not built for ThreadSanitizer: the threads it starts for itself
// (fonts, the platform plugin) use synchronisation it cannot see.
inline constexpr const char* kRaceSuppressions =
    "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:libglib-2.0.so\n";

// Runs Qt's loop until done() holds or a generous bound passes; true when done.
bool runUntil(const std::function<bool()>& done, int boundMs = 10000);
