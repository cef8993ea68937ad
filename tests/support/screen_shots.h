// Pictures of the screen for the tours that show the program to people.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <string>

namespace orvane::test {

// Handles the window's events for ms milliseconds, so it has drawn itself.
inline void settle(int ms = 300)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Saves the screen as FOLDER/NAME-SUFFIX.png once the window has settled,
// and prints the path.
inline void shoot(const std::string& folder, const std::string& name, const std::string& suffix, int settleMs = 300)
{
    settle(settleMs);
    const std::string path = folder + "/" + name + "-" + suffix + ".png";
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path));
    std::printf("%s\n", path.c_str());
}

}  // namespace orvane::test
