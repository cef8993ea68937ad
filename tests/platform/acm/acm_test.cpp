// The codec manager decodes the WMA of ASF files that ffmpeg makes, the way
// the stream player's decoder drives it, and must give what ffmpeg's own
// decode of the same file gives.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "acm/msacm.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <vector>

using namespace orvane::test;

namespace {

constexpr int kFfmpegTimeoutMs = 60000;
// Child objects start after the header object's own 30 bytes: a 16-byte GUID, an 8-byte size, a
// 4-byte object count and 2 reserved bytes.
constexpr size_t kHeaderObjectBytes = 30;
// Each object opens with a 16-byte GUID and an 8-byte size that counts these 24 bytes too.
constexpr size_t kObjectHeadBytes = 24;
// The 24-byte head is followed by two GUIDs of 16 bytes and an 8-byte time offset, 64 in all. The
// length found there, a second length, 2 flag bytes and 4 reserved bytes then put the data at 78.
constexpr size_t kTypeSpecificLengthOffset = 64;  // from the object's start
constexpr size_t kTypeSpecificDataOffset = 78;
// B7DC0791-A9B7-11CF-8EE6-00C00C205365 and F8699E40-5B4D-11CF-A8FD-00805F5C442B as stored.
constexpr uint8_t kStreamPropertiesGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAudioMediaGuid[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                         0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// The audio of an ASF file: its wave format record as the header carries it
// (with the codec's extra bytes) and its payloads in order.
struct AsfAudio {
    // Kept as raw bytes because the record has a variable length: cbSize codec bytes follow the
    // fixed structure, and a copy of WAVEFORMATEX alone would lose them.
    std::vector<uint8_t> formatBytes;
    std::vector<std::vector<uint8_t>> payloads;

    // Points into formatBytes, so it holds only until that vector changes. The vector must contain
    // at least a whole WAVEFORMATEX, which readAudioFormat checks before filling it.
    WAVEFORMATEX* format() { return reinterpret_cast<WAVEFORMATEX*>(formatBytes.data()); }
};

// Copies the bytes, so the offset need not be aligned. The value is taken in host order, which
// must be little-endian, and the caller makes sure that 8 bytes exist at the offset.
uint64_t le64(const std::string& bytes, size_t at)
{
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

// Walks the objects inside the ASF header until it meets the first stream properties object of
// audio type, then copies its type-specific data. The output is written only on success.
bool readAudioFormat(const std::string& file, std::vector<uint8_t>* format)
{
    if (file.size() < kHeaderObjectBytes)
        return false;
    // The header's size field is capped by the file's length, so a truncated file ends the walk
    // early.
    const uint64_t headerSize = std::min<uint64_t>(le64(file, 16), file.size());
    // There is no fixed step: the body advances by each object's own size. The condition keeps a
    // full object head readable before its size is used.
    for (size_t at = kHeaderObjectBytes; at + kObjectHeadBytes <= headerSize;) {
        const uint64_t size = le64(file, at + 16);
        // A size below 24 cannot cover the head, and a size of 0 would leave the loop at the same
        // object for ever.
        if (size < kObjectHeadBytes || at + size > headerSize)
            return false;
        // A video stream has a stream properties object as well; the second GUID, right after the
        // head, tells the two apart.
        if (std::memcmp(file.data() + at, kStreamPropertiesGuid, 16) == 0 &&
            std::memcmp(file.data() + at + kObjectHeadBytes, kAudioMediaGuid, 16) == 0) {
            uint32_t length = 0;
            std::memcpy(&length, file.data() + at + kTypeSpecificLengthOffset, 4);
            // The record must end inside its object and cover the fixed structure that format()
            // exposes. With a length of 28, for example, the object needs at least 106 bytes.
            if (kTypeSpecificDataOffset + length > size || length < sizeof(WAVEFORMATEX))
                return false;
            const auto* data = reinterpret_cast<const uint8_t*>(file.data() + at + kTypeSpecificDataOffset);
            format->assign(data, data + length);
            return true;
        }
        at += size;
    }
    return false;
}

// Takes the format record from the raw header and the packets from libavformat, so the codec
// manager sees the record just as the file stores it. Fails when the file yields no audio packet.
bool readAsf(const std::string& path, AsfAudio* audio)
{
    if (!readAudioFormat(readFile(path), &audio->formatBytes))
        return false;
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close on
    // this return.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return false;
    AVPacket* packet = av_packet_alloc();
    const bool found = avformat_find_stream_info(context, nullptr) >= 0;
    // A failed probe and a file without audio both give a negative index. The read loop is then
    // skipped, and control still passes through the cleanup below.
    const int stream = found ? av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    while (stream >= 0 && av_read_frame(context, packet) >= 0) {
        // The bytes are copied because the unref below releases the packet's data. The unref also
        // has to run for packets of other streams, as the same packet is reused for the next read.
        if (packet->stream_index == stream)
            audio->payloads.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return !audio->payloads.empty();
}

// Encodes a 1 kHz sine into an ASF file at 64 kbit/s and succeeds only if ffmpeg exits with 0. An
// existing file at the path is overwritten.
bool makeWma(const std::string& path, const char* codec, int rate, int channels, double seconds)
{
    const std::string source =
        "sine=frequency=1000:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
    return runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", std::to_string(channels),
                       "-c:a", codec, "-b:a", "64k", "-f", "asf", path},
                      kFfmpegTimeoutMs) == 0;
}

// Writes headerless interleaved 16-bit samples and loads them back. No rate or channel count is
// requested, so the source's own are kept; an empty result means that ffmpeg failed or produced
// nothing.
std::vector<int16_t> ffmpegDecode(const std::string& asf, const std::string& raw)
{
    if (runCommand({"ffmpeg", "-v", "error", "-y", "-i", asf, "-f", "s16le", "-acodec", "pcm_s16le", raw},
                   kFfmpegTimeoutMs) != 0)
        return {};
    const std::string bytes = readFile(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Root mean square over the first count samples, which both vectors must have; count must not be
// 0. Differences of 1, -1, 2 and 0 sum to 6 when squared, and the root of 6 / 4 is about 1.22.
double rmsDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        // Two 16-bit samples can differ by 65535, whose square does not fit in a 32-bit int, so
        // the arithmetic is done in double.
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return std::sqrt(sum / double(count));
}

// The driver search the decoder makes: every codec driver is asked for its
// format tags, and those that list the source's tag are collected.
struct DriverSearch {
    WORD tag;
    std::vector<HACMDRIVERID> found;
};

// The instance value carries the DriverSearch. TRUE is returned on every path, even after a
// failure, so that one unusable driver does not end the enumeration.
BOOL CALLBACK collectDriver(HACMDRIVERID id, DWORD_PTR instance, DWORD support)
{
    auto* search = reinterpret_cast<DriverSearch*>(instance);
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC))
        return TRUE;
    ACMDRIVERDETAILS details{};
    details.cbStruct = sizeof(details);
    HACMDRIVER driver = nullptr;
    // The details are fetched first, and a failure there skips the open. Either way no driver is
    // left open on this return.
    if (acmDriverDetails(id, &details, 0) || acmDriverOpen(&driver, id, 0))
        return TRUE;
    // Tags are asked for by index, from 0 to cFormatTags - 1.
    for (DWORD i = 0; i < details.cFormatTags; ++i) {
        ACMFORMATTAGDETAILS tag{};
        tag.cbStruct = sizeof(tag);
        tag.dwFormatTagIndex = i;
        if (acmFormatTagDetails(driver, &tag, ACM_FORMATTAGDETAILSF_INDEX) == MMSYSERR_NOERROR &&
            tag.dwFormatTag == search->tag)
            search->found.push_back(id);
    }
    // The handle was needed only for the tag queries. The search keeps the id, from which open()
    // makes its own handle.
    acmDriverClose(driver, 0);
    return TRUE;
}

// Returns FALSE, which stops the enumeration, at the first codec format with the source's
// channels, rate and sample size. That format is then still in the buffer open() passed as pwfx,
// where open() reads it as the destination.
BOOL CALLBACK pickMatchingPcm(HACMDRIVERID, LPACMFORMATDETAILS details, DWORD_PTR instance, DWORD support)
{
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(instance);
    const WAVEFORMATEX* format = details->pwfx;
    return !((support & ACMDRIVERDETAILS_SUPPORTF_CODEC) && format->nChannels == source->nChannels &&
             format->nSamplesPerSec == source->nSamplesPerSec && format->wBitsPerSample == source->wBitsPerSample);
}

// Finds a codec and opens a conversion stream to PCM as the decoder does.
struct OpenedCodec {
    // Both handles belong to this object and are null until open() sets them. A copy of the object
    // would close them a second time.
    HACMDRIVER driver = nullptr;
    HACMSTREAM stream = nullptr;
    // Meaningful only after open() has returned true.
    WAVEFORMATEX pcm{};

