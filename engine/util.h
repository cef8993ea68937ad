// Small text helpers and the trace sink shared by every part of the engine
// core. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::engine {

// Formats at most 1024 characters and writes them to the debugger output;
// control bytes but tabs and the final line feed are written as \xNN.
void util_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A formatted line as util_trace writes it.
std::string util_trace_line(std::string_view line);

// The text with the login of every address in it ("scheme://user:pass@")
// masked: "scheme://********@". For every text the engine posts.
std::string util_mask_logins(std::string_view text);

// Copies text into out until terminator begins, the text ends or limit
// characters were copied, then terminates out (out holds limit + 1 bytes).
// An empty terminator copies up to the limit.
void util_copy_until(const char* text, const char* terminator, char* out, size_t limit);

// Removes trailing CR, LF and blanks, then leading blanks, in place.
void util_trim(char* text);

// Copies at most size - 1 bytes of text and terminates dest (size >= 1); a
// cut never splits a UTF-8 character.
void util_copy_cut(char* dest, size_t size, const char* text);

// The length of text's first `limit` bytes or fewer, so that no UTF-8
// character is split.
size_t utf8_fit(const char* text, size_t length, size_t limit);
// Removes, in place, a UTF-8 character cut off at the end of text.
void utf8_cut_partial(char* text);
// The text as valid UTF-8: text that is not is read as ISO-8859-1, as old
// stations send their titles.
std::string utf8_from_text(std::string_view text);

}  // namespace orvane::engine
