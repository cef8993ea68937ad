// The one QApplication of the app tests and the wait that lets Qt's loop
// run: the test support's, by their names in these tests.
#pragma once

#include "support/qt_test_app.h"

#include <QApplication>

#include <functional>

inline QApplication& qtApp() { return orvane::test::qtTestApp(); }
// Leaks of system libraries that Qt loads, for LeakSanitizer in a child program.
inline constexpr const char* kLeakSuppressions = "leak:libfontconfig.so\n";
// Qt is not built for ThreadSanitizer: the threads it starts for itself
// (fonts, the platform plugin) use synchronisation it cannot see.
inline constexpr const char* kRaceSuppressions =
    "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:libglib-2.0.so\n";

// Runs Qt's loop until done() holds or a generous bound passes; true when done.
inline bool runUntil(const std::function<bool()>& done, int boundMs = 10000)
{
    return orvane::test::qtRunUntil(done, boundMs);
}
