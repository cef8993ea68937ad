// One HTTP or HTTPS GET made with libcurl within bounds of time and size,
// through the proxy of the options when one is set, and stoppable at any
// moment: the playlist fetch of the add-station dialog and the directory
// search both use it. Runs on the caller's worker; only CHttpFetchCancel is
// touched by another thread.
#pragma once

#include "app/http_body.h"

#include <atomic>
#include <mutex>
#include <string>

// Bounds of one fetch; each caller sets its own.
struct HTTP_FETCH_LIMITS {
    HTTP_FETCH_LIMITS() = default;
    HTTP_FETCH_LIMITS(long stallMs, long totalMs, size_t maxBytes)
        : stallTimeoutMs(stallMs), totalTimeoutMs(totalMs), maxBodyBytes(maxBytes)
    {
    }

    long connectTimeoutMs = 15000;
    long stallTimeoutMs = 30000;  // no byte received for this long ends the transfer
    long totalTimeoutMs = 60000;
    size_t maxBodyBytes = kDefaultHttpBodyLimit;
    long maxRedirects = 5;
};

// The HTTP proxy of the options, used when bUse.
struct HTTP_PROXY {
    bool bUse = false;
    std::string address;
    std::string port;
    std::string login;
    std::string password;
};

// The stop request of one fetch: set by another thread, it wakes the
// transfer at once, also while the server is silent.
class CHttpFetchCancel {
public:
    void Cancel();
    bool IsCancelled() const { return m_bCancelled.load(); }

private:
    friend class CHttpFetchWakeup;
    std::atomic<bool> m_bCancelled{false};
    std::mutex m_mutex;  // guards m_pMulti
    void* m_pMulti = nullptr;  // the running transfer's multi handle, while there is one
};

// How a fetch ended.
enum class HTTP_FETCH_END {
    Transferred,  // libcurl ended the transfer: nCode and nHttpStatus say how
    NotStarted,  // the network library could not start
    Cancelled,  // the stop request came first
    Stalled,  // nothing came for limits.stallTimeoutMs
    LibraryFailed,  // libcurl's transfer loop failed
};

struct HTTP_FETCH_RESULT {
    HTTP_FETCH_END end = HTTP_FETCH_END::Transferred;
    int nCode = 0;  // libcurl's result code (CURLE_ABORTED_BY_CALLBACK after a stop)
    long nHttpStatus = 0;  // of the last response
    bool bOverLimit = false;  // ended because the body would pass limits.maxBodyBytes
    std::string error;  // libcurl's words for a failed nCode; empty when it did not fail
    std::string contentType;  // as the server gave it
    // The transfer ended well with a 2xx answer.
    bool Succeeded() const { return nCode == 0 && nHttpStatus >= 200 && nHttpStatus < 300; }
};

// Fetches url (http or https only, also after a redirect) into pBody, reset
// first and limited to limits.maxBodyBytes. Returns once the transfer has
// ended, failed, run out of time or was cancelled.
HTTP_FETCH_RESULT FetchHttp(const std::string& url, const HTTP_PROXY& proxy, const HTTP_FETCH_LIMITS& limits,
                            CHttpFetchCancel* pCancel, HTTP_BODY* pBody);
