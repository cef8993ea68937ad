#include "support/qt_test_app.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace orvane::test {

QApplication& qtTestApp()
{
    static int argc = 1;
    static char name[] = "orvane_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

bool qtRunUntil(const std::function<bool()>& done, int boundMs)
{
    qtTestApp();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace orvane::test

// Fontconfig keeps caches for the life of the process; Qt is not built for
// ThreadSanitizer, so the threads it starts for itself use synchronisation
// it cannot see; nor is libburn, whose threads share plain flags (a widget
// test may write a CD image). None of them is ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:libglib-2.0.so\nrace:libburn.so\n";
}
