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
// A level (RMS of 16-bit samples) at or below which a block counts as quiet
// whatever the rest of the window: about -54 dB of full scale.
constexpr double kQuietFloor = 64;

// RMS of each of `blocks` equal blocks of samples (the rest left out).
std::vector<double> blockLevels(const int16_t* samples, size_t count, int blocks)
{
    std::vector<double> levels;
    const size_t blockSize = count / static_cast<size_t>(blocks);
    if (blockSize == 0) {
        return levels;
    }
    const size_t blockCount = count / blockSize;
    levels.reserve(blockCount);
    for (size_t i = 0; i < blockCount; ++i) {
        double sum = 0;
        for (size_t j = i * blockSize; j < i * blockSize + blockSize; ++j) {
            sum += static_cast<double>(samples[j]) * samples[j];
        }
        levels.push_back(std::sqrt(sum / static_cast<double>(blockSize)));
    }
    return levels;
}

}  // namespace

int decode_frames(const unsigned char* data, size_t size, DecodedWindow& window)
{
    window.start = 0;
    window.samples.clear();
    window.offsets.clear();
    window.ends.clear();
    window.firstSample.clear();
    size_t at = 0;
    if (mpeg_find_frames(data, size, kFramesInRun, &at) != 0) {
        return CANT_DECODE_MP3;
    }
    window.start = at;
    MpegHeader first;
    if (mpeg_parse_header(data + at, &first) == 1 && mpeg_frame_length(first) > 0) {
        // Room for every frame the window can hold, so the samples never move.
        const size_t frames = (size - at) / static_cast<size_t>(mpeg_frame_length(first)) + 2;
        window.samples.reserve(frames * kMaxFramePcmBytes / sizeof(int16_t));
        window.offsets.reserve(frames);
        window.ends.reserve(frames);
        window.firstSample.reserve(frames);
    }
    Mp3Decoder* decoder = InitMP3();
    if (decoder == nullptr) {
        return CANT_INIT_MPGLIB;
    }
    const size_t capacity = kPcmBytesPerInputByte * size / sizeof(int16_t);
    unsigned char pcm[kMaxFramePcmBytes];
    int status = 0;
    int errorsInRow = 0;
    bool settled = false;  // a frame of sound came since the decoder (re)started
    // One frame per call, so that every sample is known by the frame it
    // came from.
    while (at + kMinFrameBytes <= size) {
        MpegHeader header;
        const bool good = mpeg_parse_header(data + at, &header) == 1 && mpeg_header_valid(header);
        const size_t length = good ? static_cast<size_t>(mpeg_frame_length(header)) : 0;
        if (length < kMinFrameBytes) {
            size_t next = 0;
            if (mpeg_find_frames(data + at + 1, size - at - 1, kFramesInRun, &next) != 0) {
                break;
            }
            at += 1 + next;
            settled = false;
            continue;
        }
        if (length > size - at) {
            break;  // cut off by the window's end
        }
        size_t done = 0;
        const int result = decodeMP3(decoder, data + at, length, pcm, sizeof pcm, &done);
        if (result == MP3_ERR) {
            util_trace("     ERROR: <findsept::decode_buffer> Got MP3_ERR!!\n");
            if (++errorsInRow > kMaxErrorsInRow) {
                break;
            }
        } else {
            errorsInRow = 0;
        }
        if (result == MP3_OK && done > 0) {
            const size_t count = done / sizeof(int16_t);
            if (done > sizeof pcm || window.samples.size() + count > capacity) {
                status = PCM_BUFFER_TO_SMALL;
                break;
            }
            if (settled) {
                window.offsets.push_back(at);
                window.ends.push_back(at + length);
                window.firstSample.push_back(window.samples.size());
                const auto* samples = reinterpret_cast<const int16_t*>(pcm);
                window.samples.insert(window.samples.end(), samples, samples + count);
            }
            settled = true;
        }
        at += length;
    }
    ExitMP3(decoder);
    if (status != 0) {
        return status;
    }
    return window.samples.empty() ? CANT_DECODE_MP3 : 0;
}

int decode_buffer(const unsigned char* data, size_t size, std::vector<int16_t>& samples)
{
    DecodedWindow window;
    const int status = decode_frames(data, size, window);
    samples = std::move(window.samples);
    return status;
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
    const std::vector<double> levels = blockLevels(samples, count, blocks);
    if (levels.empty()) {
        return 0;
    }
    const size_t blockSize = count / static_cast<size_t>(blocks);
    // The earliest of equally quiet blocks wins.
    const size_t quietest = static_cast<size_t>(std::min_element(levels.begin(), levels.end()) - levels.begin());
    const size_t searchStart = (quietest + 1) * blockSize - blockSize / 2;
    const size_t end = std::min(count, searchStart + blockSize);
    size_t best = searchStart;
    for (size_t j = searchStart; j < end; ++j) {
        if (samples[j] < samples[best]) {
            best = j;
        }
    }
    return best;
}

size_t findsep_leading_quiet(const int16_t* samples, size_t count, int blocks)
{
    const std::vector<double> levels = blockLevels(samples, count, blocks);
    if (levels.empty()) {
        return 0;
    }
    const double quiet = 2 * *std::min_element(levels.begin(), levels.end()) + kQuietFloor;
    const auto loud = std::find_if(levels.begin(), levels.end(), [quiet](double level) { return level > quiet; });
    if (loud == levels.end()) {
        return count;
    }
    return static_cast<size_t>(loud - levels.begin()) * (count / static_cast<size_t>(blocks));
}

int findsep_silence(const unsigned char* data, size_t size, size_t* offset)
{
    DecodedWindow window;
    return findsep_silence(data, size, offset, window);
}

int findsep_silence(const unsigned char* data, size_t size, size_t* offset, DecodedWindow& window, bool afterCut)
{
    *offset = 0;
    util_trace("     INFO: <findsept::findsep_silence> start decode\n");
    const int status = decode_frames(data, size, window);
    if (status != 0) {
        *offset = window.start;
        return status;
    }
    util_trace("     INFO: <findsept::findsep_silence> end decode\n");
    const size_t mono = findsep_mix_mono(window.samples.data(), window.samples.size());
    if (mono < static_cast<size_t>(kSilenceSearchBlocks)) {
        // Too short to divide into search blocks.
        return CANT_FIND_TRACK_SEPARATION;
    }
    size_t from = 0;
    if (afterCut) {
        from = findsep_leading_quiet(window.samples.data(), mono, kSilenceSearchBlocks);
        if (mono - from < static_cast<size_t>(kSilenceSearchBlocks)) {
            return CANT_FIND_TRACK_SEPARATION;
        }
    }
    // Mono sample q stands for samples 2q and 2q + 1 of the decoded PCM:
    // the split is the end of the frame they came from.
    const size_t quietest =
        2 * (from + findsep_quietest(window.samples.data() + from, mono - from, kSilenceSearchBlocks));
    const auto frame = std::upper_bound(window.firstSample.begin(), window.firstSample.end(), quietest) - 1;
    *offset = window.ends[static_cast<size_t>(frame - window.firstSample.begin())];
    return 0;
}

}  // namespace orvane::engine
