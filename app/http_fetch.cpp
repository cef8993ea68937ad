/*
 * Runs one libcurl transfer to its end on the calling thread, through a multi handle so that the
 * loop can look for a stop request and for silence between steps. Each turn checks the stop, lets
 * libcurl work, collects the result, compares byte counts for the stall clock and then waits.
 * CHttpFetchWakeup lends the multi handle to CHttpFetchCancel for the loop's duration only, under
 * the mutex Cancel also takes, so a wakeup cannot reach a destroyed handle. However the loop
 * ended, status, content type and error text are gathered afterwards.
 */
#include "app/http_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace {

// How often the transfer loop looks at the stop request and the stall clock
// when nothing else wakes it; a stop wakes it sooner.
constexpr int kPollMs = 100;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

void initCurlOnce()
{
    // A static local is initialised once even when several workers fetch at the same time.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

void setProxy(CURL* handle, const HTTP_PROXY& proxy, std::string* proxyAddress)
{
    if (!proxy.bUse) {
        // Not the environment's proxy either: the options say none.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        return;
    }
    *proxyAddress = proxy.address + ":" + proxy.port;
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(handle, CURLOPT_PROXY, proxyAddress->c_str());
    // Given apart, so a colon in either survives; no login sends no credentials.
    if (!proxy.login.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy.login.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    }
}

}  // namespace

// Keeps the transfer's multi handle known to the stop request while the
// transfer runs, so a stop wakes its wait at once.
class CHttpFetchWakeup {
public:
    CHttpFetchWakeup(CHttpFetchCancel* pCancel, CURLM* pMulti) : m_pCancel(pCancel)
    {
        if (!m_pCancel)
            return;
        std::lock_guard lock(m_pCancel->m_mutex);
        m_pCancel->m_pMulti = pMulti;
    }
    ~CHttpFetchWakeup()
    {
        if (!m_pCancel)
            return;
        std::lock_guard lock(m_pCancel->m_mutex);
        m_pCancel->m_pMulti = nullptr;
    }
    CHttpFetchWakeup(const CHttpFetchWakeup&) = delete;
    CHttpFetchWakeup& operator=(const CHttpFetchWakeup&) = delete;

private:
    CHttpFetchCancel* m_pCancel;
};

void CHttpFetchCancel::Cancel()
{
    // The flag is set before the handle is looked up: a fetch that has not registered yet finds it
    // at its first check, and one that has is woken from its wait.
    m_bCancelled.store(true);
    std::lock_guard lock(m_mutex);
    if (m_pMulti)
        curl_multi_wakeup(static_cast<CURLM*>(m_pMulti));
}

HTTP_FETCH_RESULT FetchHttp(const std::string& url, const HTTP_PROXY& proxy, const HTTP_FETCH_LIMITS& limits,
                            CHttpFetchCancel* pCancel, HTTP_BODY* pBody)
{
    initCurlOnce();
    pBody->Reset();
    pBody->Limit = limits.maxBodyBytes;
    HTTP_FETCH_RESULT result;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.end = HTTP_FETCH_END::NotStarted;
        result.nCode = CURLE_FAILED_INIT;
        result.error = curl_easy_strerror(CURLE_FAILED_INIT);
        return result;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpBodyWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, pBody);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its timeouts, which do not suit a worker thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The protocol list above covers the first address only; redirects have their own.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    std::string proxyAddress;
    setProxy(handle, proxy, &proxyAddress);

    curl_multi_add_handle(multi.get(), handle);
    {
        CHttpFetchWakeup wakeup(pCancel, multi.get());
        using Clock = std::chrono::steady_clock;
        Clock::time_point lastActivity = Clock::now();
        // No real count is -1, so the first comparison starts the stall clock afresh.
        curl_off_t lastBytes = -1;
        bool finished = false;
        while (!finished) {
            if (pCancel && pCancel->IsCancelled()) {
                result.end = HTTP_FETCH_END::Cancelled;
                result.nCode = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result.end = HTTP_FETCH_END::LibraryFailed;
                result.nCode = CURLE_RECV_ERROR;
                break;
            }
            int queued = 0;
            // The result is read before the loop may end on running == 0, so nCode is set by then.
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result.nCode = message->data.result;
                    finished = true;
                }
            }
            if (finished || running == 0)
                break;
            // Header bytes count too: a server that answers slowly is not silent.
            curl_off_t received = 0;
            long headerBytes = 0;
            curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
            curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes);
            // Any change counts as activity: 300 header bytes followed by 1000 body bytes moves
            // the sum from 300 to 1300 and restarts the clock.
            if (received + headerBytes != lastBytes) {
                lastBytes = received + headerBytes;
                lastActivity = Clock::now();
            } else if (Clock::now() - lastActivity > std::chrono::milliseconds(limits.stallTimeoutMs)) {
                result.end = HTTP_FETCH_END::Stalled;
                result.nCode = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            // Returns early on socket activity or on Cancel's wakeup, otherwise after kPollMs, so
            // the checks above run regularly even while the server is silent.
            curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
        }
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.nHttpStatus);
    const char* contentType = nullptr;
    // The text belongs to the easy handle, so it is copied while the handle lives.
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        result.contentType = contentType;
    curl_multi_remove_handle(multi.get(), handle);

    // A write error alone does not prove the limit was the cause; the body's own flag must agree.
    result.bOverLimit = result.nCode == CURLE_WRITE_ERROR && pBody->bOverLimit;
    // After a stop or a stall libcurl itself may have reported nothing, and the general text for
    // the code stands in.
    if (result.nCode != CURLE_OK)
        result.error = errorText[0] ? errorText : curl_easy_strerror(static_cast<CURLcode>(result.nCode));
    return result;
}
