/*
 * Turns a search into a directory address and the fetched page into a result with a loggable
 * reason. A caller escapes the query text first, then builds the address from it, then fetches;
 * the address builder inserts both host and query as given, so the escaping and the host check
 * have to come before it. The functions share no state.
 */
#include "views/search/directory_query.h"

#include <cstdio>

namespace {

// Includes '%' itself, so that a literal percent sign is not read as the start of an escape. Bytes
// from 0x80 up, such as those of UTF-8 text, are not escaped.
bool mustEscape(unsigned char c)
{
    switch (c) {
    case '%':
    case ';':
    case '/':
    case '?':
    case ':':
    case '@':
    case '&':
    case '=':
    case '+':
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
    case '!':
    case '*':
    case '\'':
    case '(':
    case ')':
    case ',': return true;
    default: return c < 0x20 || c == 0x7F;  // never raw in a request line
    }
}

std::string megabytes(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

// Whole seconds are shown as such: 30000 gives "30 s", 1500 gives "1500 ms".
std::string duration(long ms) { return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"; }

}  // namespace

std::string EscapeQuery(const std::string& value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        // Where char is signed, a byte such as 0xE9 would be negative, and the shift below would
        // index before kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (!mustEscape(byte)) {
            escaped += c;
            continue;
        }
        escaped += '%';
        // High half first: '&' is 0x26 and becomes "%26".
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0x0F];
    }
    return escaped;
}

std::string BuildQueryUrl(const std::string& host, int nMode, const std::string& escapedQuery, int nMaxBitrate,
                          int nStartIndex)
{
    const char* key = nMode == 1 ? "sgenre" : "s";
    return "http://" + host + "/directory/?" + key + "=" + escapedQuery +
        "&numresult=" + std::to_string(kResultsPerPage) + "&maxbitrate=" + std::to_string(nMaxBitrate) +
        "&startat=" + std::to_string(nStartIndex);
}

bool IsDirectoryHost(const std::string& host)
{
    if (host.empty())
        return false;
    // Leaving out '/', '?', '#', '@' and blanks keeps the value from spilling into other parts of
    // the address; brackets and colons admit IPv6 addresses and ports.
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
        if (!allowed)
            return false;
    }
    return true;
}

DIRECTORY_RESULT QueryDirectory(const std::string& url, const HTTP_PROXY& proxy, const DIRECTORY_LIMITS& limits,
                                CHttpFetchCancel* pCancel, HTTP_BODY* pBody)
{
    const HTTP_FETCH_RESULT fetch = FetchHttp(url, proxy, limits, pCancel, pBody);
    DIRECTORY_RESULT result;
    // Both codes are copied before the switch because Succeeded() reads them there.
    result.nCode = fetch.nCode;
    result.nHttpStatus = fetch.nHttpStatus;
    switch (fetch.end) {
    case HTTP_FETCH_END::NotStarted: result.reason = "The network library could not start"; break;
    case HTTP_FETCH_END::Cancelled: result.reason = "Stopped"; break;
    case HTTP_FETCH_END::Stalled:
        result.reason = "The directory sent nothing for " + duration(limits.stallTimeoutMs);
        break;
    case HTTP_FETCH_END::LibraryFailed: result.reason = "The network library failed"; break;
    case HTTP_FETCH_END::Transferred:
        // The size limit is tested first, so an oversized page is named as such even if nCode is
        // nonzero too. A clean transfer with status 404 reaches the last branch; a 2xx one leaves
        // the reason empty.
        if (fetch.bOverLimit)
            result.reason = "The page is larger than " + megabytes(limits.maxBodyBytes);
        else if (fetch.nCode != 0)
            result.reason = fetch.error;
        else if (!result.Succeeded())
            result.reason = "The directory answered HTTP " + std::to_string(result.nHttpStatus);
        break;
    }
    return result;
}
