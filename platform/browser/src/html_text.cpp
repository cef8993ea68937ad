/*
 * Reads names, attributes and text from a libxml2 tree without changing it. Most of the work is in
 * InnerText, which walks a subtree in document order and joins its words with single blanks,
 * treating block elements and line breaks as blanks too. The name and attribute helpers are thin
 * wrappers that turn libxml2's strings into C++ ones and its null results into empty ones.
 */
#include "html_text.h"

#include <libxml/tree.h>

#include <cctype>

namespace browser {

namespace {

// All five are ASCII, so splitting text at them cannot break a UTF-8 character. A no-break space
// does not count as a blank.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Changes only A to Z, whatever the C locale: 'A' is 65 and 'a' is 97, hence the 32.
unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Elements whose content is no text of the page, and elements that break
// the text like a blank does.
bool isTextless(std::string_view name) { return name == "script" || name == "style" || name == "template"; }
bool breaksText(std::string_view name)
{
    static constexpr std::string_view kBreaking[] = {"br", "p",  "div", "li", "tr",    "td", "th", "h1", "h2",
                                                     "h3", "h4", "h5",  "h6", "table", "ul", "ol", "hr"};
    for (std::string_view breaking : kBreaking) {
        if (name == breaking)
            return true;
    }
    return false;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string TrimmedLower(std::string_view text)
{
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The view points into the tree and is valid only as long as the node.
std::string_view ElementName(const xmlNode* element)
{
    return element && element->name ? std::string_view(reinterpret_cast<const char*>(element->name))
                                    : std::string_view();
}

bool HasName(const xmlNode* element, std::string_view name)
{
    const xmlChar* own = element ? element->name : nullptr;
    if (!own)
        return name.empty();
    size_t i = 0;
    for (; own[i] && i < name.size(); ++i) {
        if (asciiLower(own[i]) != asciiLower(static_cast<unsigned char>(name[i])))
            return false;
    }
    // Both names must end together: "a" against "abbr" leaves the loop at i = 1 with own finished
    // but three characters of name left, so they differ.
    return !own[i] && i == name.size();
}

bool HasAttribute(const xmlNode* element, const char* name)
{
    return xmlHasProp(element, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::string AttributeOf(const xmlNode* element, const char* name)
{
    // xmlGetProp returns an allocated copy, which is freed once result holds the text. Missing and
    // empty attributes look alike here; HasAttribute tells them apart.
    xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string result(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

std::string InnerText(const xmlNode* element)
{
    std::string text;
    // A blank is only remembered, and written when another word follows. This merges runs that
    // span several nodes and leaves none at either end: "<p> One </p><p>Two</p>" inside element
    // gives "One Two".
    bool pendingBlank = false;
    auto append = [&](std::string_view piece) {
        size_t at = 0;
        while (at < piece.size()) {
            if (isBlank(static_cast<unsigned char>(piece[at]))) {
                pendingBlank = true;
                ++at;
                continue;
            }
            size_t end = at;
            while (end < piece.size() && !isBlank(static_cast<unsigned char>(piece[end])))
                ++end;
            if (pendingBlank && !text.empty())
                text += ' ';
            pendingBlank = false;
            text.append(piece.substr(at, end - at));
            at = end;
        }
    };

    const xmlNode* node = element ? element->children : nullptr;
    while (node) {
        bool descend = false;
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                append(reinterpret_cast<const char*>(node->content));
        } else if (node->type == XML_ELEMENT_NODE) {
            std::string_view name = ElementName(node);
            if (breaksText(name))
                pendingBlank = true;
            // A textless element is not entered, but the walk goes on with its siblings.
            descend = !isTextless(name) && node->children;
        }
        if (descend) {
            node = node->children;
            continue;
        }
        // Next in document order, without leaving element.
        while (node && node != element && !node->next) {
            // Leaving a breaking element separates words as entering one does: "<div>a</div>b"
            // gives "a b".
            node = node->parent;
            if (node && node != element && node->type == XML_ELEMENT_NODE && breaksText(ElementName(node)))
                pendingBlank = true;
        }
        // Arriving back at element ends the walk, so text in its own siblings is not read.
        node = (node && node != element) ? node->next : nullptr;
    }
    return text;
}

}  // namespace browser
