/*
 * Formats trace lines, masks logins, and copies, trims, cuts and converts text without breaking
 * UTF-8 characters. A trace is first formatted into a fixed buffer and then escaped on its way to
 * the debugger. utf8_fit picks the cut for a bounded copy, while utf8_cut_partial repairs text
 * that was already cut. No state is kept between calls, so threads only have to avoid sharing the
 * buffers they pass in.
 */
#include "engine/util.h"

#include "com/bstr.h"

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
    // A longer line is cut here and loses its final line feed. Escaping comes later and turns one
    // byte into four characters, so the written line can exceed kTraceMax.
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
        // A line feed inside the text is escaped, so a title cannot start a trace line of its own.
        // Bytes from 0x80 up pass, which keeps UTF-8 readable.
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
        // The last @ before the address part ends is taken, so a password that contains an @ is
        // masked whole.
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
        // strncmp stops at the end of text, so a terminator longer than the rest is not read past
        // it.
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
        // The ranges overlap, hence memmove; the extra byte is the terminator.
        memmove(text, text + start, length - start + 1);
    }
}

void util_copy_cut(char* dest, size_t size, const char* text)
{
    // strnlen reads at most size bytes, so text need not be terminated within them. A result of
    // size means it is too long, and utf8_fit may then look at text[size - 1].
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
    // A character has at most three continuation bytes. For 61 E2 82 AC and limit 3, fit goes from
    // 3 to 1, leaving only 61. If three steps find no lead byte, the text is not UTF-8 and is cut
    // at limit.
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
    // The lead byte tells how many continuation bytes must follow. After 61 E2 82 one was counted
    // but E2 needs two, so the text ends before E2.
    const int needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (continuations < needed) {
        text[at - 1] = '\0';
    }
}

std::string utf8_from_text(std::string_view text)
{
    // Valid UTF-8 comes back unchanged from a trip through UTF-16; any
    // other text would have gained replacement characters.
    if (ocom::WideToUtf8(ocom::Utf8ToWide(text)) == text) {
        return std::string(text);
    }
    std::u16string latin1(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // ISO-8859-1 bytes equal their code points: E9 becomes U+00E9, then C3 A9. Without the
        // cast a signed char would extend E9 to FFE9.
        latin1[i] = static_cast<unsigned char>(text[i]);
    }
    return ocom::WideToUtf8(latin1);
}

}  // namespace orvane::engine
