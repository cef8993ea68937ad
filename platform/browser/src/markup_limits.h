// Bounds on what a page's markup may cost the parser. libxml2 checks each
// attribute of an element against all the ones before it, so an element
// with a hundred thousand attributes would hold the parser for minutes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace browser {

// The markup with every start tag cut to its first maxAttributes attributes,
// read the way libxml2's HTML parser reads them (comments and the text of
// script and style elements are no tags); nothing when no tag has more.
std::optional<std::string> LimitAttributes(std::string_view html, size_t maxAttributes);

}  // namespace browser
