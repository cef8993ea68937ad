/*
 * Encodes a synthetic signal with ffmpeg and turns MPEG audio back into plain 16-bit samples for
 * comparison. Both decoders open the module, set the output format, read channels and rate, and
 * then collect frames through appendFrame until a call yields nothing more. Two further helpers
 * walk the raw headers: one lists the real frame starts, and the other uses that sorted list to
 * find data that only looks like a header. Failures come back as an empty path or an empty Pcm, so
 * callers have to check for them.
 */
#include "tests/decode/decode_fixtures.h"

#include "decode/mad_mpeg_input_module.h"
#include "decode/mpegcore.h"
#include "decode/sample_container.h"
#include "decode/track_info.h"
#include "support/media_fixtures.h"

#include <algorithm>

namespace orvane::test {

std::string testSignal(double seconds)
{
    // The '|' separates the two channels. The gt(mod()) terms gate the noise: on the left it
    // sounds for the last 0.04 s of every 0.37 s, on the right for the last 0.04 s of every 0.29
    // s.
    return "aevalsrc=exprs='0.25*sin(2*PI*440*t)+0.15*sin(2*PI*3100*t+sin(t))+"
           "0.3*(random(0)-0.5)*gt(mod(t,0.37),0.33)|"
           "0.2*sin(2*PI*660*t)+0.25*(random(1)-0.5)*gt(mod(t,0.29),0.25)+0.1*sin(2*PI*9000*t)'"
           ":s=48000:d=" +
        std::to_string(seconds);
}

std::string makeFixture(const TempDir& dir, const std::string& name, int sampleRate, int channels,
                        const std::string& codec, const std::string& bitrate, double seconds,
                        const std::vector<std::string>& extra)
{
    const std::string path = dir.file(name);
    std::vector<std::string> args = {"-f",   "lavfi",
                                     "-i",   testSignal(seconds),
                                     "-ac",  std::to_string(channels),
                                     "-ar",  std::to_string(sampleRate),
                                     "-c:a", codec,
                                     "-b:a", bitrate};
    args.insert(args.end(), extra.begin(), extra.end());
    // Unless the caller decides otherwise, the info frame that ffmpeg writes in front of MP3 audio
    // is turned off, so that the stream starts with audio.
    const bool xingChosen = std::find(extra.begin(), extra.end(), "-write_xing") != extra.end();
    if (codec == "libmp3lame" && !xingChosen)
        args.insert(args.end(), {"-write_xing", "0"});
    if (codec == "libmp3lame")
        args.insert(args.end(), {"-f", "mp3"});
    else
        args.insert(args.end(), {"-f", "mp2"});
    // The path goes last because ffmpeg applies output options to the file named after them.
    args.push_back(path);
    return runFfmpeg(args) ? path : std::string();
}

namespace {

void appendFrame(Pcm& pcm, const CSampleContainer& container, const CMadMpegInputModule& module, int n)
{
    int held = 0;
    const uint8_t* bytes = container.GetInterleaved(&held);
    const int channels = container.GetOutputChannels();
    // Here n counts samples per channel. Each sample is put together from two bytes, low byte
    // first: 0x34, 0x12 becomes 0x1234.
    for (int i = 0; i < n * channels; ++i)
        pcm.samples.push_back(static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    pcm.frames++;
    (void)module;
}

}  // namespace

std::vector<size_t> frameStarts(const unsigned char* data, size_t size)
{
    // The walk runs over a copy with zeroed guard bytes behind it. Offsets are taken from the
    // start of that copy, so they hold for the caller's data too.
    std::vector<unsigned char> guarded(data, data + size);
    guarded.resize(size + MPEGCORE_BUFFER_GUARD, 0);
    mpegcore_stream stream;
    mpegcore_stream_init(&stream);
    mpegcore_stream_buffer(&stream, guarded.data(), static_cast<uint32_t>(guarded.size()));
    std::vector<size_t> starts;
    mpegcore_header header;
    mpegcore_header_init(&header);
    // The first header that fails to decode ends the walk, so anything between frames cuts the
    // list short.
    while (mpegcore_header_decode(&header, &stream) == 0)
        starts.push_back(static_cast<size_t>(stream.this_frame - guarded.data()));
    mpegcore_stream_finish(&stream);
    return starts;
}

std::vector<size_t> falseHeaders(const unsigned char* data, size_t size, const std::vector<size_t>& starts)
{
    std::vector<size_t> found;
    for (size_t at = 0; at + 4 < size; ++at) {
        // A sync is 0xff followed by a byte with its top three bits set, such as 0xfb. Real starts
        // are skipped by binary search, so the list must be in ascending order.
        if (data[at] != 0xff || (data[at + 1] & 0xe0) != 0xe0 || std::binary_search(starts.begin(), starts.end(), at))
            continue;
        // Each candidate gets a fresh stream, so a failed attempt leaves nothing behind for the
        // next one.
        mpegcore_stream stream;
        mpegcore_stream_init(&stream);
        mpegcore_stream_buffer(&stream, data + at, static_cast<uint32_t>(size - at));
        mpegcore_header header;
        mpegcore_header_init(&header);
        if (mpegcore_header_decode(&header, &stream) == 0)
            found.push_back(at);
        mpegcore_stream_finish(&stream);
    }
    return found;
}

Pcm decodeFile(const std::string& path)
{
    Pcm pcm;
    CMadMpegInputModule module;
    CSampleContainer container;
    TrackInfo info;
    if (module.OpenFile(path, &info, &container) != 0)
        return pcm;
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    pcm.channels = container.GetOutputChannels();
    pcm.sampleRate = container.GetOutputSampleRate();
    for (;;) {
        const int n = module.DecodeFileSamples(&container);
        // Errors and the end of the file both stop the loop; the caller sees only the frames
        // decoded so far.
        if (n <= 0)
            break;
        appendFrame(pcm, container, module, n);
    }
    module.Close();
    return pcm;
}

// The chunk size must not be 0, or the offset would never advance.
Pcm decodeMemory(const std::string& bytes, size_t chunkSize)
{
    Pcm pcm;
    CMadMpegInputModule module;
    CSampleContainer container;
    TrackInfo info;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Opening looks at the whole buffer, but the bytes to decode are then fed again from offset 0.
    if (module.OpenMemory(data, static_cast<int>(bytes.size()), &info, &container) != 0)
        return pcm;
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    pcm.channels = container.GetOutputChannels();
    pcm.sampleRate = container.GetOutputSampleRate();
    for (size_t offset = 0; offset < bytes.size(); offset += chunkSize) {
        // The last chunk is shortened: 10000 bytes in chunks of 4096 go in as 4096, 4096 and 1808.
        const size_t length = std::min(chunkSize, bytes.size() - offset);
        module.AttachMemory(data + offset, static_cast<int>(length));
        for (;;) {
            const int n = module.decodeMemorySamples(&container);
            if (n <= 0)
                break;
            appendFrame(pcm, container, module, n);
        }
        module.DetachMemory();
    }
    module.Close();
    return pcm;
}

}  // namespace orvane::test
