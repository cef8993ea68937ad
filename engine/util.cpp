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
    OutputDebugString(line);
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

}  // namespace orvane::engine
