#include "qt_app.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

QApplication& qtApp()
{
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

bool runUntil(const std::function<bool()>& done, int boundMs)
{
    qtApp();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Fontconfig keeps caches for the life of the process; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return kLeakSuppressions; }
extern "C" const char* __tsan_default_suppressions() { return kRaceSuppressions; }
