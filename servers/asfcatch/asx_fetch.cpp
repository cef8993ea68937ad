/*
 * Downloads a playlist over HTTP or HTTPS on its own thread and posts the address found in it to a
 * window. The constructor starts Run, which gathers the body through CollectBody, searches it with
 * FindReference and posts an Outcome, with the address as a heap string when there is one. The
 * destructor raises the shared abort flag, which CheckAbort passes on to libcurl, and joins the
 * thread.
 */
#include "servers/asfcatch/asx_fetch.h"

#include "win32/debug.h"
#include "win32/message.h"

#include <curl/curl.h>

#include <mutex>

namespace {

struct Download {
    std::string body;
    const std::atomic<bool>* abort;
    bool tooLarge = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    const size_t bytes = size * count;
    // Tested before appending, so the body stays within the limit. Returning fewer bytes than
    // offered makes libcurl fail the transfer, and tooLarge tells this apart from other failures.
    if (download->body.size() + bytes > AsxFetch::kMaxBodyBytes) {
        download->tooLarge = true;
        return 0;  // ends the transfer
    }
    download->body.append(data, bytes);
    return bytes;
}

int CheckAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Download*>(user)->abort->load() ? 1 : 0;
}

// One pass from left to right, so nothing is resolved twice: "&amp;lt;" becomes "&lt;", not "<".
std::string ResolveEntities(std::string text)
{
    static const struct {
        const char* entity;
        char character;
    } kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (const auto& entity : kEntities) {
            const size_t length = std::char_traits<char>::length(entity.entity);
            if (text.compare(i, length, entity.entity) == 0) {
                out.push_back(entity.character);
                i += length - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out.push_back(text[i]);
    }
    return out;
}

}  // namespace

AsxFetch::AsxFetch(std::string url, std::string proxy, std::string proxyLogin, HWND window, UINT message)
{
    // libcurl's process-wide set-up, once, before any transfer thread.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // std::thread keeps its own copies of the strings, so Run's references outlast the
    // constructor.
    m_thread =
        std::thread(&AsxFetch::Run, this, std::move(url), std::move(proxy), std::move(proxyLogin), window, message);
}

AsxFetch::~AsxFetch()
{
    *m_abort = true;
    // The flag comes first, or the join could last as long as the download.
    if (m_thread.joinable())
        m_thread.join();
}

std::string AsxFetch::FindReference(std::string_view body)
{
    static constexpr const char* kPatterns[] = {"ref href=\"", "ref href = \"", "REF HREF=\"", "REF HREF = \""};
    // Earlier patterns win over earlier positions: an upper-case reference is used only when no
    // lower-case one is found.
    for (const char* pattern : kPatterns) {
        const size_t at = body.find(pattern);
        if (at == std::string_view::npos)
            continue;
        const std::string_view rest = body.substr(at + std::char_traits<char>::length(pattern));
        // Without a closing quote find gives npos and the rest of the body is taken.
        return ResolveEntities(std::string(rest.substr(0, rest.find('"'))));
    }
    return {};
}

void AsxFetch::Run(const std::string& url, const std::string& proxy, const std::string& proxyLogin, HWND window,
                   UINT message)
{
    Download download;
    download.abort = m_abort.get();
    CURLcode result = CURLE_FAILED_INIT;
    if (CURL* curl = curl_easy_init()) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckAbort);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &download);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
        // Less than 1 byte a second for kTimeoutSeconds ends the transfer; a slow one that keeps
        // moving has no overall time limit.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
        if (!proxy.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
            if (!proxyLogin.empty())
                curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyLogin.c_str());
        }
        result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    if (*m_abort)
        return;
    std::string* reference = nullptr;
    Outcome outcome = kNoReference;
    if (result == CURLE_OK && !download.body.empty()) {
        std::string found = FindReference(download.body);
        if (!found.empty()) {
            reference = new std::string(std::move(found));
            outcome = kFound;
        }
    } else {
        OutputDebugString(download.tooLarge ? "AsxFetch: the playlist is too large"
                                            : (std::string("AsxFetch: ") + curl_easy_strerror(result)).c_str());
        // CURLE_OK gets here only with an empty body, which counts as no reference.
        outcome = download.tooLarge ? kTooLarge : result == CURLE_OK ? kNoReference : kNotDownloaded;
    }
    // Once posted, the string belongs to the receiver of the message; a failed post leaves it here
    // to be freed, and deleting null does nothing.
    if (!PostMessage(window, message, outcome, reinterpret_cast<LPARAM>(reference)))
        delete reference;
}
