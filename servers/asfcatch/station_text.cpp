/*
 * Builds display and file-name texts from station data by plain string scanning, without shared
 * state.
 */
#include "servers/asfcatch/station_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string UrlForText(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return url;
    const size_t start = schemeEnd + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    // The search ends before the path or query, so an '@' there is no login. Taking the last '@'
    // hides a password that holds one itself: "user:a@b@host" becomes "user:***@host".
    const size_t at = url.rfind('@', end - 1);
    if (at == std::string::npos || at < start)
        return url;
    const size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string StripNameChars(const std::string& title)
{
    static constexpr const char* kForbidden = "\\/:*?\"<>|.&%@#!~;";
    std::string clean;
    for (char c : title) {
        // Where char is signed, bytes from 0x80 up would compare as negative. "A/B: Live!" gives
        // "AB Live"; the result can be empty.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && std::strchr(kForbidden, c) == nullptr)
            clean.push_back(c);
    }
    return clean;
}

std::string HrText(HRESULT hr)
{
    char text[32];
    std::snprintf(text, sizeof text, " (hr=0x%08x).", static_cast<unsigned>(hr));
    return text;
}
