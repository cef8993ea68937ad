// Starting a file type's shell command for a file, without any shell. The
// command text is split into a program and its arguments first, and "%1" is
// replaced inside each argument, so a file name stays one argument whatever
// characters it holds. Used where the program hands a file to the player a
// type had before, or plays a station through the default player.
#pragma once

#include <string>
#include <vector>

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

// Opens an address in the desktop's web browser: the first program of
// $BROWSER (a ':'-separated list; "%s" in an entry stands for the address)
// found on PATH, else xdg-open, else the desktop's own opener. False when
// nothing could be started.
bool OpenInWebBrowser(const std::string& url);
