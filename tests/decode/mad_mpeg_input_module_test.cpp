/*
 * Runs the MPEG input module on streams that are tagged, cut, padded or damaged in memory, and
 * compares the result with a plain decode of the same audio. One MP3 is encoded for the whole
 * suite and only read by the tests; those that need other headers make their own file. Memory
 * tests open the buffer first, then attach a piece, decode until nothing more comes out and detach
 * it before attaching the next. The last test is separate and only probes for an installed libmad.
 */
#include "tests/decode/decode_fixtures.h"

#include "decode/mad_mpeg_input_module.h"
#include "decode/mad_probe.h"
#include "decode/mpegcore.h"
#include "decode/sample_container.h"
#include "decode/track_info.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace orvane::test {
namespace {

const unsigned char* bytesOf(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// Builds the 128-byte tag that sits at the end of a file. Titles longer than 30 bytes are cut, and
// unused bytes stay zero.
std::string id3v1(const std::string& title)
{
    std::string block(128, '\0');
    std::memcpy(block.data(), "TAG", 3);
    std::memcpy(block.data() + 3, title.data(), std::min<size_t>(title.size(), 30));
    // A zero here followed by a byte other than zero marks that byte as the track number, in this
    // case 7.
    block[125] = 0;
    block[126] = 7;
    block[127] = 17;
    return block;
}

// An ID3v2 tag of `size` bytes whose body is full of false frame syncs.
std::string id3v2(size_t size)
{
    std::string tag = "ID3\x03";
    // The zero bytes are appended one by one because a string literal would end at the first of
    // them.
    tag += '\0';
    tag += '\0';
    // The size field leaves out the 10-byte header, so the requested size must be at least 10.
    const size_t body = size - 10;
    // The length is stored with seven bits per byte, highest first. A tag of 10240 bytes has a
    // body of 10230, written as 0, 0, 79, 118 because 79 * 128 + 118 = 10230.
    tag += static_cast<char>((body >> 21) & 0x7f);
    tag += static_cast<char>((body >> 14) & 0x7f);
    tag += static_cast<char>((body >> 7) & 0x7f);
    tag += static_cast<char>(body & 0x7f);
    for (size_t i = 0; i < body; ++i)
        tag += "\xff\xfb\x90\x64"[i % 4];
    return tag;
}

class InputModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        // Encoding runs ffmpeg, so it is done once for all tests. Leaving out the ID3v2 tag makes
        // the stream begin with a frame, which the header walk relies on. If encoding fails the
        // string is empty, and the tests that use it check for that first.
        s_mp3 = readFile(makeFixture(*s_dir, "plain.mp3", 22050, 2, "libmp3lame", "64k", 3.0, {"-id3v2_version", "0"}));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static TempDir* s_dir;
    static std::string s_mp3;
};
TempDir* InputModule::s_dir = nullptr;
std::string InputModule::s_mp3;

TEST_F(InputModule, ShortMemoryFailsWithoutTouchingTrackInfo)
{
    CMadMpegInputModule module;
    CSampleContainer container;
    TrackInfo info;
    const std::string tag = id3v1("Title");
    // One byte short of a tag, the call fails before the track info is touched. With all 128 bytes
    // the tag is read and the call still fails for want of a frame, so only IsFilled tells the two
    // apart.
    EXPECT_EQ(module.OpenMemory(reinterpret_cast<const unsigned char*>(tag.data()), 127, &info, &container), -1);
    EXPECT_FALSE(info.IsFilled());
    EXPECT_EQ(module.OpenMemory(reinterpret_cast<const unsigned char*>(tag.data()), 128, &info, &container), -1);
    EXPECT_TRUE(info.IsFilled());
    EXPECT_STREQ(module.GetMessage(), "file is not a valid MPEG file");
}

TEST_F(InputModule, ReadsId3v1Fields)
{
    // Filled with spaces instead of zeros to show the trimming: leading and trailing spaces go,
    // and the untouched album field comes out empty.
    std::string block(128, ' ');
    std::memcpy(block.data(), "TAG", 3);
    std::memcpy(block.data() + 3, "  My Song", 9);
    std::memcpy(block.data() + 33, "Artist", 6);
    std::memcpy(block.data() + 93, "1999", 4);
    block[125] = 0;
    block[126] = 5;
    // Above 127, so the byte has to be read as unsigned; as a signed char it would be -56.
    block[127] = static_cast<char>(200);
    TrackInfo info;
    info.ParseId3v1(reinterpret_cast<const unsigned char*>(block.data()));
    EXPECT_EQ(info.Get(TrackInfo::Title), "My Song");
    EXPECT_EQ(info.Get(TrackInfo::Artist), "Artist");
    EXPECT_EQ(info.Get(TrackInfo::Album), "");
    EXPECT_EQ(info.Get(TrackInfo::Year), "1999");
    EXPECT_EQ(info.Get(TrackInfo::TrackNumber), "5");
    EXPECT_EQ(info.Get(TrackInfo::Genre), "200");
    // The same object is parsed again, so the track number 5 from the first pass must be removed
    // and not merely left unset.
    block[126] = 0;
    info.ParseId3v1(reinterpret_cast<const unsigned char*>(block.data()));
    EXPECT_FALSE(info.Has(TrackInfo::TrackNumber));
}

TEST_F(InputModule, FindsFirstFrameBehindTagWithinTheSearch)
{
    ASSERT_FALSE(s_mp3.empty());
    struct Case {
        size_t tagSize;
        bool opens;
    };
    // The first frame is found behind 10 KiB of tag but no longer behind 40 KiB; where between
    // them the search ends is left open.
    for (const Case& c : {Case{10 * 1024, true}, Case{40 * 1024, false}}) {
        const std::string bytes = id3v2(c.tagSize) + s_mp3 + id3v1("Tail");
        TempDir dir;
        const std::string path = dir.file("tagged.mp3");
        ASSERT_TRUE(writeFile(path, bytes));
        CMadMpegInputModule module;
        CSampleContainer container;
        TrackInfo info;
        EXPECT_EQ(module.OpenFile(path, &info, &container), c.opens ? 0 : -1) << c.tagSize;
        if (!c.opens) {
            EXPECT_STREQ(module.GetMessage(), "file is not a valid MPEG file");
            continue;
        }
        // Zero bytes behind the text stay part of the field.
        EXPECT_EQ(info.Get(TrackInfo::Title), std::string("Tail") + std::string(26, '\0'));
        int channels = 0, bitrate = 0, length = 0, rate = 0;
        module.GetStreamInfo(&channels, &bitrate, &length, &rate);
        // The false syncs inside the tag claim 44.1 kHz; the stream is 22.05 kHz.
        EXPECT_EQ(rate, 22050);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(bitrate, 64000);
        // The length is estimated from the size of the whole file, tags included. About 24000
        // bytes of audio plus 10240 and 128 bytes of tags give roughly 4.3 s, cut to 4, although
        // the audio lasts 3 s.
        EXPECT_EQ(length, static_cast<int>(bytes.size() * 8 / 64000));
    }
    CMadMpegInputModule module;
    // Opening fails before the track info or the container is needed, so null is passed for both.
    EXPECT_EQ(module.OpenFile(s_dir->file("missing.mp3"), nullptr, nullptr), -1);
    EXPECT_STREQ(module.GetMessage(), "could not open input file");
}

TEST_F(InputModule, XingFrameCountGivesTotalSamples)
{
    const std::string path = makeFixture(*s_dir, "xing.mp3", 44100, 2, "libmp3lame", "128k", 2.0,
                                         {"-id3v2_version", "0", "-write_xing", "1"});
    std::string bytes = readFile(path);
    // Either marker may be present, as the encoder writes "Info" for a constant bit rate and
    // "Xing" otherwise.
    const size_t at = bytes.find("Info") != std::string::npos ? bytes.find("Info") : bytes.find("Xing");
    // The marker follows the 4-byte header and 32 bytes of side information, hence 36.
    ASSERT_EQ(at, 36u);  // MPEG-1 two-channel frame, no tag in front
    // Bit 0 of the flags says that a frame count follows; without it the bytes patched below would
    // mean something else.
    ASSERT_TRUE(bytes[at + 7] & 1);
    // The count is big-endian: 00 00 03 e8 is 1000. The real stream lasts only 2 s, so the larger
    // results below can only come from this field.
    bytes[at + 8] = 0;
    bytes[at + 9] = 0;
    bytes[at + 10] = 0x03;
    bytes[at + 11] = static_cast<char>(0xe8);  // 1000 frames
    CMadMpegInputModule module;
    CSampleContainer container;
    ASSERT_EQ(module.OpenMemory(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                nullptr, &container),
              0);
    // 1000 frames of 1152 samples each; at 44100 Hz that is 26.12 s, reported below as 26.
    EXPECT_EQ(module.GetTotalSamples(), 1152000);
    int channels = 0, bitrate = 0, length = 0, rate = 0;
    module.GetStreamInfo(&channels, &bitrate, &length, &rate);
    EXPECT_EQ(length, 26);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(bitrate, 128000);
}

TEST_F(InputModule, ChunksOfAnySizeGiveTheSamePcm)
{
    ASSERT_FALSE(s_mp3.empty());
    // The reference run hands over everything in a single chunk.
    const Pcm whole = decodeMemory(s_mp3, s_mp3.size());
    ASSERT_GT(whole.frames, 50);
    EXPECT_EQ(whole.sampleRate, 22050);
    // The sizes run from single bytes to more than two windows of 4096, with 4095 and 4097 lying
    // just beside one. Equal samples show that a frame begun in one chunk is finished with the
    // next.
    for (size_t chunk : {1ul, 7ul, 100ul, 417ul, 4095ul, 4096ul, 4097ul, 10000ul}) {
        const Pcm pieces = decodeMemory(s_mp3, chunk);
        EXPECT_EQ(pieces.frames, whole.frames) << chunk;
        EXPECT_TRUE(pieces.samples == whole.samples) << chunk;
    }
    // The file path decodes the last frame too; the rest is the same.
    const std::string path = s_dir->file("plain.mp3");
    const Pcm file = decodeFile(path);
    ASSERT_GE(file.samples.size(), whole.samples.size());
    EXPECT_TRUE(std::equal(whole.samples.begin(), whole.samples.end(), file.samples.begin()));
}

TEST_F(InputModule, ChunkBoundaryInsideFrameWaitsForTheNextChunk)
{
    ASSERT_FALSE(s_mp3.empty());
    CMadMpegInputModule module;
    CSampleContainer container;
    const auto* data = reinterpret_cast<const unsigned char*>(s_mp3.data());
    ASSERT_EQ(module.OpenMemory(data, static_cast<int>(s_mp3.size()), nullptr, &container), 0);
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    // A frame at 64 kbit/s and 22050 Hz takes about 209 bytes, so 100 bytes end inside the first
    // one.
    module.AttachMemory(data, 100);
    // An unfinished frame is reported as 0, not as an error, and all 100 bytes have already been
    // taken in.
    EXPECT_EQ(module.decodeMemorySamples(&container), 0);
    EXPECT_EQ(module.GetMemoryPosition(), 100);
    module.DetachMemory();
    // The next chunk has to continue exactly where the last one stopped, since the bytes taken in
    // are kept across the detach.
    module.AttachMemory(data + 100, static_cast<int>(s_mp3.size()) - 100);
    // A Layer III frame at this sample rate holds 576 samples per channel, half of what one holds
    // at 44100 Hz.
    EXPECT_EQ(module.decodeMemorySamples(&container), 576);
    EXPECT_GT(module.GetMemoryPosition(), 0);
    module.DetachMemory();
}

TEST_F(InputModule, StepsOverTagBlocksAndJunkInsideTheStream)
{
    ASSERT_FALSE(s_mp3.empty());
    // Memory input decodes once the window is full: padding behind the
    // stream lets every frame out whatever the alignment.
    const std::string padding(8192, '\0');
    // The reference has the same padding and chunk size, so any difference comes from the inserted
    // bytes alone.
    const Pcm clean = decodeMemory(s_mp3 + padding, 1000);
    // A frame boundary near the middle.
    const std::vector<size_t> starts = frameStarts(bytesOf(s_mp3), s_mp3.size());
    // The first frame start at or after the middle, so that the insertion falls between two frames
    // and cuts neither.
    const size_t middle = *std::lower_bound(starts.begin(), starts.end(), s_mp3.size() / 2);
    const std::string withTag = s_mp3.substr(0, middle) + id3v1("Middle") + s_mp3.substr(middle) + padding;
    const Pcm tagged = decodeMemory(withTag, 1000);
    // The inserted tag must vanish without a trace: the same number of frames and the same
    // samples.
    EXPECT_EQ(tagged.frames, clean.frames);
    EXPECT_TRUE(tagged.samples == clean.samples);

    const std::string withJunk = s_mp3.substr(0, middle) + "ID3junkjunk" + s_mp3.substr(middle) + padding;
    const Pcm junk = decodeMemory(withJunk, 1000);
    // Unlike a whole tag, these bytes may cost up to two frames while the decoder finds its way
    // back, so the samples are not compared.
    EXPECT_GE(junk.frames, clean.frames - 2);
}

// Frame data often reads as a header. After a gap in the stream, the
// search for the next frame takes a header only where the frame after it
// follows, so no frame of another format is made out of the data.
TEST_F(InputModule, SyncLostInsideTheStreamIsFoundAgainOnlyOnRealFrames)
{
    ASSERT_FALSE(s_mp3.empty());
    const unsigned char* mp3 = bytesOf(s_mp3);
    const std::vector<size_t> starts = frameStarts(mp3, s_mp3.size());
    const std::vector<size_t> traps = falseHeaders(mp3, s_mp3.size(), starts);
    ASSERT_GT(traps.size(), 20u) << "the fixture no longer shows the fault";
    const size_t gap = starts[starts.size() / 2];
    // Four whole frames in front of the gap, which let the decoder settle on the stream's format.
    const std::string before = s_mp3.substr(starts[starts.size() / 2 - 4], gap - starts[starts.size() / 2 - 4]);
    // Eight whole frames behind the gap, then zeros so that the last of them can still be decoded
    // from memory.
    const std::string after = s_mp3.substr(gap, starts[starts.size() / 2 + 8] - gap) + std::string(8192, '\0');
    for (size_t trap : traps) {
        // Behind the last frame start there is no later one for the search below to return. The
        // list is ascending, so the loop can stop here.
        if (trap > starts.back())
            break;
        // What a lost stretch leaves: the tail of some frame, from just
        // before a false header on, between two whole frames.
        const size_t tailEnd = *std::upper_bound(starts.begin(), starts.end(), trap);
        // The piece starts one byte before the false header. With the header at 1000 and the next
        // frame at 1045 it is 46 bytes long, from 999 to 1044.
        const std::string bytes = before + s_mp3.substr(trap - 1, tailEnd - trap + 1) + after;
        CMadMpegInputModule module;
        CSampleContainer container;
        ASSERT_EQ(module.OpenMemory(bytesOf(bytes), static_cast<int>(bytes.size()), nullptr, &container), 0);
        module.AttachMemory(bytesOf(bytes), static_cast<int>(bytes.size()));
        int frames = 0;
        while (module.decodeMemorySamples(&container) > 0) {
            ++frames;
            // Checked after every frame, because a false header that was accepted would show up as
            // another sample rate or channel count.
            ASSERT_EQ(module.GetFrameHeader().samplerate, 22050u) << trap;
            ASSERT_EQ(mpegcore_header_channels(&module.GetFrameHeader()), 2) << trap;
        }
        module.DetachMemory();
        // Of the 4 + 8 whole frames, at most two may be lost around the gap, so at least 10 must
        // come out.
        EXPECT_GE(frames, 4 + 8 - 2) << trap;
    }
}

TEST_F(InputModule, ResizedWindowKeepsDecodingTheSameStream)
{
    ASSERT_FALSE(s_mp3.empty());
    const std::string padded = s_mp3 + std::string(16384, '\0');
    // The reference decodes the same padded bytes in one chunk at an unchanged window size.
    const Pcm whole = decodeMemory(padded, padded.size());
    CMadMpegInputModule module;
    CSampleContainer container;
    const auto* data = reinterpret_cast<const unsigned char*>(padded.data());
    ASSERT_EQ(module.OpenMemory(data, static_cast<int>(padded.size()), nullptr, &container), 0);
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    std::vector<int16_t> samples;
    // Growing keeps every byte held; 250 and below are ignored.
    const int sizes[] = {4096, 250, 5000, 100, 8192, 8192, 12000};
    size_t offset = 0;
    int lastSize = 4096;
    for (int round = 0; offset < padded.size(); ++round) {
        // From the seventh round on the size stays at 12000. The rounds asking for 250 and 100
        // leave 4096 and 5000 in force.
        const int size = sizes[std::min(round, 6)];
        // The window is resized between chunks, when it may hold part of a frame; any byte lost in
        // the move would change the samples compared at the end.
        module.ResizeWindow(size);
        if (size > 250)
            lastSize = size;
        const size_t length = std::min<size_t>(1500, padded.size() - offset);
        module.AttachMemory(data + offset, static_cast<int>(length));
        for (int n; (n = module.decodeMemorySamples(&container)) > 0;) {
            int held = 0;
            const uint8_t* bytes = container.GetInterleaved(&held);
            // The count comes from the container, in samples per channel, so two channels make
            // twice as many values.
            for (int i = 0; i < held * 2; ++i)
                samples.push_back(static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        }
        module.DetachMemory();
        offset += length;
    }
    EXPECT_EQ(module.GetWindowSize(), lastSize);
    EXPECT_TRUE(samples == whole.samples);
}

TEST_F(InputModule, EqualizerShapesLayerIIIOnly)
{
    ASSERT_FALSE(s_mp3.empty());
    const std::string mp2 = readFile(makeFixture(*s_dir, "eq.mp2", 44100, 2, "mp2", "128k", 1.0));
    // Pointers are used so that the address can tell later which of the two streams is being
    // decoded.
    for (const std::string* bytes : std::vector<const std::string*>{&s_mp3, &mp2}) {
        // Each run has its own module, so equalizer settings and decoder state cannot carry over
        // into the next.
        auto decodeWith = [&](bool equalized, bool flat) {
            CMadMpegInputModule module;
            CSampleContainer container;
            const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
            EXPECT_EQ(module.OpenMemory(data, static_cast<int>(bytes->size()), nullptr, &container), 0);
            container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
            module.Equalizer().SetEnabled(equalized ? 1 : 0);
            // The curve itself is not touched; a preamp of -20 is the only thing that makes a run
            // differ from the flat one.
            if (!flat)
                module.Equalizer().SetPreamp(-20.0f);
            module.AttachMemory(data, static_cast<int>(bytes->size()));
            std::vector<uint8_t> out;
            for (int n; (n = module.decodeMemorySamples(&container)) > 0;) {
                int held = 0;
                const uint8_t* pcm = container.GetInterleaved(&held);
                // Four bytes for each sample position: two channels of 16 bits.
                out.insert(out.end(), pcm, pcm + held * 4);
            }
            module.DetachMemory();
            return out;
        };
        const auto off = decodeWith(false, true);
        ASSERT_FALSE(off.empty());
        EXPECT_TRUE(decodeWith(true, true) == off);  // flat: bit-identical
        const bool layer3 = bytes == &s_mp3;
        // With the preamp lowered, the MP3 must come out different from the plain run and the MP2
        // identical to it, so the expected equality is the opposite of layer3.
        EXPECT_EQ(decodeWith(true, false) == off, !layer3);
    }
}

TEST(MadProbe, ReadsIdentificationOrReportsAbsence)
{
    // A name that cannot be loaded gives a normal result with available false and no version text.
    const MadLibraryInfo missing = ProbeMadLibrary("libmad-that-does-not-exist.so.0");
    EXPECT_FALSE(missing.available);
    EXPECT_TRUE(missing.version.empty());
    const MadLibraryInfo installed = ProbeMadLibrary();
    // The rest depends on the machine, so a missing library skips the test and does not fail it.
    if (!installed.available)
        GTEST_SKIP() << "libmad.so.0 is not installed";
    EXPECT_FALSE(installed.version.empty());
    EXPECT_NE(installed.author.find("Underbit"), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
