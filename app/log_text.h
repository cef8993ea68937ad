// How the program's log words an error that comes with a code: its text
// first, then the code in hex only where it tells more than the text (a
// system or media-runtime code); the small codes of the engine and the
// decoder have their own texts. Any thread.
#pragma once

#include <string>

std::string FormatErrorText(const std::string& text, long nCode);

// The log line for a found address the station list did not add: that it
// holds it already; empty when the address check refused it, as the station
// list has said why.
std::string NotAddedText(const std::string& url);
