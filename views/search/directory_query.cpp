#include "views/search/directory_query.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// How often the transfer loop looks at the stop request and the stall clock
// when nothing else wakes it.
constexpr int kPollMs = 100;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

void initCurlOnce()
{
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

bool mustEscape(unsigned char c)
{
    switch (c) {
    case '%':
    case ';':
    case '/':
    case '?':
    case ':':
    case '@':
    case '&':
    case '=':
    case '+':
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
    case '!':
    case '*':
    case '\'':
    case '(':
    case ')':
    case ',': return true;
    default: return c < 0x20 || c == 0x7F;  // never raw in a request line
    }
}

std::string megabytes(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

std::string duration(long ms) { return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"; }

}  // namespace

// Keeps the transfer's multi handle known to the stop request while the
// transfer runs, so a stop wakes its wait at once.
class CTransferWaker {
public:
    CTransferWaker(CSearchCancel* pCancel, CURLM* pMulti) : m_pCancel(pCancel)
    {
        if (!m_pCancel)
            return;
        std::lock_guard lock(m_pCancel->m_mutex);
        m_pCancel->m_pMulti = pMulti;
    }
    ~CTransferWaker()
    {
        if (!m_pCancel)
            return;
        std::lock_guard lock(m_pCancel->m_mutex);
        m_pCancel->m_pMulti = nullptr;
    }
    CTransferWaker(const CTransferWaker&) = delete;
    CTransferWaker& operator=(const CTransferWaker&) = delete;

private:
    CSearchCancel* m_pCancel;
};

void CSearchCancel::Cancel()
{
    m_bCancelled.store(true);
    std::lock_guard lock(m_mutex);
    if (m_pMulti)
        curl_multi_wakeup(static_cast<CURLM*>(m_pMulti));
}

std::string EscapeQuery(const std::string& value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (!mustEscape(byte)) {
            escaped += c;
            continue;
        }
        escaped += '%';
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0x0F];
    }
    return escaped;
}

std::string BuildQueryUrl(const std::string& host, int nMode, const std::string& escapedQuery, int nMaxBitrate,
                          int nStartIndex)
{
    const char* key = nMode == 1 ? "sgenre" : "s";
    return "http://" + host + "/directory/?" + key + "=" + escapedQuery +
        "&numresult=" + std::to_string(kResultsPerPage) + "&maxbitrate=" + std::to_string(nMaxBitrate) +
        "&startat=" + std::to_string(nStartIndex);
}

bool IsDirectoryHost(const std::string& host)
{
    if (host.empty())
        return false;
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
        if (!allowed)
            return false;
    }
    return true;
}

DIRECTORY_RESULT QueryDirectory(const std::string& url, const DIRECTORY_PROXY& proxy, const DIRECTORY_LIMITS& limits,
                                CSearchCancel* pCancel, HTTP_BODY* pBody)
{
    initCurlOnce();
    pBody->Reset();
    pBody->Limit = limits.maxBodyBytes;
    DIRECTORY_RESULT result;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.nCode = CURLE_FAILED_INIT;
        result.reason = "The network library could not start";
        return result;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpBodyWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, pBody);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    std::string proxyAddress;
    if (proxy.bUse) {
        proxyAddress = proxy.address + ":" + proxy.port;
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(handle, CURLOPT_PROXY, proxyAddress.c_str());
        // Given apart, so a colon in either survives; no login sends no credentials.
        if (!proxy.login.empty()) {
            curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy.login.c_str());
            curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
    } else {
        // Not the environment's proxy either: the options say none.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    }

    curl_multi_add_handle(multi.get(), handle);
    CTransferWaker waker(pCancel, multi.get());
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastBytes = -1;
    bool finished = false;
    while (!finished) {
        if (pCancel && pCancel->IsCancelled()) {
            result.nCode = CURLE_ABORTED_BY_CALLBACK;
            result.reason = "Stopped";
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result.nCode = CURLE_RECV_ERROR;
            result.reason = "The network library failed";
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result.nCode = message->data.result;
                finished = true;
            }
        }
        if (finished || running == 0)
            break;
        curl_off_t received = 0;
        long headerBytes = 0;
        curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headerBytes);
        if (received + headerBytes != lastBytes) {
            lastBytes = received + headerBytes;
            lastActivity = Clock::now();
        } else if (Clock::now() - lastActivity > std::chrono::milliseconds(limits.stallTimeoutMs)) {
            result.nCode = CURLE_OPERATION_TIMEDOUT;
            result.reason = "The directory sent nothing for " + duration(limits.stallTimeoutMs);
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.nHttpStatus);
    curl_multi_remove_handle(multi.get(), handle);

    if (result.nCode == CURLE_WRITE_ERROR && pBody->bOverLimit)
        result.reason = "The page is larger than " + megabytes(limits.maxBodyBytes);
    else if (result.nCode != CURLE_OK && result.reason.empty())
        result.reason = errorText[0] ? errorText : curl_easy_strerror(static_cast<CURLcode>(result.nCode));
    else if (result.nCode == CURLE_OK && !result.Succeeded())
        result.reason = "The directory answered HTTP " + std::to_string(result.nHttpStatus);
    return result;
}
