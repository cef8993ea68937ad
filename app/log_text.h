// How the program words its log lines: an error that comes with a code has
// its text first, then the code in hex only where it tells more than the
// text (a system or media-runtime code); the small codes of the engine and
// the decoder have their own texts. A count goes with the word in its
// number. Any thread.
#pragma once

#include <string>

std::string FormatErrorText(const std::string& text, long nCode);

// The log line for a found address the station list did not add: that it
// holds it already; empty when the address check refused it, as the station
// list has said why.
std::string NotAddedText(const std::string& url);

// "1 link", "3 links": the count and the word for one or for many.
std::string CountText(long long nCount, const char* one, const char* many);
