// Reading a parsed page: element names, attributes and text, over
// libxml2's tree. Every walk is iterative, so no nesting depth can exhaust
// the stack.
#pragma once

#include <string>
#include <string_view>

struct _xmlNode;

namespace browser {

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// ASCII lower case, blanks at both ends removed.
std::string TrimmedLower(std::string_view text);

// The element's name as the parser gave it (lower case for HTML).
std::string_view ElementName(const _xmlNode* element);
// The element's name is name, ASCII case ignored.
bool HasName(const _xmlNode* element, std::string_view name);
bool HasAttribute(const _xmlNode* element, const char* name);
// The attribute's value; empty when it is missing.
std::string AttributeOf(const _xmlNode* element, const char* name);
// The text inside element, without script and style, with every run of
// blanks made one blank and none at either end.
std::string InnerText(const _xmlNode* element);

}  // namespace browser
