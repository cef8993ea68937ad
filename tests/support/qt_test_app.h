// The one offscreen QApplication of a test program that shows widgets, made
// on first use on the test thread, with the sanitizer suppressions for the
// system libraries Qt brings along (linked in with this library).
#pragma once

#include <QApplication>

namespace orvane::test {

QApplication& qtTestApp();

}  // namespace orvane::test
