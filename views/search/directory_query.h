// The station directory's side of a search: the query value escaped for the
// address, the address of a result page, and the page fetched (through the
// proxy when one is set) within bounds of time and size (app/http_fetch.h).
// Runs on the search worker; only CHttpFetchCancel is touched by the UI thread.
#pragma once

#include "app/http_fetch.h"

#include <string>

// The directory's pages: 30 results each.
inline constexpr int kResultsPerPage = 30;
// A result page is tens of kilobytes; anything far larger is not one.
inline constexpr size_t kMaxResultPageBytes = 2 * 1024 * 1024;

// Bounds of one fetch.
struct DIRECTORY_LIMITS : HTTP_FETCH_LIMITS {
    DIRECTORY_LIMITS() : HTTP_FETCH_LIMITS(30000, 120000, kMaxResultPageBytes) {}
};

// What became of a fetch.
struct DIRECTORY_RESULT {
    int nCode = 0;  // libcurl's result code
    long nHttpStatus = 0;  // of the last response
    std::string reason;  // why it failed, for the log; empty on success
    // A page came: the transfer ended well with a 2xx answer (an error page
    // or a redirect that leads nowhere is no result page).
    bool Succeeded() const { return nCode == 0 && nHttpStatus >= 200 && nHttpStatus < 300; }
};

// Percent-encodes the characters % ; / ? : @ & = + blank " # < > ! * ' ( ) ,
// and the control bytes; every other byte passes unchanged.
std::string EscapeQuery(const std::string& value);

// The address of a result page: key "sgenre" for mode 1 (by genre), "s" for
// any other mode.
std::string BuildQueryUrl(const std::string& host, int nMode, const std::string& escapedQuery, int nMaxBitrate,
                          int nStartIndex);

// TRUE for a host name or address with an optional port, the form the
// DirectoryHost setting takes.
bool IsDirectoryHost(const std::string& host);

// Fetches the page into pBody (reset first, limited to limits.maxBodyBytes).
// Returns once the transfer has ended, failed, run out of time or was cancelled.
DIRECTORY_RESULT QueryDirectory(const std::string& url, const HTTP_PROXY& proxy, const DIRECTORY_LIMITS& limits,
                                CHttpFetchCancel* pCancel, HTTP_BODY* pBody);
