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
    const size_t length = strnlen(text, size - 1);
    memcpy(dest, text, length);
    dest[length] = '\0';
}

}  // namespace orvane::engine
