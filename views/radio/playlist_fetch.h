// The add-station dialog's playlist fetch: the playlist an address names,
// fetched within bounds of time and size and stoppable at any moment
// (app/http_fetch.h), and the stream address the dialog takes from its
// text. The fetch runs on the dialog's worker; only CHttpFetchCancel is
// touched by the UI thread. The text functions are plain, any thread.
#pragma once

#include "app/http_fetch.h"

#include <string>

// A playlist of stations is a few kilobytes; an address that sends more is
// not one (it may be the stream itself).
inline constexpr size_t kMaxFetchedPlaylistBytes = 1024 * 1024;

struct PLAYLIST_FETCH_LIMITS : HTTP_FETCH_LIMITS {
    PLAYLIST_FETCH_LIMITS() : HTTP_FETCH_LIMITS(20000, 60000, kMaxFetchedPlaylistBytes) {}
};

struct PLAYLIST_FETCH_RESULT {
    bool bSucceeded = false;  // a 2xx answer came whole
    bool bCancelled = false;
    std::string reason;  // why it failed, for the user; empty on success
    std::string contentType;  // as the server gave it
};

// Fetches url (http or https only) into pBody, reset first and limited to
// limits.maxBodyBytes. Returns once the transfer has ended, failed, run out
// of time or was cancelled.
PLAYLIST_FETCH_RESULT FetchPlaylist(const std::string& url, const HTTP_PROXY& proxy,
                                    const PLAYLIST_FETCH_LIMITS& limits, CHttpFetchCancel* pCancel, HTTP_BODY* pBody);

// The stream address in a playlist's text, "" when there is none: the first
// "mms" with a ':' 3 or 4 characters on, else the first "http" with a ':' 4
// or 5 characters on (case counts), running over the characters an address
// is made of.
std::string FindStreamUrl(const std::string& text);

// The text is a web page rather than a playlist: the server says so, or it
// begins like one.
bool IsHtmlPage(const std::string& text, const std::string& contentType);

// The playlist names files on a computer (file: addresses, paths) among its
// entries.
bool NamesLocalFiles(const std::string& text);
