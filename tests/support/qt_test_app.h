// The one offscreen QApplication of a test program that shows widgets, made
// on first use on the test thread, with the sanitizer suppressions for the
// system libraries Qt brings along (linked in with this library).
#pragma once

#include <QApplication>

#include <functional>

namespace orvane::test {

QApplication& qtTestApp();

// Runs Qt's loop until done() holds or boundMs passed; done()'s last answer.
bool qtRunUntil(const std::function<bool()>& done, int boundMs = 10000);

}  // namespace orvane::test
