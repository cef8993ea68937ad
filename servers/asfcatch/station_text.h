// Texts the Windows Media ripper makes from a station: its address for
// traces and messages (never with a password), and a title made safe as a
// file or folder name.
#pragma once

#include "com/types.h"

#include <string>

// The address with the password of its login replaced by "***".
std::string UrlForText(const std::string& url);
// The title without the characters a record name must not hold: \ / : * ? "
// < > | . & % @ # ! ~ ; and every byte outside printable ASCII.
std::string StripNameChars(const std::string& title);
// " (hr=0x8007000e)." and the like, for traces.
std::string HrText(HRESULT hr);
