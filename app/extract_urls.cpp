#include "app/extract_urls.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool endsUrl(char c) { return static_cast<signed char>(c) <= ' ' || std::strchr("\n\r,><|;\"", c) != nullptr; }

bool startsWithIgnoringCase(const std::string& text, size_t at, const std::string& prefix)
{
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

BOOL ExtractUrls(const std::string& path, const std::string& prefix, std::vector<std::string>& urls)
{
    if (path.empty() || prefix.empty())
        return FALSE;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return FALSE;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || text.empty() || text.find('\0') != std::string::npos)
        return FALSE;

    bool collecting = true;
    bool atTokenStart = true;
    std::string token;
    const size_t length = text.size();
    for (size_t i = 0; i < length; ++i) {
        // Near the end no address fits any more: the flag keeps its value.
        if (atTokenStart && length - i > prefix.size() + 2)
            collecting = startsWithIgnoringCase(text, i, prefix);
        if (!collecting)
            continue;
        const char c = text[i];
        const bool last = i + 1 == length;
        if (!endsUrl(c) && !last) {
            token += c;
            atTokenStart = false;
            continue;
        }
        if (last && !endsUrl(c))
            token += c;
        if (token.find(':', prefix.size() - 1) != std::string::npos)
            urls.push_back(token);
        collecting = false;
        atTokenStart = true;
        token.clear();
    }
    return TRUE;
}