    // The stream has to go first: closing a driver that still has a stream open gives ACMERR_BUSY.
    ~OpenedCodec()
    {
        if (stream) {
            EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
        }
        if (driver) {
            EXPECT_EQ(acmDriverClose(driver, 0), MMSYSERR_NOERROR);
        }
    }

    // Finds the drivers that list the source's tag, lets the enumeration fill in a PCM format,
    // keeps the first driver that accepts the pair and opens the stream on it. Meant for one call
    // per object. If only the last step fails, the driver stays set and the destructor closes it.
    bool open(WAVEFORMATEX* source)
    {
        DWORD largest = 0;
        // The largest format size any driver reports becomes the size of the format buffer, which
        // is also accessed as a WAVEFORMATEX and so may not be smaller.
        if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest) || largest < sizeof(WAVEFORMATEX))
            return false;
        DriverSearch search{source->wFormatTag, {}};
        if (acmDriverEnum(collectDriver, reinterpret_cast<DWORD_PTR>(&search), 0) || search.found.empty())
            return false;

        std::vector<uint8_t> buffer(largest);
        auto* destination = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
        // The first 16 bytes are the fields up to and including wBitsPerSample. They give the
        // enumeration the source's channels, rate and sample size to start from; the tag and
        // cbSize are then set for PCM.
        std::memcpy(destination, source, 16);
        destination->wFormatTag = WAVE_FORMAT_PCM;
        destination->cbSize = 0;
        ACMFORMATDETAILS details{};
        details.cbStruct = sizeof(details);
        details.dwFormatTag = WAVE_FORMAT_PCM;
        details.pwfx = destination;
        details.cbwfx = largest;
        if (acmFormatEnum(nullptr, &details, pickMatchingPcm, reinterpret_cast<DWORD_PTR>(source),
                          ACM_FORMATENUMF_WFORMATTAG))
            return false;

