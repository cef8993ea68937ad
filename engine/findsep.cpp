#include "engine/findsep.h"

#include "engine/mpeg_frame.h"
#include "engine/mpglib.h"
#include "engine/rip_errors.h"
#include "engine/util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::engine {

namespace {

// Good frames in a row that mark a frame boundary.
constexpr int kFramesInRun = 3;
// One decoded frame: 1152 samples of two channels.
constexpr size_t kMaxFramePcmBytes = 1152 * 2 * sizeof(int16_t);
// Decoder errors in a row after which the rest of the window is given up.
constexpr int kMaxErrorsInRow = 16;
// The shortest frame the search accepts; bounds the number of decode calls.
constexpr size_t kMinFrameBytes = 21;

}  // namespace

int decode_buffer(const unsigned char* data, size_t size, std::vector<int16_t>& samples)
{
    samples.clear();
    const size_t capacity = kPcmBytesPerInputByte * size;
    Mp3Decoder* decoder = InitMP3();
    if (decoder == nullptr) {
        return CANT_INIT_MPGLIB;
    }
    std::vector<unsigned char> pcm;
    unsigned char frame[kMaxFramePcmBytes];
    size_t done = 0;
    int status = 0;
    int errorsInRow = 0;
    // Every call either consumes a frame or ends the loop, so this bound is
    // never reached by a sound stream; it only stops a decoder that spins.
    const size_t maxCalls = size / kMinFrameBytes + 16;
    int result = decodeMP3(decoder, data, size, frame, sizeof frame, &done);
    for (size_t calls = 1;; ++calls) {
        if (result == MP3_ERR) {
            util_trace("     ERROR: <findsept::decode_buffer> Got MP3_ERR!!\n");
            if (++errorsInRow > kMaxErrorsInRow) {
                break;
            }
        } else {
            errorsInRow = 0;
        }
        if (result == MP3_OK) {
            if (pcm.size() + done > capacity || done > sizeof frame) {
                status = PCM_BUFFER_TO_SMALL;
                break;
            }
            pcm.insert(pcm.end(), frame, frame + done);
        }
        if (result == MP3_NEED_MORE || calls >= maxCalls) {
            break;
        }
        result = decodeMP3(decoder, nullptr, 0, frame, sizeof frame, &done);
    }
    ExitMP3(decoder);
    if (status != 0) {
        return status;
    }
    if (pcm.size() < sizeof(int16_t)) {
        return CANT_DECODE_MP3;
    }
    samples.resize(pcm.size() / sizeof(int16_t));
    memcpy(samples.data(), pcm.data(), samples.size() * sizeof(int16_t));
    return 0;
}

size_t findsep_mix_mono(int16_t* samples, size_t count)
{
    const size_t result = count / 2;
    for (size_t i = 0; i < result; ++i) {
        const int sum = samples[2 * i] + samples[2 * i + 1];
        samples[i] = static_cast<int16_t>(sum / 2);
    }
    return result;
}

size_t findsep_quietest(const int16_t* samples, size_t count, int blocks)
{
    const size_t blockSize = count / static_cast<size_t>(blocks);
    if (blockSize == 0) {
        return 0;
    }
    const size_t blockCount = count / blockSize;
    double lowest = 0;
    size_t searchStart = 0;
    for (size_t i = 0; i < blockCount; ++i) {
        double sum = 0;
        for (size_t j = i * blockSize; j < i * blockSize + blockSize; ++j) {
            sum += static_cast<double>(samples[j]) * samples[j];
        }
        const double rms = std::sqrt(sum / static_cast<double>(blockSize));
        if (i == 0 || rms < lowest) {
            lowest = rms;
            searchStart = (i + 1) * blockSize - blockSize / 2;
        }
    }
    const size_t end = std::min(count, searchStart + blockSize);
    size_t best = searchStart;
    for (size_t j = searchStart; j < end; ++j) {
        if (samples[j] < samples[best]) {
            best = j;
        }
    }
    return best;
}

int findsep_silence(const unsigned char* data, size_t size, size_t* offset)
{
    *offset = 0;
    size_t first = 0;
    if (mpeg_find_frames(data, size, kFramesInRun, &first) != 0) {
        return CANT_DECODE_MP3;
    }
    util_trace("     INFO: <findsept::findsep_silence> start decode\n");
    std::vector<int16_t> samples;
    const int status = decode_buffer(data + first, size - first, samples);
    if (status != 0) {
        *offset = first;
        return status;
    }
    util_trace("     INFO: <findsept::findsep_silence> end decode\n");
    const size_t mono = findsep_mix_mono(samples.data(), samples.size());
    if (mono < static_cast<size_t>(kSilenceSearchBlocks)) {
        // Too short to divide into search blocks.
        return CANT_FIND_TRACK_SEPARATION;
    }
    const size_t quietest = findsep_quietest(samples.data(), mono, kSilenceSearchBlocks);
    const float ratio = static_cast<float>(size) / static_cast<float>(mono);
    const size_t split = std::min(size, static_cast<size_t>(static_cast<float>(quietest) * ratio));
    size_t next = 0;
    if (mpeg_find_frames(data + split, size - split, kFramesInRun, &next) != 0) {
        next = 0;
    }
    *offset = std::min(size, split + next);
    return 0;
}

}  // namespace orvane::engine
