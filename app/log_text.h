// How the program's log words an error that comes with a code: its text
// first, then the code in hex only where it tells more than the text (a
// system or media-runtime code); the small codes of the engine and the
// decoder have their own texts. Any thread.
#pragma once

#include <string>

std::string FormatErrorText(const std::string& text, long nCode);

// The log line for a found address that the station list holds already.
std::string AlreadyListedText(const std::string& url);
