// One offscreen QApplication for every dialog test of the program.
#pragma once

#include <QApplication>

inline void EnsureQtApplication()
{
    static int argc = 1;
    static char name[] = "orvane_scheduler_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}
