/*
 * Parses and builds the text pieces of HTTP: addresses, request and response heads, and Basic
 * logins. The head parsers cut the text into line views, check the start line themselves and leave
 * the remaining lines to a shared field parser, which stores names in lower case for the lookups.
 * Nothing here does input or output or keeps state between calls; malformed input is answered with
 * false or nullopt.
 */
#include "http.h"

#include "win32/control_bytes.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace owmf {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 become where char is signed. The length stays the same, so an offset found in the
// result also fits the original text; basicRealm relies on that.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Turns "%4A" into 4 * 16 + 10 = 74, the letter J. A percent sign without two hex digits after it
// is kept as it stands, so this cannot fail.
std::string percentDecoded(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Splits the head into its lines, without line ends.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The views point into the caller's text, which has to outlive them. A line end at the
        // very end of the text adds no empty line after it.
        out.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

bool parseFields(const std::vector<std::string_view>& all, HttpHead* head)
{
    // Entry 0 is the start line, already checked by the caller. The first empty line ends the
    // head, so anything behind it is not read as a field. Repeated names are all kept, in their
    // order.
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].empty())
            break;
        const size_t colon = all[i].find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;  // a line that is no field is skipped
        head->fields.emplace_back(lower(trim(all[i].substr(0, colon))), std::string(trim(all[i].substr(colon + 1))));
    }
    return true;
}

}  // namespace

std::string StreamUrl::authority() const
{
    // Only an IPv6 host can hold a colon here, and it needs brackets to keep its colons apart from
    // the port's: host "::1" with port 8080 gives "[::1]:8080".
    std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 0)
        text += ":" + std::to_string(port);
    return text;
}

std::optional<StreamUrl> parseStreamUrl(std::string_view text)
{
    const size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0 || owin32::hasControlBytes(text))
        return std::nullopt;
    StreamUrl url;
    url.scheme = lower(text.substr(0, schemeEnd));
    if (!std::all_of(url.scheme.begin(), url.scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    std::string_view rest = text.substr(schemeEnd + 3);
    // The authority is cut off first, so that an '@' or ':' in the path or query is not taken for
    // a login or a port.
    const size_t pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    const size_t fragment = path.find('#');
    if (fragment != std::string_view::npos)
        path = path.substr(0, fragment);
    url.path = path.empty() ? "/" : (path.front() == '?' ? "/" + std::string(path) : std::string(path));

    // The last '@' ends the login, so a password may hold a bare '@'. The login is split at its
    // first ':' before decoding, so a "%3A" in the user name does not split it.
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view login = authority.substr(0, at);
        const size_t colon = login.find(':');
        url.user = percentDecoded(login.substr(0, colon));
        if (colon != std::string_view::npos)
            url.password = percentDecoded(login.substr(colon + 1));
        url.hasLogin = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    // Brackets enclose an IPv6 address, whose own colons must not be taken for the port's. After
    // the closing bracket only ":port" or nothing may follow.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        url.host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (!authority.empty()) {
            if (authority.front() != ':')
                return std::nullopt;
            portText = authority.substr(1);
        }
    } else {
        const size_t colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = authority.substr(colon + 1);
    }
    if (url.host.empty() || url.host.find(' ') != std::string::npos)
        return std::nullopt;
    // A bare "host:" passes and leaves the port at 0, as if none were named. Otherwise the whole
    // text must be a number from 1 to 65535: "80x" stops short of the end, and "65536" is out of
    // range.
    if (!portText.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (error != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535)
            return std::nullopt;
        url.port = static_cast<uint16_t>(value);
    }
    return url;
}

std::string withoutPassword(std::string_view url)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::string(url);
    const size_t authorityStart = schemeEnd + 3;
    const size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, authorityStart + colon + 1));
    out += "***";
    out += url.substr(authorityStart + at);
    return out;
}

// Expects an IPv6 host without brackets, the form StreamUrl::host holds.
bool isLocalHost(std::string_view host)
{
    const std::string name = lower(host);
    return name == "localhost" || name == "::1" || name.rfind("127.", 0) == 0;
}

