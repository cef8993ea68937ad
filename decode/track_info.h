// The ID3v1 block found at the end of an input, as the MPEG input module
// reads it when it opens the input.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class TrackInfo {
public:
    enum Field : int32_t { Title = 0, Artist = 1, Album = 2, Year = 3, Comment = 4, TrackNumber = 5, Genre = 6 };
    static constexpr int kBlockSize = 128;

    TrackInfo() = default;
    virtual ~TrackInfo() = default;

    void ParseId3v1(const unsigned char* block);
    bool IsFilled() const { return m_filled; }
    // Empty when the field is not set.
    std::string Get(int field) const;
    bool Has(int field) const { return m_fields.count(field) != 0; }
    const unsigned char* Block() const { return m_block; }

private:
    std::map<int32_t, std::string> m_fields;
    unsigned char m_block[kBlockSize] = {};
    bool m_filled = false;
};
