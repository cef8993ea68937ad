// Texts the program shows outside its own windows (tray tip, window title)
// must not carry a login: an address's user information is dropped, and a
// text is cut to a number of characters without splitting one.
#pragma once

#include <cstddef>
#include <string>

// Every "scheme://user:password@host" in text becomes "scheme://host".
std::string WithoutUrlSecrets(const std::string& text);
// The first nChars characters of UTF-8 text.
std::string CutUtf8(const std::string& text, size_t nChars);
