// What the shell's tests share: the rippers manager registered in the test's
// private hive over ripper doubles (the real Capturehub module, test doubles
// of the MP3 and Windows Media rippers), so the application starts as it
// does when installed; and a run of the application's loop with a test body
// once its main window shows.
#pragma once

#include "app/dunmere_app.h"
#include "app/main_frame.h"

#include "capturehub_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Registers Capturehub and both ripper doubles; a failure fails the test.
void RegisterShellServers();

// Runs app (InitInstance, the loop, ExitInstance). body runs once the main
// window shows; the window is closed after it unless body closed it. The
// loop is ended with 1 when it runs longer than boundMs. Run()'s result.
int RunWithMainWindow(CDunmereApp& app, const std::function<void(CMainFrame* frame)>& body, int boundMs = 30000);

// Profile values of the program, by section.
std::string ProfileKey(const std::string& section);
