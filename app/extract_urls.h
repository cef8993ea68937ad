// Finds stream addresses in a playlist file by scanning its bytes as text
// (M3U, PLS, ASX, RAM and ASF references alike). Used by the command-line
// check and by the station list's import. A plain function, any thread.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <string>
#include <vector>

// The largest playlist the scan reads: a playlist of stations is a few
// kilobytes, a bigger file is not one.
inline constexpr size_t kMaxPlaylistBytes = 8 * 1024 * 1024;

// An address the scan would have cut short inside its entry: a blank, a
// control byte or a byte outside ASCII stands in it before the entry ends
// (at a line end, a separator of the list formats or the end of the file).
// Such an address is never taken in part.
struct CUT_SHORT_ADDRESS {
    std::string entry;  // the entry from the address on, blanks cut from its ends
    std::string reason;  // why it is no address, in the words of the address check
};

// Appends to urls every address in the file that starts with prefix
// ("http:", "mms:"...), without regard to case, in file order; an address
// cut short inside its entry goes to *pCutShort instead (when given). FALSE,
// with nothing appended, for an empty path or prefix, a file that cannot be
// read, is empty, holds a NUL byte or is larger than kMaxPlaylistBytes;
// *pError (when given) then says why. TRUE otherwise, also when nothing was
// found.
BOOL ExtractUrls(const std::string& path, const std::string& prefix, std::vector<std::string>* urls,
                 std::string* pError = nullptr, std::vector<CUT_SHORT_ADDRESS>* pCutShort = nullptr);
