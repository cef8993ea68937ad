/*
 * Parses a WAV file from memory by walking its chunks until the data chunk, with the little-endian
 * fields put together byte by byte. readWav resets the result first, so after a failure it holds
 * only what was read before the walk stopped.
 */
#include "support/wav_file.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <cstring>

namespace orvane::test {

namespace {

uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    // Goes from the highest byte, at + 3, down to at: the bytes 10 00 00 00 give 16.
    for (size_t i = 4; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

uint16_t le16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace

std::vector<int16_t> WavFile::samples() const
{
    // An odd last byte, as a file still being written may have, is dropped.
    std::vector<int16_t> values(data.size() / 2);
    std::memcpy(values.data(), data.data(), values.size() * 2);
    return values;
}

bool readWav(const std::string& path, WavFile* wav)
{
    *wav = WavFile();
    const std::string bytes = readFile(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    wav->riffSize = le32(bytes, 4);
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = le32(bytes, at + 4);
        const size_t body = at + 8;
        const size_t available = std::min<size_t>(size, bytes.size() - body);
        if (bytes.compare(at, 4, "fmt ") == 0 && available >= 16) {
            wav->channels = le16(bytes, body + 2);
            wav->sampleRate = static_cast<int>(le32(bytes, body + 4));
            wav->bits = le16(bytes, body + 14);
            haveFormat = true;
        } else if (bytes.compare(at, 4, "data") == 0) {
            wav->dataOffset = body;
            wav->dataSize = size;
            wav->data = bytes.substr(body, available);
            // The walk ends here, so a format chunk must come before the data.
            return haveFormat;
        }
        // Chunks start at even offsets: a body at 20 with size 5 is followed by a pad byte, and
        // the next chunk begins at 26.
        at = body + size + (size & 1);
    }
    return false;
}

}  // namespace orvane::test
