/*
 * Fetches a playlist and judges its text. FetchPlaylist blocks until the transfer is over and
 * turns its outcome into a flag and a sentence for the user, while the body lands in the caller's
 * buffer. The other functions work on text already fetched: one cuts out a stream address, one
 * recognises a web page, one looks for entries that name local files. They share small helpers for
 * trimming and for comparing prefixes without regard to case, and keep no state.
 */
#include "views/radio/playlist_fetch.h"

#include "views/radio/station_file.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

bool isAddressChar(char c)
{
    // Quotes, blanks and angle brackets are not in the set, so an address inside an XML attribute
    // ends at its closing quote. The cast is needed because isalnum is undefined for negative char
    // values.
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".:/\\_%?&@~!#$^-=", c) != nullptr;
}

// The address that begins at "at" when a ':' stands one of the two offsets
// further on; npos when it does not.
size_t schemeStart(const std::string& text, const char* scheme, size_t firstColon)
{
    const size_t at = text.find(scheme);
    if (at == std::string::npos)
        return std::string::npos;
    // Two offsets let one call cover a scheme and its form with one more letter: for "http" and 4,
    // the colon of "http:" is at offset 4 and that of "https:" at 5. The size test comes first so
    // that text ending early is not read past its end.
    for (size_t offset : {firstColon, firstColon + 1})
        if (at + offset < text.size() && text[at + offset] == ':')
            return at;
    return std::string::npos;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

bool startsWithNoCase(const std::string& text, size_t at, const char* prefix)
{
    // Needs at <= text.size(): the subtraction is unsigned and would wrap to a huge length
    // otherwise.
    const size_t length = std::strlen(prefix);
    return text.size() - at >= length && strncasecmp(text.c_str() + at, prefix, length) == 0;
}

// The value of a PLS "FileN=" line; the line itself for any other.
std::string entryOfLine(const std::string& line)
{
    if (!startsWithNoCase(line, 0, "file"))
        return line;
    size_t at = 4;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
        ++at;
    // At least one digit and then '=' are required, so "File1=/a.mp3" gives "/a.mp3", while
    // "file:/a.mp3" comes back whole and can still be recognised as a file address.
    if (at == 4 || at >= line.size() || line[at] != '=')
        return line;
    return trimmed(line.substr(at + 1));
}

}  // namespace

PLAYLIST_FETCH_RESULT FetchPlaylist(const std::string& url, const HTTP_PROXY& proxy,
                                    const PLAYLIST_FETCH_LIMITS& limits, CHttpFetchCancel* pCancel, HTTP_BODY* pBody)
{
    const HTTP_FETCH_RESULT fetch = FetchHttp(url, proxy, limits, pCancel, pBody);
    PLAYLIST_FETCH_RESULT result;
    result.contentType = fetch.contentType;
    switch (fetch.end) {
    case HTTP_FETCH_END::NotStarted: result.reason = "The network library could not start."; break;
    case HTTP_FETCH_END::Cancelled:
        result.bCancelled = true;
        result.reason = "Stopped.";
        break;
    case HTTP_FETCH_END::Stalled: result.reason = "The server did not answer in time."; break;
    case HTTP_FETCH_END::LibraryFailed: result.reason = fetch.error; break;
    // The size limit is tested before the curl code, so an oversized answer is reported as such
    // even when the code holds an error too. Success needs all the tests to pass: within the
    // limit, CURLE_OK and a good HTTP status.
    case HTTP_FETCH_END::Transferred:
        if (fetch.bOverLimit)
            result.reason = "The address sends more than " + std::to_string(limits.maxBodyBytes / 1024) +
                " KB: it is not a playlist.";
        else if (fetch.nCode == CURLE_OPERATION_TIMEDOUT)
            result.reason = "The server did not answer in time.";
        else if (fetch.nCode != CURLE_OK)
            result.reason = fetch.error;
        else if (!fetch.Succeeded())
            result.reason = "The server answered HTTP " + std::to_string(fetch.nHttpStatus) + ".";
        else
            result.bSucceeded = true;
        break;
    }
    return result;
}

std::string FindStreamUrl(const std::string& text)
{
    // Only the first "mms" and the first "http" are looked at.
    size_t at = schemeStart(text, "mms", 3);
    if (at == std::string::npos)
        at = schemeStart(text, "http", 4);
    if (at == std::string::npos)
        return {};
    size_t end = at;
    while (end < text.size() && isAddressChar(text[end]))
        ++end;
    return text.substr(at, end - at);
}

bool IsHtmlPage(const std::string& text, const std::string& contentType)
{
    // Only the beginning is compared, so parameters after the type, as in "text/html;
    // charset=utf-8", do not matter.
    if (startsWithNoCase(contentType, 0, "text/html") || startsWithNoCase(contentType, 0, "application/xhtml"))
        return true;
    // A UTF-8 byte order mark is three bytes that isspace need not accept, so it is stepped over
    // before the blanks.
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return startsWithNoCase(text, at, "<!doctype html") || startsWithNoCase(text, at, "<html");
}

bool NamesLocalFiles(const std::string& text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        // Either character ends a line. "\r\n" therefore yields an extra empty line, which is
        // skipped below like comments and section headers.
        size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == '[')
            continue;
        if (IsLocalFileEntry(entryOfLine(line)))
            return true;
    }
    // ASX and RAM entries: a file: address anywhere.
    for (size_t at = 0; at + 5 <= text.size(); ++at)
        if (startsWithNoCase(text, at, "file:"))
            return true;
    return false;
}
