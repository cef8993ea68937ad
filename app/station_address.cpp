#include "app/station_address.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kEmpty = "it is empty";
constexpr const char* kControl =
    "it holds a control character (a line break, for instance), which no stream address has";
constexpr const char* kBlank = "it holds a blank (a blank inside an address is written %20)";
constexpr const char* kNoHost = "it names no host";

// Schemes whose address may go on without "//" ("mms:host/x.asx").
constexpr const char* kStreamSchemes[] = {"http:", "https:", "mms:", "mmst:", "mmsu:", "mmsh:"};
constexpr const char* kFileScheme = "file:";
// The UTF-8 lead byte of U+0080..U+00BF: the C1 controls and the no-break
// space of a pasted web page (U+00A0).
constexpr unsigned char kLatin1Lead = 0xC2;
constexpr unsigned char kNoBreakTrail = 0xA0;
constexpr unsigned char kFirstC1Trail = 0x80;
constexpr unsigned char kLastC1Trail = 0x9F;

// The length of the blank at text[i] (a no-break space takes two bytes); 0
// for another character.
size_t blankAt(const std::string& text, size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
        return 1;
    if (c == kLatin1Lead && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == kNoBreakTrail)
        return 2;
    return 0;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t blank = blankAt(text, begin);
        if (blank == 0)
            break;
        begin += blank;
    }
    size_t end = text.size();
    while (end > begin) {
        if (blankAt(text, end - 1) == 1)
            --end;
        else if (end - begin >= 2 && blankAt(text, end - 2) == 2)
            end -= 2;
        else
            break;
    }
    return text.substr(begin, end - begin);
}

// A C0 or C1 control character or DEL at text[i] (C1 as its UTF-8 pair).
bool controlAt(const std::string& text, size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F)
        return true;
    if (c != kLatin1Lead || i + 1 >= text.size())
        return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= kFirstC1Trail && next <= kLastC1Trail;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Where the host begins: after "scheme://", after a stream scheme's colon
// and its slashes, or at the start of an address without a scheme.
size_t hostStart(const std::string& url)
{
    if (const size_t colon = url.find(':'); HasUrlScheme(url) && url.compare(colon, 3, "://") == 0)
        return colon + 3;
    for (const char* scheme : kStreamSchemes)
        if (startsWithNoCase(url, scheme)) {
            size_t start = std::strlen(scheme);
            while (start < url.size() && url[start] == '/')
                ++start;
            return start;
        }
    return 0;
}

bool namesHost(const std::string& url)
{
    const size_t start = hostStart(url);
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string host = url.substr(start, end - start);
    if (const size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        return close != std::string::npos && close > 1;
    }
    if (const size_t port = host.find(':'); port != std::string::npos)
        host.erase(port);
    return !host.empty();
}

}  // namespace

bool HasUrlScheme(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

STATION_ADDRESS CheckStationAddress(const std::string& text)
{
    STATION_ADDRESS address;
    address.url = trimmed(text);
    const std::string& url = address.url;
    if (url.empty()) {
        address.reason = kEmpty;
        return address;
    }
    for (size_t i = 0; i < url.size(); ++i)
        if (controlAt(url, i)) {
            address.reason = kControl;
            return address;
        }
    for (size_t i = 0; i < url.size(); ++i)
        if (blankAt(url, i)) {
            address.reason = kBlank;
            return address;
        }
    if (!startsWithNoCase(url, kFileScheme) && !namesHost(url))
        address.reason = kNoHost;
    return address;
}

std::string PrintableAddress(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\t')
            shown += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}
