// Resolving an address written in a page against the page's base, as a
// browser resolves an anchor's href.
#pragma once

#include <string>
#include <string_view>

namespace browser {

// Blanks and control characters around the reference are dropped and tabs
// and line breaks inside it removed; blanks, non-ASCII bytes and stray
// "%" inside are percent-encoded; backslashes count as slashes in the
// addresses of the web's own schemes. Then the reference is resolved
// against base (RFC 3986). When base cannot take a relative reference, the
// reference does not parse or the result would pass a megabyte, the cleaned
// reference comes back as it is.
std::string ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace browser
