#include "app/log_text.h"

#include "app/station_address.h"

#include <cstdint>
#include <cstdio>

namespace {

// Codes from here on are system or media-runtime codes (HRESULTs and the
// like), whose number is worth reading; below it, the engine's and the
// decoder's own, each with its text.
constexpr long kLargestOwnCode = 0xFFFF;

std::string Hex(long code)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
    return text;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string FormatErrorText(const std::string& text, long nCode)
{
    const std::string words = Trimmed(text);
    const bool systemCode = nCode > kLargestOwnCode || nCode < -kLargestOwnCode;
    if (words.empty())
        return "Error " + (systemCode ? Hex(nCode) : std::to_string(nCode));
    return systemCode ? words + " (" + Hex(nCode) + ")" : words;
}

std::string NotAddedText(const std::string& url)
{
    if (!CheckStationAddress(url).IsValid())
        return {};
    return "Not added: the station list has " + url + " already";
}

std::string CountText(long long nCount, const char* one, const char* many)
{
    return std::to_string(nCount) + " " + (nCount == 1 ? one : many);
}
