// Starting a file type's shell command for a file, without any shell. The
// command text is split into a program and its arguments first, and "%1" is
// replaced inside each argument, so a file name stays one argument whatever
// characters it holds. Used where the program hands a file to the player a
// type had before, or plays a station through the default player.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QObject;

// Splits a command line as Windows programs do: blanks separate arguments,
// double quotes group them, backslashes are literal except before a quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// The command's arguments with every "%1" replaced by the file; empty when
// the command has no program or would run the file itself.
std::vector<std::string> BuildFileTypeArguments(const std::string& command, const std::string& file);
// Starts the command detached; false when it has no program or cannot start.
bool StartFileTypeCommand(const std::string& command, const std::string& file);

// Starts a program detached: the first argument is the program, each other
// one reaches it as it is. False when there is no program or it cannot start.
bool StartDetached(const std::vector<std::string>& arguments);

// Starts a program detached in a session of its own and, unless pContext
// has gone by then, calls ended(true when it exited with 0) on the UI
// thread once it has ended. The program is never stopped: it may outlive
// this one. False when there is no program or it cannot start.
bool StartWatched(const std::vector<std::string>& arguments, QObject* pContext, std::function<void(bool)> ended);

// Opens an address in the desktop's web browser: the programs of $BROWSER (a
// ':'-separated list; "%s" in an entry stands for the address) found on
// PATH, then xdg-open, each tried in turn while the one before could not
// start or soon ended with an error; the desktop's own opener when none of
// them is there. onFailure runs (UI thread, while pContext lives) once no
// way has shown it.
void OpenInWebBrowser(const std::string& url, QObject* pContext, std::function<void()> onFailure);