        for (HACMDRIVERID id : search.found) {
            HACMDRIVER candidate = nullptr;
            if (acmDriverOpen(&candidate, id, 0))
                continue;
            // With the query flag and no stream pointer this only asks whether the conversion is
            // possible, and no stream has to be closed afterwards.
            const MMRESULT accepts =
                acmStreamOpen(nullptr, candidate, source, destination, nullptr, 0, 0, ACM_STREAMOPENF_QUERY);
            // The continue skips the close below, so the first accepting driver stays open. Later
            // ones are closed even if they accept too.
            if (accepts == MMSYSERR_NOERROR && !driver) {
                driver = candidate;
                continue;
            }
            acmDriverClose(candidate, 0);
        }
        if (!driver || acmStreamOpen(&stream, driver, source, destination, nullptr, 0, 0, 0))
            return false;
        // The format lives in a local buffer, so it is copied out before that goes.
        pcm = *destination;
        return true;
    }

    // One payload through the conversion, as the decoder converts a packet.
    MMRESULT convert(const uint8_t* payload, size_t length, std::vector<int16_t>* out, DWORD extraFlags = 0)
    {
        // The stream itself says how many output bytes this much input may need. An answer of 0 is
        // treated as a failure, since there would be no room to decode into.
        DWORD size = 0;
        if (MMRESULT result = acmStreamSize(stream, static_cast<DWORD>(length), &size, ACM_STREAMSIZEF_SOURCE))
            return result;
        if (size == 0)
            return ACMERR_NOTPOSSIBLE;
        std::vector<uint8_t> source(payload, payload + length);
        std::vector<uint8_t> destination(size);
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof(header);
        header.pbSrc = source.data();
        header.cbSrcLength = static_cast<DWORD>(source.size());
        header.pbDst = destination.data();
        header.cbDstLength = size;
        // Once this succeeds the header has to be unprepared whatever the conversion gives, so a
        // conversion error below does not return at once.
        if (MMRESULT result = acmStreamPrepareHeader(stream, &header, 0))
            return result;
        MMRESULT result = MMSYSERR_NOERROR;
        do
            result = acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN | extraFlags);
        // Ends on an error, or as soon as the header is marked done or queued.
        while (result == MMSYSERR_NOERROR &&
               !(header.fdwStatus & (ACMSTREAMHEADER_STATUSF_DONE | ACMSTREAMHEADER_STATUSF_INQUEUE)));
        if (result == MMSYSERR_NOERROR) {
            const auto* samples = reinterpret_cast<const int16_t*>(destination.data());
            // Only the part the codec filled is appended, not the whole buffer: 8192 used bytes,
            // for example, are 4096 samples, or 2048 per channel in stereo.
            out->insert(out->end(), samples, samples + header.cbDstLengthUsed / 2);
        }
        const MMRESULT unprepared = acmStreamUnprepareHeader(stream, &header, 0);
        // The conversion's error comes before one from unpreparing.
        return result ? result : unprepared;
    }
};