// The comparison is exact and stored names are in lower case, so a name passed with capitals finds
// nothing. An absent field and an empty one both give "".
std::string HttpHead::field(std::string_view name) const
{
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

std::vector<std::string> HttpHead::fieldsNamed(std::string_view name) const
{
    std::vector<std::string> found;
    for (const auto& [key, value] : fields) {
        if (key == name)
            found.push_back(value);
    }
    return found;
}

bool parseResponseHead(std::string_view text, HttpHead* head)
{
    *head = {};
    const std::vector<std::string_view> all = lines(text);
    if (all.empty())
        return false;
    const std::string_view start = all[0];
    // In "HTTP/1.0 200 OK" the minor version is character 7, the space is character 8 and the
    // status fills 9 to 11. That makes 12 the shortest length, and checking it first keeps the
    // fixed offsets inside the line.
    if (start.size() < 12 || start.substr(0, 7) != "HTTP/1." || start[8] != ' ')
        return false;
    int status = 0;
    const auto [end, error] = std::from_chars(start.data() + 9, start.data() + 12, status);
    if (error != std::errc() || end != start.data() + 12)
        return false;
    head->startLine = std::string(start);
    head->status = status;
    return parseFields(all, head);
}

bool parseRequestHead(std::string_view text, HttpHead* head)
{
    *head = {};
    const std::vector<std::string_view> all = lines(text);
    if (all.empty())
        return false;
    const std::string_view start = all[0];
    const size_t first = start.find(' ');
    // For "GET /a HTTP/1.0" the spaces are at 3 and 6, so the method is the first 3 characters and
    // the target the 2 from position 4. A missing first space is carried over as npos, so one test
    // covers both.
    const size_t second = first == std::string_view::npos ? first : start.find(' ', first + 1);
    if (second == std::string_view::npos || start.substr(second + 1, 7) != "HTTP/1.")
        return false;
    head->startLine = std::string(start);
    head->method = std::string(start.substr(0, first));
    head->target = std::string(start.substr(first + 1, second - first - 1));
    return parseFields(all, head);
}

std::optional<std::string> basicRealm(std::string_view challenge)
{
    challenge = trim(challenge);
    if (challenge.size() < 5 || lower(challenge.substr(0, 5)) != "basic")
        return std::nullopt;
    // The search runs on a lower-case copy, so "Realm=" is found too, while the value is cut from
    // the original and keeps its case. A challenge without a realm gives an empty string, not
    // nullopt, since the scheme is still Basic.
    const std::string lowered = lower(challenge);
    const size_t realm = lowered.find("realm=");
    if (realm == std::string::npos)
        return std::string();
    std::string_view value = challenge.substr(realm + 6);
    // A quoted realm may hold commas, so it runs to the next quote, or to the end if there is
    // none. An unquoted one stops at the comma before the next parameter.
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        value = value.substr(0, value.find('"'));
    } else {
        value = value.substr(0, value.find(','));
    }
    return std::string(trim(value));
}

std::string basicCredentials(std::string_view user, std::string_view password)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain(user);
    plain += ':';
    plain += password;
    std::string out;
    // Base64: each 3 bytes form a 24-bit block that is read as four 6-bit indexes. "a:b" is
    // 0x613A62, with the indexes 24, 19, 41 and 34, so "YTpi". Missing bytes count as zero bits
    // and their places become '=': "a:" alone gives "YTo=".
    for (size_t i = 0; i < plain.size(); i += 3) {
        uint32_t block = static_cast<unsigned char>(plain[i]) << 16;
        if (i + 1 < plain.size())
            block |= static_cast<unsigned char>(plain[i + 1]) << 8;
        if (i + 2 < plain.size())
            block |= static_cast<unsigned char>(plain[i + 2]);
        out += kAlphabet[(block >> 18) & 63];
        out += kAlphabet[(block >> 12) & 63];
        out += i + 1 < plain.size() ? kAlphabet[(block >> 6) & 63] : '=';
        out += i + 2 < plain.size() ? kAlphabet[block & 63] : '=';
    }
    return "Basic " + out;
}

}  // namespace owmf
