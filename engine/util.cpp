#include "engine/util.h"

#include "win32/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace orvane::engine {

namespace {
constexpr size_t kTraceMax = 1024;
}

void util_trace(const char* format, ...)
{
    char line[kTraceMax + 1];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    OutputDebugString(util_trace_line(line).c_str());
}

std::string util_trace_line(std::string_view line)
{
    // Titles and server texts end up in traces: their control bytes (a
    // terminal's escape sequences among them) are written as \xNN. The
    // line's own tabs and final line feed stay.
    std::string shown;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte < 0x20 && byte != '\t' && !(byte == '\n' && i + 1 == line.size())) || byte == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += line[i];
        }
    }
    return shown;
}

std::string util_mask_logins(std::string_view text)
{
    std::string masked(text);
    size_t from = 0;
    for (;;) {
        const size_t scheme = masked.find("://", from);
        if (scheme == std::string::npos) {
            return masked;
        }
        const size_t start = scheme + 3;
        const size_t end = masked.find_first_of("/?# \t\r\n\"'<>", start);
        const size_t stop = end == std::string::npos ? masked.size() : end;
        const size_t at = masked.rfind('@', stop == 0 ? 0 : stop - 1);
        if (at != std::string::npos && at >= start && at < stop) {
            masked.replace(start, at - start, "********");
            from = start + 9;
        } else {
            from = start;
        }
    }
}

void util_copy_until(const char* text, const char* terminator, char* out, size_t limit)
{
    const size_t terminatorLength = strlen(terminator);
    size_t copied = 0;
    while (text[copied] != '\0' && copied < limit) {
        if (terminatorLength > 0 && strncmp(text + copied, terminator, terminatorLength) == 0) {
            break;
        }
        out[copied] = text[copied];
        ++copied;
    }
    out[copied] = '\0';
}

void util_trim(char* text)
{
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
        --length;
    }
    text[length] = '\0';
    size_t start = 0;
    while (text[start] == ' ') {
        ++start;
    }
    if (start > 0) {
        memmove(text, text + start, length - start + 1);
    }
}

void util_copy_cut(char* dest, size_t size, const char* text)
{
    const size_t length = utf8_fit(text, strnlen(text, size), size - 1);
    memcpy(dest, text, length);
    dest[length] = '\0';
}

size_t utf8_fit(const char* text, size_t length, size_t limit)
{
    if (length <= limit) {
        return length;
    }
    // The byte after the cut continues a character: that character goes.
    size_t fit = limit;
    for (int back = 0; back < 3 && fit > 0 && (static_cast<unsigned char>(text[fit]) & 0xC0) == 0x80; ++back) {
        --fit;
    }
    return (static_cast<unsigned char>(text[fit]) & 0xC0) == 0x80 ? limit : fit;
}

void utf8_cut_partial(char* text)
{
    size_t at = strlen(text);
    int continuations = 0;
    while (at > 0 && continuations < 3 && (static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80) {
        --at;
        ++continuations;
    }
    if (at == 0) {
        return;
    }
    const auto lead = static_cast<unsigned char>(text[at - 1]);
    const int needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (continuations < needed) {
        text[at - 1] = '\0';
    }
}

bool utf8_decode(std::string_view text, std::u32string& codes)
{
    codes.clear();
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        char32_t code = lead;
        char32_t least = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
            least = 0x10000;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0x80) {
            return false;
        }
        if (extra > 0 && i + extra >= text.size()) {
            return false;  // cut off in the middle of a character
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        codes.push_back(code);
        i += extra + 1;
    }
    return true;
}

void utf8_append(std::string& text, char32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string utf8_from_text(std::string_view text)
{
    std::u32string codes;
    if (utf8_decode(text, codes)) {
        return std::string(text);
    }
    std::string converted;
    for (const char byte : text) {
        utf8_append(converted, static_cast<unsigned char>(byte));
    }
    return converted;
}

}  // namespace orvane::engine
