#include "app/secret_text.h"

namespace {

bool isSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
        c == '.';
}

// Ends the authority part of an address.
bool endsAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '"'; }

}  // namespace

std::string WithoutUrlSecrets(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const size_t marker = text.find("://", position);
        if (marker == std::string::npos || marker == 0 || !isSchemeChar(text[marker - 1])) {
            const size_t next = marker == std::string::npos ? text.size() : marker + 3;
            result.append(text, position, next - position);
            position = next;
            continue;
        }
        const size_t authority = marker + 3;
        size_t end = authority;
        while (end < text.size() && !endsAuthority(text[end]))
            ++end;
        const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        result.append(text, position, authority - position);
        position = (at != std::string::npos && at >= authority && at < end) ? at + 1 : authority;
    }
    return result;
}

std::string CutUtf8(const std::string& text, size_t nChars)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte
        if (chars == nChars)
            return text.substr(0, i);
        ++chars;
    }
    return text;
}
