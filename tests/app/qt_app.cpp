/*
 * Pumps Qt events until a condition holds or the time runs out, sleeping 1 ms a turn to spare the
 * processor.
 */
#include "qt_app.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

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
