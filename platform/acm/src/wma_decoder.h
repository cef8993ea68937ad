// Decodes WMA blocks (version 1 or 2) with libavcodec and turns the decoded
// planes into interleaved 8- or 16-bit PCM with libswresample. Used by one
// conversion stream at a time.
#pragma once

#include "audio/mmreg.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace oacm {

class WmaDecoder {
public:
    // extra: the source format's cbSize extra bytes. Null when libavcodec
    // does not accept the format.
    static std::unique_ptr<WmaDecoder> open(const WAVEFORMATEX& source, const uint8_t* extra,
                                            const WAVEFORMATEX& destination);
    ~WmaDecoder();
    WmaDecoder(const WmaDecoder&) = delete;
    WmaDecoder& operator=(const WmaDecoder&) = delete;

    // Decodes one block and appends its PCM to out; false when the block
    // does not decode.
    bool decode(const uint8_t* block, size_t bytes, std::vector<uint8_t>& out);
    // Appends what the decoder still holds (the last frame) at the end of a
    // stream, and readies it for a new one.
    void finish(std::vector<uint8_t>& out);
    // Forgets what earlier blocks left in the decoder.
    void restart();

private:
    WmaDecoder(int channels, int sampleRate, int outputBits)
        : channels_(channels), sampleRate_(sampleRate), outputBits_(outputBits)
    {
    }
    bool appendFrame(std::vector<uint8_t>& out);
    bool receiveFrames(std::vector<uint8_t>& out);

    const int channels_;
    const int sampleRate_;
    const int outputBits_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* converter_ = nullptr;  // made for the first frame's layout
    std::vector<uint8_t> padded_;
};

}  // namespace oacm
