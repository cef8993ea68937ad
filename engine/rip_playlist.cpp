/*
 * Picks one stream address out of playlist text already in memory. The .pls and .m3u readers share
 * a line splitter and a File entry search, and the .m3u reader falls back to bare address lines.
 * The prefix search scans the raw text instead, ignoring lines.
 */
#include "engine/rip_playlist.h"

#include "engine/pls_entry.h"

#include <cstring>
#include <new>
#include <vector>

namespace orvane::engine {

namespace {

// Splits at line feeds only, so the carriage return of a CRLF file stays at the end of each line.
std::vector<std::string> linesOf(const std::string& body)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        lines.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string firstFileEntry(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        // An address cut out of the line always fits: the buffer holds the whole line and a
        // terminator.
        std::vector<char> url(line.size() + 1);
        if (pls_file_entry(line.c_str(), url.data(), url.size()) == 1) {
            return url.data();
        }
    }
    return {};
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The unsigned cast keeps bytes from 0x80 up out of the control range, where a signed char would
// end the address.
bool endsUrl(char c) { return static_cast<unsigned char>(c) <= ' ' || strchr(",><|;\"", c) != nullptr; }

}  // namespace

std::string rip_parse_pls(const std::string& body) { return firstFileEntry(linesOf(body)); }

std::string rip_parse_m3u(const std::string& body)
{
    const std::vector<std::string> lines = linesOf(body);
    // File entries win even when a bare address stands above them.
    std::string url = firstFileEntry(lines);
    if (!url.empty()) {
        return url;
    }
    // A plain M3U list: one address per line, comments after "#".
    for (const std::string& line : lines) {
        const std::string entry = trimmed(line);
        if (!entry.empty() && entry[0] != '#' && entry.find("://") != std::string::npos) {
            return entry;
        }
    }
    return {};
}

bool rip_find_url(const std::string& text, const char* prefix, std::string& url)
{
    url.clear();
    const size_t prefixLength = strlen(prefix);
    try {
        size_t at = 0;
        while (at < text.size()) {
            if (text.compare(at, prefixLength, prefix) != 0 || text.size() - at < prefixLength + 3) {
                ++at;
                continue;
            }
            std::string collected;
            size_t end = at;
            while (end < text.size() && !endsUrl(text[end])) {
                collected += text[end];
                ++end;
            }
            if (end < text.size() && text[end] == '"') {
                url = std::move(collected);
                return true;
            }
            // An address ended otherwise is dropped whole, and the search resumes behind its end
            // character.
            at = end + 1;
        }
    } catch (const std::bad_alloc&) {
        url.clear();
        return false;
    }
    return true;
}

}  // namespace orvane::engine
