#include "views/radio/playlist_fetch.h"

#include "views/radio/station_file.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// The longest the transfer loop waits for the socket before it looks at the
// stop request again; a stop wakes it sooner.
constexpr int kPollMs = 1000;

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

bool isAddressChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".:/\\_%?&@~!#$^-=", c) != nullptr;
}

// The address that begins at "at" when a ':' stands one of the two offsets
// further on; npos when it does not.
size_t schemeStart(const std::string& text, const char* scheme, size_t firstColon)
{
    const size_t at = text.find(scheme);
    if (at == std::string::npos)
        return std::string::npos;
    for (size_t offset : {firstColon, firstColon + 1})
        if (at + offset < text.size() && text[at + offset] == ':')
            return at;
    return std::string::npos;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

bool startsWithNoCase(const std::string& text, size_t at, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() - at >= length && strncasecmp(text.c_str() + at, prefix, length) == 0;
}

// The value of a PLS "FileN=" line; the line itself for any other.
std::string entryOfLine(const std::string& line)
{
    if (!startsWithNoCase(line, 0, "file"))
        return line;
    size_t at = 4;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
        ++at;
    if (at == 4 || at >= line.size() || line[at] != '=')
        return line;
    return trimmed(line.substr(at + 1));
}

}  // namespace

// Keeps the transfer's multi handle known to the stop request while the
// transfer runs, so a stop wakes its wait at once.
class CFetchWakeup {
public:
    CFetchWakeup(CPlaylistFetchCancel* pCancel, CURLM* pMulti) : m_pCancel(pCancel)
    {
        if (!m_pCancel)
            return;
        std::lock_guard lock(m_pCancel->m_mutex);
        m_pCancel->m_pMulti = pMulti;
    }
    ~CFetchWakeup()
    {
        if (!m_pCancel)
            return;
        std::lock_guard lock(m_pCancel->m_mutex);
        m_pCancel->m_pMulti = nullptr;
    }
    CFetchWakeup(const CFetchWakeup&) = delete;
    CFetchWakeup& operator=(const CFetchWakeup&) = delete;

private:
    CPlaylistFetchCancel* m_pCancel;
};

void CPlaylistFetchCancel::Cancel()
{
    m_bCancelled.store(true);
    std::lock_guard lock(m_mutex);
    if (m_pMulti)
        curl_multi_wakeup(static_cast<CURLM*>(m_pMulti));
}

PLAYLIST_FETCH_RESULT FetchPlaylist(const std::string& url, const PLAYLIST_FETCH_PROXY& proxy,
                                    const PLAYLIST_FETCH_LIMITS& limits, CPlaylistFetchCancel* pCancel,
                                    HTTP_BODY* pBody)
{
    initCurlOnce();
    pBody->Reset();
    pBody->Limit = limits.maxBodyBytes;
    PLAYLIST_FETCH_RESULT result;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        result.reason = "The network library could not start.";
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
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.stallTimeoutS);
    std::string proxyAddress;
    if (proxy.bUse) {
        proxyAddress = proxy.address + ":" + proxy.port;
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(handle, CURLOPT_PROXY, proxyAddress.c_str());
        // Given apart, so a colon in either survives.
        if (!proxy.login.empty()) {
            curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy.login.c_str());
            curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
    } else {
        // Not the environment's proxy either: the options say none.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    }

    curl_multi_add_handle(multi.get(), handle);
    CURLcode code = CURLE_OK;
    {
        CFetchWakeup wakeup(pCancel, multi.get());
        bool finished = false;
        while (!finished) {
            if (pCancel && pCancel->IsCancelled()) {
                result.bCancelled = true;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                code = CURLE_RECV_ERROR;
                break;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    code = message->data.result;
                    finished = true;
                }
            }
            if (finished || running == 0)
                break;
            curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
        }
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const char* contentType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        result.contentType = contentType;
    curl_multi_remove_handle(multi.get(), handle);

    if (result.bCancelled)
        result.reason = "Stopped.";
    else if (code == CURLE_WRITE_ERROR && pBody->bOverLimit)
        result.reason =
            "The address sends more than " + std::to_string(limits.maxBodyBytes / 1024) + " KB: it is not a playlist.";
    else if (code == CURLE_OPERATION_TIMEDOUT)
        result.reason = "The server did not answer in time.";
    else if (code != CURLE_OK)
        result.reason = errorText[0] ? errorText : curl_easy_strerror(code);
    else if (status < 200 || status >= 300)
        result.reason = "The server answered HTTP " + std::to_string(status) + ".";
    else
        result.bSucceeded = true;
    return result;
}

std::string FindStreamUrl(const std::string& text)
{
    // Only the first "mms" and the first "http" are looked at.
    size_t at = schemeStart(text, "mms", 3);
    if (at == std::string::npos)
        at = schemeStart(text, "http", 4);
    if (at == std::string::npos)
        return {};
    size_t end = at;
    while (end < text.size() && isAddressChar(text[end]))
        ++end;
    return text.substr(at, end - at);
}

bool IsHtmlPage(const std::string& text, const std::string& contentType)
{
    if (startsWithNoCase(contentType, 0, "text/html") || startsWithNoCase(contentType, 0, "application/xhtml"))
        return true;
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return startsWithNoCase(text, at, "<!doctype html") || startsWithNoCase(text, at, "<html");
}

bool NamesLocalFiles(const std::string& text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(begin, end - begin));
        begin = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == '[')
            continue;
        if (IsLocalFileEntry(entryOfLine(line)))
            return true;
    }
    // ASX and RAM entries: a file: address anywhere.
    for (size_t at = 0; at + 5 <= text.size(); ++at)
        if (startsWithNoCase(text, at, "file:"))
            return true;
    return false;
}
