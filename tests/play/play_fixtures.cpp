/*
 * Makes the media that the play tests feed in and measures the sound that comes out. Tones and WMA
 * streams are written by ffmpeg into a temporary directory, then read back whole or returned as a
 * path, and splitAsf cuts an ASF file into its header and packets. Separate decodes supply
 * expected samples, while zeroCrossingHz and bestAlignment judge sound that need not match sample
 * for sample. A fixture that could not be made comes back empty, so callers check for that before
 * use. ScopedEnvironment changes a variable of the whole process until its scope ends.
 */
#include "tests/play/play_fixtures.h"

#include "play/asf_packet.h"
#include "support/ffmpeg_tools.h"
#include "support/media_fixtures.h"
#include "tests/decode/decode_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace orvane::test {

namespace {

// The data object's head in front of its first packet.
constexpr size_t kDataObjectHead = 50;

// Built byte by byte, so it depends on neither the host's byte order nor alignment. The top byte
// is made unsigned first, because from 0x80 on its shifted value does not fit an int.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t le64(const unsigned char* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

std::string frequencyExpression(double frequencyHz)
{
    char text[96];
    std::snprintf(text, sizeof text, "0.5*sin(2*PI*%g*t)", frequencyHz);
    return text;
}

}  // namespace

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes makeToneMp3(const TempDir& dir, const std::string& name, double seconds, int sampleRate, int channels,
                  double frequencyHz, int bitrateKbps)
{
    const std::string path = dir.file(name);
    if (!makeMp3(path, frequencyExpression(frequencyHz), seconds, bitrateKbps, sampleRate, channels))
        return {};
    return readBytes(path);
}

std::vector<int16_t> decodeMp3Reference(const Bytes& mp3, size_t chunkSize)
{
    return decodeMemory(std::string(mp3.begin(), mp3.end()), chunkSize).samples;
}

std::string makeWmaAsf(const TempDir& dir, const std::string& name, const std::string& codec, int sampleRate,
                       int channels, double seconds, double frequencyHz, const std::vector<std::string>& extra)
{
    const std::string path = dir.file(name);
    char source[128];
    std::snprintf(source, sizeof source, "sine=f=%g:d=%g:r=%d", frequencyHz, seconds, sampleRate);
    std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-ac", std::to_string(channels), "-c:a", codec};
    // The extra options stand after the input and before the output path, so ffmpeg applies them
    // to the output.
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "asf", path});
    return runFfmpeg(args) ? path : std::string();
}

AsfFile splitAsf(const Bytes& file)
{
    AsfFile asf;
    if (file.size() < asf::kHeaderObjectHead)
        return asf;
    // The object's 64-bit size follows its 16-byte GUID and counts the whole header object, so it
    // is also the offset where the data object begins.
    const uint64_t headerSize = le64(file.data() + 16);
    if (headerSize > file.size())
        return asf;
    asf.header.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(headerSize));
    const uint32_t packetSize = asf::ReadHeader(asf.header.data(), asf.header.size()).packetSize;
    // A packet size of 0 would keep the loop below from ever moving on.
    if (packetSize == 0)
        return asf;
    // Takes whole packets only; a shorter rest at the end of the file is left out.
    for (size_t at = headerSize + kDataObjectHead; at + packetSize <= file.size(); at += packetSize) {
        // A simple index object follows the data object.
        if (file[at] != 0x82)
            break;
        asf.packets.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                 file.begin() + static_cast<std::ptrdiff_t>(at + packetSize));
    }
    return asf;
}

std::vector<int16_t> decodeWithFfmpegS16(const std::string& path)
{
    const ProgramResult result =
        runProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    // Two bytes a sample; an odd last byte is dropped, and no output gives an empty result.
    std::vector<int16_t> samples(result.output.size() / 2);
    std::memcpy(samples.data(), result.output.data(), samples.size() * 2);
    return samples;
}

double zeroCrossingHz(const std::vector<int16_t>& interleaved, int channels, int sampleRate)
{
    // Rising crossings with hysteresis, so that coding noise near zero
    // does not count.
    const auto step = static_cast<size_t>(channels);
    int peak = 0;
    for (size_t i = 0; i < interleaved.size(); i += step)
        peak = std::max(peak, std::abs(int{interleaved[i]}));
    // With a peak of 16000 the signal must fall below -2000 and then rise above 2000 to count. A
    // peak under 8 gives 0 and is treated as silence.
    const int threshold = peak / 8;
    if (threshold == 0)
        return 0;
    std::optional<size_t> first;
    size_t last = 0;
    size_t crossings = 0;
    bool armed = false;
    for (size_t i = 0; i < interleaved.size(); i += step) {
        if (interleaved[i] < -threshold) {
            armed = true;
        } else if (armed && interleaved[i] > threshold) {
            armed = false;
            // The first crossing only starts the measure, so crossings counts the full periods
            // between first and last.
            if (!first)
                first = i / step;
            else
                ++crossings;
            last = i / step;
        }
    }
    if (!first || crossings == 0)
        return 0;
    // 100 periods over 2205 frames at 22050 Hz give 100 * 22050 / 2205 = 1000 Hz.
    return static_cast<double>(crossings) * sampleRate / static_cast<double>(last - *first);
}

namespace {

// RMS difference of actual[i] against expected[i + shift × channels] over
// actual's samples [from, to), limited to where both exist.
std::pair<double, size_t> rmsAt(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected, long offset,
                                long from, long to)
{
    // Keeps i + offset from going below 0: with offset -4 the first sample compared is 4.
    from = std::max(from, -offset);
    to = std::min({to, static_cast<long>(actual.size()), static_cast<long>(expected.size()) - offset});
    // 16-bit samples differ by 65535 at most, so a shift without overlap can't beat one that has
    // some.
    if (to <= from)
        return {1e9, 0};
    double sum = 0;
    for (long i = from; i < to; ++i) {
        const double d = double(actual[static_cast<size_t>(i)]) - expected[static_cast<size_t>(i + offset)];
        sum += d * d;
    }
    return {std::sqrt(sum / double(to - from)), static_cast<size_t>(to - from)};
}

}  // namespace

Alignment bestAlignment(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected, int channels,
                        long maxShiftFrames)
{
    // The shift is found on a window, then measured over everything.
    constexpr long kWindowFrames = 4096;
    // Starts a quarter of the way in, but at most 4096 frames: 8000 stereo samples are 4000
    // frames, so the window begins at frame 1000, sample 2000.
    const long windowFrom = std::min<long>(kWindowFrames, static_cast<long>(actual.size()) / channels / 4) * channels;
    const long windowTo = windowFrom + kWindowFrames * channels;
    Alignment best;
    for (long shift = -maxShiftFrames; shift <= maxShiftFrames; ++shift) {
        const double rms = rmsAt(actual, expected, shift * channels, windowFrom, windowTo).first;
        // Of equally good shifts the first one tried, the most negative, is kept.
        if (rms < best.rms) {
            best.rms = rms;
            best.shiftFrames = shift;
        }
    }
    const auto [rms, overlap] =
        rmsAt(actual, expected, best.shiftFrames * channels, 0, static_cast<long>(actual.size()));
    best.rms = rms;
    best.overlapSamples = overlap;
    return best;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name)
{
    if (const char* old = std::getenv(name)) {
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        old_ = old;
        hadOld_ = true;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // The flag tells a variable that was set but empty from one that was not set at all. Nested
    // scopes undo their changes in reverse order.
    if (hadOld_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace orvane::test
