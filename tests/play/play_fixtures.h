// Fixtures of the playback tests: tone MP3s and WMA-in-ASF files made with
// ffmpeg, ASF files cut into their header and data packets, and measures of the
// sound heard.
#pragma once

#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/wav_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

using Bytes = std::vector<unsigned char>;

Bytes readBytes(const std::string& path);

// A sine tone as raw MPEG frames (no tags). Empty on failure.
Bytes makeToneMp3(const TempDir& dir, const std::string& name, double seconds, int sampleRate, int channels,
                  double frequencyHz = 1000, int bitrateKbps = 128);

// The MP3 decoded by the input module alone from memory chunks of the
// given size, as interleaved 16-bit PCM.
std::vector<int16_t> decodeMp3Reference(const Bytes& mp3, size_t chunkSize);

// An ASF file of a sine tone in WMA (codec "wmav1" or "wmav2"); "" on failure.
std::string makeWmaAsf(const TempDir& dir, const std::string& name, const std::string& codec, int sampleRate,
                       int channels, double seconds, double frequencyHz = 1000,
                       const std::vector<std::string>& extra = {});

// An ASF file cut the way a packet reader hands it on.
struct AsfFile {
    Bytes header;  // the header object
    std::vector<Bytes> packets;  // the data object's packets
};
AsfFile splitAsf(const Bytes& file);

// What ffmpeg decodes a file to, as interleaved 16-bit PCM.
std::vector<int16_t> decodeWithFfmpegS16(const std::string& path);

// Frequency of channel 0 of interleaved samples by its rising crossings.
double zeroCrossingHz(const std::vector<int16_t>& interleaved, int channels, int sampleRate);

// The smallest RMS difference between `actual` and `expected` over shifts
// of up to maxShift frames, with the overlap it was measured on.
struct Alignment {
    double rms = 1e9;
    long shiftFrames = 0;
    size_t overlapSamples = 0;
};
Alignment bestAlignment(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected, int channels,
                        long maxShiftFrames);

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace orvane::test
