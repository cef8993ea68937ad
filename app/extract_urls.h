// Finds stream addresses in a playlist file by scanning its bytes as text
// (M3U, PLS, ASX and RAM alike). Used by the command-line check and by the
// station list's import.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

// Appends every address in the file that begins with prefix (any letter
// case) to urls, in file order. FALSE when path or prefix is empty or the
// file cannot be read whole, is empty or holds a zero byte; else TRUE, also
// when nothing was found.
BOOL ExtractUrls(const std::string& path, const std::string& prefix, std::vector<std::string>& urls);
