// Fixture helpers of the decoding tests: test signals made with ffmpeg and
// decoding through the MPEG input module into 16-bit PCM.
#pragma once

#include "support/temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

struct Pcm {
    std::vector<int16_t> samples;  // interleaved
    int channels = 0;
    int sampleRate = 0;
    int frames = 0;
};

// A lavfi source of music-like test audio: two tones per channel and noise
// bursts that make the encoder switch to short blocks.
std::string testSignal(double seconds);

// Encodes the test signal with ffmpeg; returns the file path or "" on failure.
std::string makeFixture(const TempDir& dir, const std::string& name, int sampleRate, int channels,
                        const std::string& codec, const std::string& bitrate, double seconds = 3.0,
                        const std::vector<std::string>& extra = {});

// Where the frames of a stream made of frames only begin, found by walking
// its headers from the first byte.
std::vector<size_t> frameStarts(const unsigned char* data, size_t size);
// Frame data that reads as a frame header of its own: a sync word whose
// fields are all allowed and whose frame would fit in the stream.
std::vector<size_t> falseHeaders(const unsigned char* data, size_t size, const std::vector<size_t>& starts);

// Decodes a file through OpenFile and DecodeFileSamples.
Pcm decodeFile(const std::string& path);
// Decodes bytes through OpenMemory and memory chunks of the given size.
Pcm decodeMemory(const std::string& bytes, size_t chunkSize);

}  // namespace orvane::test
