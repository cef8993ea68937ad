// Page documents from a page's HTML, parsed with libxml2's HTML parser:
// what the browser control hands its clients at each completed page or
// frame, and what tests and tools build from a page of their own.
#pragma once

#include "browser/browser_api.h"
#include "browser/html_dom.h"

#include <cstddef>
#include <string_view>

namespace browser {

// Longer HTML is cut here (at a character boundary) before it is parsed,
// so no page can hold the caller up for long.
inline constexpr size_t kMaxDocumentBytes = 8u << 20;
// Attributes of one element past this many are left out: the parser's time
// grows with the square of an element's attributes.
inline constexpr size_t kMaxAttributesPerElement = 256;

// Parses html (UTF-8, whatever its meta tags say) as the document at url.
// Relative addresses resolve against baseUrl when it is given, otherwise
// against the document's BASE element or url. Broken markup is repaired as
// far as the parser can; the result is always a document.
OBROWSER_API HRESULT CreateHTMLDocument(std::string_view html, std::string_view url, std::string_view baseUrl,
                                        IHTMLDocument2** document);
inline HRESULT CreateHTMLDocument(std::string_view html, std::string_view url, IHTMLDocument2** document)
{
    return CreateHTMLDocument(html, url, {}, document);
}

}  // namespace browser
