/*
 * Turns a reference from a page into an absolute address in three steps: the blanks are stripped,
 * bytes an address may not hold are percent-encoded, and libxml2 joins the outcome to the base.
 * The helpers share no state. The stripped text is kept beside the encoded one, because every exit
 * without a joined address returns it unencoded.
 */
#include "url_resolve.h"

#include <libxml/uri.h>
#include <libxml/xmlmemory.h>

#include <cctype>

namespace browser {

namespace {

// libxml2 refuses longer addresses (and says so on stderr).
constexpr size_t kMaxResolvedLength = (1u << 20) - 1024;

// The cast matters: the character functions are undefined for negative values, which bytes from
// 0x80 up are where char is signed.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The scheme of an address, lower case; empty when it has none.
std::string schemeOf(std::string_view address)
{
    size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(address[i]);
        // Digits, "+", "-" and "." count only after the first character. "a/b:c" has no scheme,
        // since "/" comes before the colon.
        bool allowed = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!allowed)
            return {};
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme;
}

bool isWebScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "file";
}

std::string clean(std::string_view reference)
{
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!reference.empty() && isBlank(reference.front()))
        reference.remove_prefix(1);
    while (!reference.empty() && isBlank(reference.back()))
        reference.remove_suffix(1);
    std::string result;
    result.reserve(reference.size());
    for (char c : reference) {
        if (c != '\t' && c != '\n' && c != '\r')
            result += c;
    }
    return result;
}

// Example: "a b%2" becomes "a%20b%252", as the "%" there lacks two hex digits.
std::string encode(std::string_view reference, bool backslashIsSlash)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(reference[i]);
        if (c == '\\' && backslashIsSlash) {
            result += '/';
            continue;
        }
        bool keep = c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '`' && c != '{' && c != '}' &&
            c != '|' && c != '^' && c != '\\';
        // A complete escape such as "%41" stays as it is, so encoded text is not encoded twice.
        if (c == '%')
            keep = i + 2 < reference.size() && isHex(reference[i + 1]) && isHex(reference[i + 2]);
        if (keep) {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += kHex[c >> 4];
            result += kHex[c & 0xF];
        }
    }
    return result;
}

}  // namespace

std::string ResolveUrl(std::string_view base, std::string_view reference)
{
    std::string cleaned = clean(reference);
    std::string scheme = schemeOf(cleaned);
    // A reference's own scheme decides; without one it takes the base's, so "a\b" becomes "a/b"
    // under http but "a%5Cb" under a scheme outside the list.
    bool backslashIsSlash = scheme.empty() ? isWebScheme(schemeOf(base)) : isWebScheme(scheme);
    std::string encoded = encode(cleaned, backslashIsSlash);

    // A relative reference needs a base with an authority ("scheme://");
    // "about:blank" and the like take none.
    if (scheme.empty() && base.find("://") == std::string_view::npos)
        return cleaned;
    if (encoded.size() + base.size() > kMaxResolvedLength)
        return cleaned;
    // The view need not end in a null byte, which libxml2 needs; the copy supplies it.
    std::string baseText(base);
    xmlChar* resolved = xmlBuildURI(reinterpret_cast<const xmlChar*>(encoded.c_str()),
                                    reinterpret_cast<const xmlChar*>(baseText.c_str()));
    if (!resolved)
        return cleaned;
    std::string result(reinterpret_cast<const char*>(resolved));
    xmlFree(resolved);
    return result;
}

}  // namespace browser
