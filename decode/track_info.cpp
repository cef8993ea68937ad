#include "decode/track_info.h"

#include <cstring>

namespace {

// Bytes first..last of the block with leading and trailing blanks removed;
// other bytes, zeros included, stay.
std::string trimmedField(const unsigned char* block, int first, int last)
{
    std::string text(reinterpret_cast<const char*>(block + first), static_cast<size_t>(last - first + 1));
    const char* blanks = " \t\r\n";
    const size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

}  // namespace

void TrackInfo::ParseId3v1(const unsigned char* block)
{
    std::memcpy(m_block, block, kBlockSize);
    m_fields.clear();
    m_fields[Title] = trimmedField(block, 3, 32);
    m_fields[Artist] = trimmedField(block, 33, 62);
    m_fields[Album] = trimmedField(block, 63, 92);
    m_fields[Year] = trimmedField(block, 93, 96);
    m_fields[Comment] = trimmedField(block, 97, 125);
    // ID3v1.1: a track number in byte 126 behind a zero byte 125; byte 125
    // counts as a signed value here.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    if (block[126] != 0 && static_cast<int>(block[126]) != static_cast<int>(static_cast<signed char>(block[125])))
        m_fields[TrackNumber] = std::to_string(static_cast<int>(block[126]));
    m_fields[Genre] = std::to_string(static_cast<int>(block[127]));
    m_filled = true;
}

std::string TrackInfo::Get(int field) const
{
    const auto it = m_fields.find(field);
    return it == m_fields.end() ? std::string() : it->second;
}