// One encoder setting, with the format tag that the resulting file must carry.
struct WmaCase {
    const char* codec;
    WORD tag;
    int rate;
    int channels;
};

// googletest finds this by argument-dependent lookup and prints a failing case as "wmav2 44100 Hz
// 2 ch" rather than as raw bytes.
void PrintTo(const WmaCase& c, std::ostream* out) { *out << c.codec << " " << c.rate << " Hz " << c.channels << " ch"; }

class AcmWmaDecode : public ::testing::TestWithParam<WmaCase> {};

}  // namespace

// Encodes a two-second tone, feeds its payloads one by one through the codec manager and compares
// the samples with those ffmpeg decodes from the same file.
TEST_P(AcmWmaDecode, MatchesFfmpegsOwnDecode)
{
    const WmaCase& c = GetParam();
    TempDir dir;
    const std::string asf = dir.file("tone.asf");
    ASSERT_TRUE(makeWma(asf, c.codec, c.rate, c.channels, 2.0)) << "ffmpeg could not make the fixture";
    AsfAudio audio;
    ASSERT_TRUE(readAsf(asf, &audio));
    WAVEFORMATEX* source = audio.format();
    // The unary plus passes a plain value. googletest takes its arguments by reference, and a
    // field inside a byte buffer need not be aligned for that.
    ASSERT_EQ(+source->wFormatTag, c.tag);
    ASSERT_EQ(audio.formatBytes.size(), sizeof(WAVEFORMATEX) + +source->cbSize);

    OpenedCodec codec;
    ASSERT_TRUE(codec.open(source));
    EXPECT_EQ(+codec.pcm.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(+codec.pcm.nChannels, c.channels);
    EXPECT_EQ(+codec.pcm.nSamplesPerSec, DWORD(c.rate));
    EXPECT_EQ(+codec.pcm.wBitsPerSample, 16);
    EXPECT_EQ(+codec.pcm.nBlockAlign, 2 * c.channels);
    EXPECT_EQ(+codec.pcm.nAvgBytesPerSec, DWORD(c.rate * 2 * c.channels));
    // The refused close must leave the driver usable: the payloads are converted after it, and the
    // destructor expects its own close to succeed.
    EXPECT_EQ(acmDriverClose(codec.driver, 0), ACMERR_BUSY) << "a stream is open on the driver";

    std::vector<int16_t> decoded;
    for (size_t i = 0; i < audio.payloads.size(); ++i) {
        // The end of the stream also brings the frame the codec holds back.
        const DWORD last = i + 1 == audio.payloads.size() ? ACM_STREAMCONVERTF_END : 0;
        const auto& payload = audio.payloads[i];
        ASSERT_EQ(codec.convert(payload.data(), payload.size(), &decoded, last), MMSYSERR_NOERROR);
    }

    const std::vector<int16_t> reference = ffmpegDecode(asf, dir.file("reference.raw"));
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(decoded.size(), reference.size());
    // Lengths that differ are reported above without ending the test, so the comparison covers
    // only the part both have.
    const size_t common = std::min(decoded.size(), reference.size());
    // More than one of the two seconds must be there, 88200 samples for 44100 Hz stereo. This also
    // keeps the divisor in rmsDifference above 0.
    ASSERT_GT(common, size_t(c.rate * c.channels));
    // The limit is in 16-bit sample steps: it leaves room for rounding, while a tone displaced by
    // a single sample would differ by far more.
    EXPECT_LT(rmsDifference(decoded, reference, common), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AcmWmaDecode,
                         ::testing::Values(WmaCase{"wmav2", WAVE_FORMAT_WMAUDIO2, 44100, 2},
                                           WmaCase{"wmav2", WAVE_FORMAT_WMAUDIO2, 22050, 1},
                                           WmaCase{"wmav1", WAVE_FORMAT_MSAUDIO1, 44100, 2},
                                           WmaCase{"wmav1", WAVE_FORMAT_MSAUDIO1, 32000, 1}),
                         [](const auto& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores, hence "wmav2_44100_2ch".
                             return std::string(info.param.codec) + "_" + std::to_string(info.param.rate) + "_" +
                                 std::to_string(info.param.channels) + "ch";
                         });

namespace {

// A wmav2 fixture shared by the tests below.
class AcmWmaStream : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can rely on a format
    // record and at least one payload.
    void SetUp() override
    {
        ASSERT_TRUE(makeWma(asf, "wmav2", 44100, 2, 1.0));
        ASSERT_TRUE(readAsf(asf, &audio));
    }
    // Must stay above asf, whose initializer calls it; members are initialized in the order of
    // declaration.
    TempDir dir;
    std::string asf = dir.file("tone.asf");
    AsfAudio audio;
};

// Copies each format, since the record belongs to the running enumeration, and returns TRUE to
// receive all of them. Only the fixed structure is kept, which is enough for PCM.
BOOL CALLBACK collectFormat(HACMDRIVERID, LPACMFORMATDETAILS details, DWORD_PTR instance, DWORD)
{
    reinterpret_cast<std::vector<WAVEFORMATEX>*>(instance)->push_back(*details->pwfx);
    return TRUE;
}

}  // namespace

// Decodes the same audio twice, once by whole payloads and once in small pieces with a small
// output buffer. Neither pass sends the end flag, so a frame the codec holds back is absent from
// both.
TEST_F(AcmWmaStream, PayloadsCutAnywhereDecodeAsWhole)
{
    std::vector<int16_t> whole;
    {
        // The block closes the first stream, and the second pass starts on a new one with no
        // leftover state.
        OpenedCodec codec;
        ASSERT_TRUE(codec.open(audio.format()));
        for (const auto& payload : audio.payloads)
            ASSERT_EQ(codec.convert(payload.data(), payload.size(), &whole), MMSYSERR_NOERROR);
    }
    // The same bytes in pieces of 100 (blocks split across calls) into a
    // destination too small for one frame: nothing is lost or reordered.
    std::vector<uint8_t> bytes;
    // Joining the payloads removes their boundaries, so the stream is no longer told where one
    // ends.
    for (const auto& payload : audio.payloads)
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    OpenedCodec codec;
    ASSERT_TRUE(codec.open(audio.format()));
    std::vector<int16_t> pieces;
    // Room for 250 stereo samples of 4 bytes. The buffer is reused, so each call's output is
    // copied out before the next.
    std::vector<uint8_t> small(1000);
    auto convertPiece = [&](const uint8_t* data, size_t length) {
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof(header);
        header.pbSrc = const_cast<uint8_t*>(data);
        header.cbSrcLength = static_cast<DWORD>(length);
        header.pbDst = small.data();
        header.cbDstLength = static_cast<DWORD>(small.size());
        EXPECT_EQ(acmStreamPrepareHeader(codec.stream, &header, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamConvert(codec.stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
        EXPECT_TRUE(header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
        // All input counts as used even when its output does not fit; the stream has to keep the
        // rest, and the caller does not offer those bytes again.
        EXPECT_EQ(header.cbSrcLengthUsed, header.cbSrcLength);
        // Output may be cut only between whole stereo samples of 2 x 2 bytes, or left and right
        // would swap in the next piece.
        EXPECT_EQ(header.cbDstLengthUsed % 4, 0u);
        const auto* samples = reinterpret_cast<const int16_t*>(small.data());
        pieces.insert(pieces.end(), samples, samples + header.cbDstLengthUsed / 2);
        EXPECT_EQ(acmStreamUnprepareHeader(codec.stream, &header, 0), MMSYSERR_NOERROR);
        return header.cbDstLengthUsed;
    };
    for (size_t at = 0; at < bytes.size(); at += 100)
        convertPiece(bytes.data() + at, std::min<size_t>(100, bytes.size() - at));
    // What did not fit comes out of later calls, even without new input.
    while (convertPiece(nullptr, 0) > 0) {}
    // Exact equality is right here, unlike in the comparison with ffmpeg, because the same decoder
    // made both.
    EXPECT_EQ(pieces, whole);
}

// Checks which format pairs are accepted, then the order of header calls, undecodable input and,
// last, the use of a closed handle.
TEST_F(AcmWmaStream, RefusesWhatItCannotDo)
{
    WAVEFORMATEX* source = audio.format();
    const WAVEFORMATEX pcm16 = [&] {
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = source->nChannels;
        f.nSamplesPerSec = source->nSamplesPerSec;
        f.wBitsPerSample = 16;
        f.nBlockAlign = static_cast<WORD>(2 * f.nChannels);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        return f;
    }();
    struct Case {
        const char* name;
        WAVEFORMATEX destination;
        MMRESULT expected;
    };
    // Each variant changes one property of the accepted format, along with the block size where
    // that depends on it: 24 bits in stereo give 6 bytes, 8 bits give 2.
    WAVEFORMATEX otherRate = pcm16;
    otherRate.nSamplesPerSec = 22050;
    WAVEFORMATEX mono = pcm16;
    mono.nChannels = 1;
    mono.nBlockAlign = 2;
    WAVEFORMATEX bits24 = pcm16;
    bits24.wBitsPerSample = 24;
    bits24.nBlockAlign = 6;
    WAVEFORMATEX eightBit = pcm16;
    eightBit.wBitsPerSample = 8;
    eightBit.nBlockAlign = 2;
    const Case cases[] = {
        {"16-bit PCM", pcm16, MMSYSERR_NOERROR},         {"8-bit PCM", eightBit, MMSYSERR_NOERROR},
        {"another rate", otherRate, ACMERR_NOTPOSSIBLE}, {"another channel count", mono, ACMERR_NOTPOSSIBLE},
        {"24 bit", bits24, ACMERR_NOTPOSSIBLE},
    };
    for (const auto& c : cases) {
        // The call takes a non-const format, so every case hands over its own copy.
        WAVEFORMATEX destination = c.destination;
        EXPECT_EQ(acmStreamOpen(nullptr, nullptr, source, &destination, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
                  c.expected)
            << c.name;
    }
    WAVEFORMATEX pcmSource = pcm16;
    WAVEFORMATEX pcmDestination = pcm16;
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &pcmSource, &pcmDestination, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              ACMERR_NOTPOSSIBLE)
        << "PCM is not decoded";

    WAVEFORMATEX destination = pcm16;
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, source, &destination, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    // Exactly four blocks, so no partial block is left over at the end.
    std::vector<uint8_t> garbage(4 * source->nBlockAlign);
    // The pattern is the same on every run: index 1 gives 7919 >> 3 = 989, stored as 221.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 7919 >> 3);
    std::vector<uint8_t> out(1 << 16);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = garbage.data();
    header.cbSrcLength = static_cast<DWORD>(garbage.size());
    header.pbDst = out.data();
    header.cbDstLength = static_cast<DWORD>(out.size());
    // Converting and unpreparing both require a prepared header, so both must fail at this point.
    EXPECT_EQ(acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), ACMERR_UNPREPARED);
    // A structure size one byte short must be refused; it is restored before the prepare that has
    // to succeed.
    header.cbStruct = sizeof(header) - 1;
    EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_INVALPARAM);
    header.cbStruct = sizeof(header);
    ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    const MMRESULT converted = acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
    // Random bytes may happen to decode, so either result passes. What must hold is that the
    // output stays within the buffer and the header can still be unprepared.
    EXPECT_TRUE(converted == MMSYSERR_NOERROR || converted == ACMERR_NOTPOSSIBLE) << "garbage is refused or decoded";
    EXPECT_LE(header.cbDstLengthUsed, header.cbDstLength);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    // The variable still holds the old value, which must no longer be accepted by any of these
    // calls.
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_INVALHANDLE);
    DWORD size = 0;
    EXPECT_EQ(acmStreamSize(stream, 100, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
    // The header is unprepared as well, so this result shows that the handle is checked first.
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_INVALHANDLE);
}

TEST(AcmDriver, DescribesItselfAndListsPcmFormats)
{
    DWORD count = 0;
    ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_COUNT_CODECS, &count), MMSYSERR_NOERROR);
    EXPECT_EQ(count, 1u);
    DriverSearch wma2{WAVE_FORMAT_WMAUDIO2, {}};
    ASSERT_EQ(acmDriverEnum(collectDriver, reinterpret_cast<DWORD_PTR>(&wma2), 0), MMSYSERR_NOERROR);
    // collectDriver adds an id once per matching tag, so 1 also means that the driver lists this
    // tag only once.
    ASSERT_EQ(wma2.found.size(), 1u);
    DriverSearch mp3{0x0055, {}};
    ASSERT_EQ(acmDriverEnum(collectDriver, reinterpret_cast<DWORD_PTR>(&mp3), 0), MMSYSERR_NOERROR);
    EXPECT_TRUE(mp3.found.empty()) << "no driver claims MPEG layer 3";

    // A short details record gets only what fits.
    ACMDRIVERDETAILS details{};
    // The stated size ends just before cFilterTags. cFormatTags lies within it and is filled,
    // while szShortName lies beyond and keeps its zeros.
    details.cbStruct = offsetof(ACMDRIVERDETAILS, cFilterTags);
    ASSERT_EQ(acmDriverDetails(wma2.found[0], &details, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(details.cFormatTags, 3u);
    EXPECT_EQ(details.szShortName[0], '\0');

    // Enumerating PCM by tag lists a rate outside the standard ones when the
    // given format has it; converting from WMA lists its own rate and channels.
    WAVEFORMATEX given{};
    given.wFormatTag = WAVE_FORMAT_PCM;
    given.nChannels = 2;
    // The block size and byte rate are left at 0 here, so the listed formats must bring values of
    // their own.
    given.nSamplesPerSec = 20050;
    given.wBitsPerSample = 16;
    ACMFORMATDETAILS formats{};
    formats.cbStruct = sizeof(formats);
    formats.dwFormatTag = WAVE_FORMAT_PCM;
    formats.pwfx = &given;
    formats.cbwfx = sizeof(given);
    std::vector<WAVEFORMATEX> listed;
    ASSERT_EQ(acmFormatEnum(nullptr, &formats, collectFormat, reinterpret_cast<DWORD_PTR>(&listed),
                            ACM_FORMATENUMF_WFORMATTAG | ACM_FORMATENUMF_NSAMPLESPERSEC),
              MMSYSERR_NOERROR);
    ASSERT_EQ(listed.size(), 4u);
    for (const auto& format : listed) {
        EXPECT_EQ(+format.nSamplesPerSec, 20050u);
        // Stereo at 16 bits, for example, gives 2 * 16 / 8 = 4 bytes per block and 20050 * 4 =
        // 80200 bytes per second.
        EXPECT_EQ(+format.nBlockAlign, +format.nChannels * +format.wBitsPerSample / 8);
        EXPECT_EQ(+format.nAvgBytesPerSec, 20050u * +format.nBlockAlign);
    }

    WAVEFORMATEX wma{};
    wma.wFormatTag = WAVE_FORMAT_WMAUDIO2;
    wma.nChannels = 1;
    wma.nSamplesPerSec = 32000;
    wma.nBlockAlign = 743;
    formats.pwfx = &wma;
    // collectFormat appends, so the earlier results would otherwise be counted again.
    listed.clear();
    ASSERT_EQ(
        acmFormatEnum(nullptr, &formats, collectFormat, reinterpret_cast<DWORD_PTR>(&listed), ACM_FORMATENUMF_CONVERT),
        MMSYSERR_NOERROR);
    ASSERT_EQ(listed.size(), 2u);
    // The order matters too: the 16-bit format has to come first.
    EXPECT_EQ(+listed[0].wBitsPerSample, 16);
    EXPECT_EQ(+listed[0].nChannels, 1);
    EXPECT_EQ(+listed[0].nSamplesPerSec, 32000u);

    ACMFORMATTAGDETAILS tag{};
    tag.cbStruct = sizeof(tag);
    // The driver reports three tags, at indexes 0 to 2, so 3 is the first one out of range.
    tag.dwFormatTagIndex = 3;
    EXPECT_EQ(acmFormatTagDetails(nullptr, &tag, ACM_FORMATTAGDETAILSF_INDEX), MMSYSERR_INVALPARAM);
    // The unknown tag asks for the largest format across all tags. It has to agree with the metric
    // from which open() sizes its buffer.
    tag.dwFormatTag = WAVE_FORMAT_UNKNOWN;
    ASSERT_EQ(acmFormatTagDetails(nullptr, &tag, ACM_FORMATTAGDETAILSF_LARGESTSIZE), MMSYSERR_NOERROR);
    DWORD largest = 0;
    ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
    EXPECT_EQ(tag.cbFormatSize, largest);
    // A value that was never given out as a handle must be refused with an error.
    EXPECT_EQ(acmDriverClose(reinterpret_cast<HACMDRIVER>(0x1234), 0), MMSYSERR_INVALHANDLE);
}
