// The download of an .asx playlist for the Windows Media ripper: libcurl on a
// thread of its own, then the address the playlist refers to ("ref
// href=" ...) is posted to the ripper's window as a heap copy (or null when
// there is none). The download is bounded in size and time, speaks only
// HTTP and HTTPS, and is aborted and joined when the fetch goes.
#pragma once

#include "win32/types.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class AsxFetch {
public:
    // The largest playlist read.
    static constexpr size_t kMaxBodyBytes = 256 * 1024;
    // A server that sends nothing for this long is given up.
    static constexpr long kTimeoutSeconds = 30;

    // What became of a download: wParam of the result message.
    enum Outcome : WPARAM { kFound = 0, kNoReference = 1, kNotDownloaded = 2, kTooLarge = 3 };

    // proxy: "host:port" or empty; proxyLogin: "user:password" or empty.
    // The result goes to window as message, wParam its Outcome, lParam a
    // std::string* the window frees (0 when the playlist gave no address).
    AsxFetch(std::string url, std::string proxy, std::string proxyLogin, HWND window, UINT message);
    ~AsxFetch();  // aborts the download and waits for the thread
    AsxFetch(const AsxFetch&) = delete;
    AsxFetch& operator=(const AsxFetch&) = delete;

    // The address of the first reference, written "ref href=", "ref href = ",
    // "REF HREF=" or "REF HREF = " before a double quote (tried in that
    // order, exact case), up to the next double quote; XML's character
    // references in it are resolved. Empty when there is none.
    static std::string FindReference(std::string_view body);

private:
    void Run(const std::string& url, const std::string& proxy, const std::string& proxyLogin, HWND window,
             UINT message);

    std::shared_ptr<std::atomic<bool>> m_abort = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
};
