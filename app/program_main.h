// The program's main, shared by the program and the test programs that run
// the shell with views of their own: the switches a user asks about or gets
// wrong are answered before any window, termination signals end the program
// as closing its window does, and the views plug in through plugIn before
// the start-up.
#pragma once

#include <functional>

class CDunmereApp;

// beforeApplication runs just before the QApplication is made (what a view's
// engine must set up first).
int RunOrvane(int argc, char** argv, const std::function<void(CDunmereApp& app)>& plugIn,
              const std::function<void()>& beforeApplication = {});
