// Control bytes in a text that goes on the wire: no address or header line
// may hold one (a line end would start another line of the request).
#pragma once

#include <algorithm>
#include <string_view>

namespace owin32 {

// True for a byte below 0x20 or 0x7F anywhere in text.
inline bool hasControlBytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace owin32
