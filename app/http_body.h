// The body of an HTTP transfer made with libcurl's easy interface, collected
// in one growing buffer up to a limit: each fetch (a playlist, a directory
// page) keeps its own. Used on the thread that runs the transfer only.
#pragma once

#include <cstddef>
#include <string>

// The largest body a transfer keeps unless its owner sets another limit.
inline constexpr size_t kDefaultHttpBodyLimit = 4 * 1024 * 1024;

struct HTTP_BODY {
    std::string Data;  // the bytes received, as they came
    size_t Limit = kDefaultHttpBodyLimit;  // a body that would grow past it ends the transfer
    bool bOverLimit = false;  // the transfer was ended because of Limit (or memory ran out)

    // Empty again, its memory given back; the limit stays.
    void Reset();
};

// libcurl's write function, with the body as its write data: appends the
// piece and returns size * count, or 0 once the body would pass its limit,
// which makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t HttpBodyWriteCallback(char* data, size_t size, size_t count, void* pBody);
