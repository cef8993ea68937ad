#include "engine/mpglib.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvane::engine {

namespace {

// hip writes up to one frame per channel; give it room for the largest.
constexpr size_t kMaxFrameSamples = 1152 * 2;
// hip answers 0 both for "need more input" and for a frame that decoded to
// nothing (a frame whose bit reservoir lies before the window). Asking again
// tells the two apart: a real shortage stays at 0.
constexpr int kEmptyFrameRetries = 4;

void quietReport(const char*, va_list) {}

}  // namespace

struct Mp3Decoder {
    hip_t hip = nullptr;
    std::vector<short> left = std::vector<short>(kMaxFrameSamples);
    std::vector<short> right = std::vector<short>(kMaxFrameSamples);
    std::vector<short> interleaved = std::vector<short>(2 * kMaxFrameSamples);
};

Mp3Decoder* InitMP3()
{
    hip_t hip = hip_decode_init();
    if (hip == nullptr) {
        return nullptr;
    }
    hip_set_errorf(hip, quietReport);
    hip_set_debugf(hip, quietReport);
    hip_set_msgf(hip, quietReport);
    auto* decoder = new Mp3Decoder;
    decoder->hip = hip;
    return decoder;
}

void ExitMP3(Mp3Decoder* decoder)
{
    if (decoder == nullptr) {
        return;
    }
    hip_decode_exit(decoder->hip);
    delete decoder;
}

int decodeMP3(Mp3Decoder* decoder, const unsigned char* in, size_t inSize, unsigned char* out, size_t outSize,
              size_t* done)
{
    *done = 0;
    // hip takes a non-const pointer but only reads the input.
    auto* input = const_cast<unsigned char*>(inSize > 0 ? in : nullptr);
    mp3data_struct info{};
    int samples = 0;
    for (int attempt = 0; attempt < kEmptyFrameRetries; ++attempt) {
        samples = hip_decode1_headers(decoder->hip, input, input != nullptr ? inSize : 0, decoder->left.data(),
                                      decoder->right.data(), &info);
        input = nullptr;
        if (samples != 0) {
            break;
        }
    }
    if (samples < 0) {
        return MP3_ERR;
    }
    if (samples == 0) {
        return MP3_NEED_MORE;
    }
    const size_t channels = info.stereo == 2 ? 2 : 1;
    const size_t count = std::min(static_cast<size_t>(samples), kMaxFrameSamples);
    *done = count * channels * sizeof(short);
    // Interleaves into out as far as it reaches (whole sample frames).
    const size_t fits = std::min(count, outSize / sizeof(short) / channels);
    std::vector<short>& pcm = decoder->interleaved;
    if (channels == 2) {
        for (size_t i = 0; i < fits; ++i) {
            pcm[2 * i] = decoder->left[i];
            pcm[2 * i + 1] = decoder->right[i];
        }
        memcpy(out, pcm.data(), fits * 2 * sizeof(short));
    } else {
        memcpy(out, decoder->left.data(), fits * sizeof(short));
    }
    return MP3_OK;
}

}  // namespace orvane::engine
