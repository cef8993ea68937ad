// WAV files read back, as the wav: sound backend and ffmpeg write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

struct WavFile {
    int channels = 0;
    int sampleRate = 0;
    int bits = 0;
    uint32_t riffSize = 0;  // the RIFF chunk's size field
    size_t dataOffset = 0;  // where the data chunk's bytes begin
    uint32_t dataSize = 0;  // the data chunk's size field
    std::string data;  // the data chunk's bytes in the file, at most dataSize

    // data as interleaved 16-bit samples.
    std::vector<int16_t> samples() const;
};

// Walks the chunks of a RIFF WAVE file; false when it is none or lacks its
// fmt or data chunk. A file still being written reads up to its end.
bool readWav(const std::string& path, WavFile* wav);

}  // namespace orvane::test
