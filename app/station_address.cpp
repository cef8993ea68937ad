/*
 * Judges an address by its text alone, without looking up the host or connecting.
 * CheckStationAddress trims the text and runs its tests in a fixed order, stopping at the first
 * that fails, so the scheme and host are cut only out of text already known to hold no blanks or
 * control characters. StationAddressScheme decides whether the part before the first colon is a
 * scheme or a host with a port; both the check and CompleteStationAddress build on that answer.
 * Nothing is kept between calls.
 */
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
constexpr const char* kSchemeBefore = "it begins with ";
constexpr const char* kSchemeAfter = ": (a station address begins with http:// or mms://)";
constexpr const char* kLocalFile = "it names a file on this computer (a station address begins with http:// or mms://)";
constexpr const char* kPortBefore = "it names port ";
constexpr const char* kPortAfter = " (a port is a number from 1 to 65535)";

// The schemes a station is played over (https: is refused by the ripper,
// with its own reason); each may go on without "//" ("mms:host/x.asx").
constexpr const char* kStationSchemes[] = {"http", "https", "mms", "mmsh", "mmst", "mmsu"};
constexpr const char* kFileScheme = "file";
// Five digits reach 99999 at most, so std::stoul cannot overflow on a port that passes the length
// test. Leading zeros count too: "000080" is refused.
constexpr size_t kMaxPortDigits = 5;
constexpr unsigned long kMaxPort = 65535;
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
    // Where char is signed, a byte from 0x80 up is negative and would never equal kLatin1Lead
    // without this cast.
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
    // Going backwards, a no-break space is recognised at its lead byte, two before the end. For
    // "a" and such a space, the byte at end - 1 is no blank, the pair at end - 2 is, and end drops
    // from 3 to 1. Text of blanks only leaves begin at the size, and the result is empty.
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
    // U+0085 (C2 85) is a control character; U+00A9 (C2 A9) lies past the range and passes.
    const auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= kFirstC1Trail && next <= kLastC1Trail;
}

bool isStationScheme(const std::string& scheme)
{
    // The comparison minds case, so the scheme must come lower-cased, as StationAddressScheme
    // returns it.
    for (const char* known : kStationSchemes)
        if (scheme == known)
            return true;
    return false;
}

// Where the host begins: after "scheme://", after a scheme's colon and its
// slashes ("mms:host", "mms:/host"), or at the start of an address without
// a scheme.
size_t hostStart(const std::string& url, const std::string& scheme)
{
    if (scheme.empty())
        return 0;
    const size_t colon = scheme.size();
    if (url.compare(colon, 3, "://") == 0)
        return colon + 3;
    size_t start = colon + 1;
    while (start < url.size() && url[start] == '/')
        ++start;
    return start;
}

// Why the host and port of the address cannot be one; "" when they can.
// An empty port ("host:/live") is the default one.
std::string hostProblem(const std::string& url, const std::string& scheme)
{
    const size_t start = hostStart(url, scheme);
    // Without a path, query or fragment the search gives npos, which std::min turns into the end
    // of the text.
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    std::string host = url.substr(start, end - start);
    // User name and password go first, or the colon between them would be taken for the port's:
    // "user:pw@host:8000" becomes "host:8000".
    if (const size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    std::string port;
    // The colons inside a bracketed IPv6 address belong to the host. In "[::1]:8000" the bracket
    // closes at 4, a colon must follow at 5, and the port is read from 6. The text between the
    // brackets is not examined, except that it may not be empty.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos || close == 1)
            return kNoHost;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return kNoHost;
            port = host.substr(close + 2);
        }
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        if (colon == 0)
            return kNoHost;
    } else if (host.empty()) {
        return kNoHost;
    }
    if (port.empty())
        return {};
    // std::stoul throws on text that is no number, so it runs only after this test. A port with
    // letters or too many digits becomes 0 and shares the refusal of port 0; "70000" passes here
    // and fails against kMaxPort.
    const bool digits = port.size() <= kMaxPortDigits &&
        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    const unsigned long value = digits ? std::stoul(port) : 0;
    if (value == 0 || value > kMaxPort)
        return kPortBefore + port + kPortAfter;
    return {};
}

}  // namespace

bool HasUrlScheme(const std::string& text)
{
    // A host with a port, such as "radio.example:8000", passes as well; StationAddressScheme tells
    // the two apart.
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
    // The trimmed text is stored before the tests, so a refused address still carries its url.
    address.url = trimmed(text);
    const std::string& url = address.url;
    if (url.empty()) {
        address.reason = kEmpty;
        return address;
    }
    // A tab or line break is both a control character and a blank. Testing for control characters
    // first gives it that reason and leaves spaces and no-break spaces to the next loop.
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
    const std::string scheme = StationAddressScheme(url);
    // The file scheme is not in kStationSchemes either, so it is tested first to get its own
    // reason. Another foreign scheme is quoted as the user spelled it, not lower-cased.
    if (scheme == kFileScheme)
        address.reason = kLocalFile;
    else if (!scheme.empty() && !isStationScheme(scheme))
        address.reason = kSchemeBefore + url.substr(0, scheme.size()) + kSchemeAfter;
    else
        address.reason = hostProblem(url, scheme);
    return address;
}

std::string StationAddressScheme(const std::string& text)
{
    if (!HasUrlScheme(text))
        return {};
    const size_t colon = text.find(':');
    std::string scheme = text.substr(0, colon);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.compare(colon + 1, 2, "//") == 0 || isStationScheme(scheme) || scheme == kFileScheme)
        return scheme;
    // "radio.example:8000" or "radio.example:8000/live": a host and its port.
    size_t end = colon + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    // Digits must follow the colon and run to the end or to a path, query or fragment. "ftp:x" has
    // none and keeps "ftp" as its scheme.
    if (end > colon + 1 && (end == text.size() || std::strchr("/?#", text[end]) != nullptr))
        return {};
    return scheme;
}

std::string CompleteStationAddress(const std::string& url)
{
    if (!StationAddressScheme(url).empty())
        return url;
    const auto endsWith = [&url](const char* end) {
        const size_t length = std::strlen(end);
        return url.size() >= length && strcasecmp(url.c_str() + url.size() - length, end) == 0;
    };
    return (endsWith(".asx") || endsWith(".asf") ? "mms://" : "http://") + url;
}

std::string PrintableAddress(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Read as unsigned, the bytes of UTF-8 letters are above 0x7F and are copied unchanged; as
        // signed values they would fall below 0x20 and be escaped.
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
