// The playlist entry parser: recognises a "File" entry of a playlist line
// and takes its URL. The rip manager hands it each line of a downloaded
// .pls or .m3u playlist. Pure functions, any thread.
#pragma once

#include <cstddef>

namespace orvane::engine {

// 1 when the line is a File entry ("File", any entry number, "=", URL) and
// its URL was copied to url (urlSize bytes), else 0. Blanks and a carriage
// return around the URL are dropped.
[[nodiscard]] int pls_file_entry(const char* line, char* url, size_t urlSize);
// True when the line begins with "File" (case-sensitive).
bool pls_is_file_line(const char* line);

}  // namespace orvane::engine
