// The WMA side of the decoder: ASF headers and data packets as ffmpeg
// writes them (several payloads per packet), the packet layouts other
// servers send, and what broken or hostile packets and headers do.
#include "play/asf_packet.h"
#include "tests/play/decoder_probes.h"
#include "tests/play/play_fixtures.h"

#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

using namespace orvane::test;

namespace {

// ffmpeg gives the only stream of an audio-only file the number 1; writePacket labels its foreign
// payloads with the next number, 2.
constexpr int kAudioStream = 1;
// Counted from the start of the object, its 24-byte head included, like the two offsets below. The
// minimum packet size sits in the four bytes before it, so changing the maximum alone makes the
// two differ.
constexpr size_t kFilePropertiesMaxPacketOffset = 96;
// Two little-endian bytes: the low seven bits are the stream number and the top bit marks
// encrypted content, so 0x8001 is stream 1, encrypted.
constexpr size_t kStreamFlagsOffset = 72;
// The wave format starts here with its two-byte tag; its length is the dword at offset 64 of the
// same object.
constexpr size_t kWaveFormatTagOffset = 78;

struct WmaCase {
    const char* codec;
    int sampleRate;
    int channels;
    const char* bitrate;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const WmaCase& c, std::ostream* out)
{
    *out << c.codec << " " << c.sampleRate << " Hz " << c.channels << " ch";
}

// The codec name is also the cache key, the file name and the test name suffix, so it must be
// unique and hold only letters, digits and underscores.
const WmaCase kWmaCases[] = {
    {"wmav2", 44100, 2, "64k"},
    {"wmav1", 22050, 1, "32k"},
};

// Where the first object with this GUID starts in a header, or 0.
size_t findObject(const Bytes& header, const asf::Guid& guid, size_t from = asf::kHeaderObjectHead)
{
    // The walk goes from object to object by their size fields, and the loop condition keeps the
    // GUID and the size readable. 0 can mean "not found" because the default start lies behind the
    // header object's own head.
    size_t at = from;
    while (at + asf::kObjectHead <= header.size()) {
        if (std::equal(guid.bytes, guid.bytes + 16, header.begin() + static_cast<std::ptrdiff_t>(at)))
            return at;
        uint64_t size = 0;
        // The size is little-endian, so the loop starts at its last byte.
        for (int i = 7; i >= 0; --i)
            size = (size << 8) | header[at + 16 + static_cast<size_t>(i)];
        // A size of 0 would keep the walk on the same object forever.
        if (size < asf::kObjectHead)
            return 0;
        at += static_cast<size_t>(size);
    }
    return 0;
}

size_t audioStreamObject(const Bytes& header)
{
    for (size_t at = findObject(header, asf::kStreamPropertiesObject); at != 0;
         at = findObject(header, asf::kStreamPropertiesObject, at + 1)) {
        // The stream type GUID comes right after the 24-byte object head.
        if (std::equal(asf::kAudioMediaType.bytes, asf::kAudioMediaType.bytes + 16,
                       header.begin() + static_cast<std::ptrdiff_t>(at + 24)))
            return at;
    }
    return 0;
}

// Overwrites bytes in place, low byte first: 0x0162 with size 2 becomes 62 01. The range must
// already exist, and size may be at most 4, since a 32-bit value cannot be shifted further. Size 0
// writes nothing, which putField relies on for absent fields.
void putLe(Bytes& bytes, size_t at, uint32_t value, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Writes ASF data packets of a chosen layout.
struct PacketLayout {
    // Shown in the failure trace. The only member without a default, so a layout can be written as
    // its text alone and adjusted afterwards.
    const char* what;
    bool multiple = false;
    unsigned packetLengthType = 0;  // 0 none, 1 byte, 2 word, 3 dword
    unsigned paddingType = 1;
    unsigned sequenceType = 0;
    unsigned replicatedType = 1;
    unsigned offsetType = 3;
    unsigned objectNumberType = 1;
    unsigned payloadLengthType = 2;
    bool fixedSize = true;  // padded up to the stream's packet size
    bool paddingLeftOut = false;  // the server left the padding out, the reader filled 0xFF in
    bool unknownSize = false;  // the header gives no single packet size
    bool paddingCut = false;  // the padding is left out and nothing fills it in
    int otherStreamPayloads = 0;  // payloads of another stream in front of ours
};

// Type 3 means four bytes, not three. The mask lets mapPacket pass a flags byte that is merely
// shifted, with higher bits still set.
size_t fieldSize(unsigned type)
{
    static constexpr size_t kSizes[4] = {0, 1, 2, 4};
    return kSizes[type & 3];
}

void putField(Bytes& out, unsigned type, uint32_t value)
{
    const size_t at = out.size();
    out.resize(at + fieldSize(type));
    putLe(out, at, value, fieldSize(type));
}

// The fields follow in the order ASF fixes: stream number, object number, offset, replicated
// length, replicated data, payload length. A change here must be repeated in packetHeadSize.
void putPayloadHead(Bytes& out, const PacketLayout& layout, int stream, size_t size)
{
    constexpr uint32_t kReplicated = 8;
    // The top bit is the key frame flag; the stream number takes the low seven bits.
    out.push_back(static_cast<unsigned char>(stream | 0x80));
    putField(out, layout.objectNumberType, 1);
    putField(out, layout.offsetType, 0);
    putField(out, layout.replicatedType, kReplicated);
    // ASF keeps the media object's size and presentation time in these eight bytes; both stay zero
    // here.
    out.insert(out.end(), kReplicated, 0);
    // A lone payload has no length field: it runs up to the padding, so its end follows from the
    // packet size and the padding length.
    if (layout.multiple)
        putField(out, layout.payloadLengthType, static_cast<uint32_t>(size));
}

// Must equal what writePacket puts around the payload bytes, because the padding and the room for
// audio are worked out from it. The default layout gives 12 + 15 = 27 bytes; several payloads with
// two foreign ones in front give 13 + 3 * 17 = 64.
size_t packetHeadSize(const PacketLayout& layout)
{
    // Three bytes of error correction, two of flags, the optional fields, then six for send time
    // and duration.
    size_t size =
        3 + 2 + fieldSize(layout.packetLengthType) + fieldSize(layout.sequenceType) + fieldSize(layout.paddingType) + 6;
    if (layout.multiple)
        size += 1;
    const size_t payloadHead = 1 + fieldSize(layout.objectNumberType) + fieldSize(layout.offsetType) +
        fieldSize(layout.replicatedType) + 8 + (layout.multiple ? fieldSize(layout.payloadLengthType) : 0);
    return size + payloadHead * (1 + static_cast<size_t>(layout.otherStreamPayloads));
}

// Builds one packet around the given audio bytes. With fixedSize the heads, foreign payloads and
// audio must fit into packetSize, or the unsigned subtractions wrap around.
Bytes writePacket(const PacketLayout& given, const unsigned char* payload, size_t size, uint32_t packetSize)
{
    // The layout test subtracts the same 5 bytes per foreign payload when it works out the room
    // for audio.
    constexpr size_t kOtherPayload = 5;
    constexpr size_t kVariablePadding = 7;
    const size_t other = kOtherPayload * static_cast<size_t>(given.otherStreamPayloads);
    PacketLayout layout = given;
    // A short last packet needs a wider padding field.
    if (layout.fixedSize && layout.paddingType == 1 && packetSize - (packetHeadSize(layout) + other + size) > 0xFF)
        layout.paddingType = 2;
    // Computed after the padding type is settled, because the wider field makes the head one byte
    // longer: 256 spare bytes become 255 bytes of padding.
    const size_t used = packetHeadSize(layout) + other + size;
    const size_t total = layout.fixedSize ? packetSize : used + (layout.unknownSize ? 0 : kVariablePadding);
    const uint32_t padding = static_cast<uint32_t>(total - used);
    // The top bit says that error correction data is present, and the low bits that two bytes of
    // it follow.
    Bytes out = {0x82, 0, 0};
    // Bit 0 tells of several payloads; the types of sequence, padding and packet length take two
    // bits each above it. The layout with three word fields gives 4 + 16 + 64 = 0x54.
    out.push_back(static_cast<unsigned char>((layout.multiple ? 1 : 0) | (layout.sequenceType << 1) |
                                             (layout.paddingType << 3) | (layout.packetLengthType << 5)));
    // Replicated length, offset and object number types, two bits each, then type 1 for the stream
    // number, which is one byte. The defaults give 1 + 12 + 16 + 64 = 0x5D.
    out.push_back(static_cast<unsigned char>(layout.replicatedType | (layout.offsetType << 2) |
                                             (layout.objectNumberType << 4) | (1u << 6)));
    putField(out, layout.packetLengthType, static_cast<uint32_t>(total));
    putField(out, layout.sequenceType, 0);
    // Written even when the padding is cut off or filled differently below, so the head then
    // announces padding that the packet does not hold as such.
    putField(out, layout.paddingType, padding);
    out.insert(out.end(), 6, 0);
    // The payload count takes the low six bits and the length type the top two: three payloads
    // with word lengths give 0x83.
    if (layout.multiple)
        out.push_back(static_cast<unsigned char>((layout.otherStreamPayloads + 1) | (layout.payloadLengthType << 6)));
    for (int i = 0; i < layout.otherStreamPayloads; ++i) {
        // If these bytes reached the codec, the PCM would no longer match the reference run.
        putPayloadHead(out, layout, kAudioStream + 1, kOtherPayload);
        out.insert(out.end(), kOtherPayload, 0xFF);
    }
    putPayloadHead(out, layout, kAudioStream, size);
    out.insert(out.end(), payload, payload + size);
    out.insert(out.end(), padding, layout.paddingLeftOut ? 0xFF : 0x00);
    if (layout.unknownSize)
        out.insert(out.end(), 40, 0xFF);  // the reader's fill up to its packet length
    // Ends the packet right behind the audio, shorter than both the stream's packet size and its
    // own padding field suggest.
    if (layout.paddingCut)
        out.resize(used);
    return out;
}

// Both codecs run in one suite and share the directory and the map, so ffmpeg encodes once per
// codec rather than once per test.
class WmaDecoderTest : public ::testing::TestWithParam<WmaCase> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        made_ = new std::map<std::string, std::string>;
    }
    static void TearDownTestSuite()
    {
        delete made_;
        delete dir_;
    }

    // The ffmpeg fixture of this case, made once.
    const std::string& fixture()
    {
        const WmaCase& c = GetParam();
        // The lookup adds an empty path for a new codec. If that path is still empty after a
        // failed attempt, the next test tries again. References into a std::map stay valid when
        // other entries are added.
        std::string& path = (*made_)[c.codec];
        if (path.empty())
            path = makeWmaAsf(*dir_, std::string(c.codec) + ".asf", c.codec, c.sampleRate, c.channels, 3.0, 1000,
                              {"-b:a", c.bitrate});
        return path;
    }

    static TempDir* dir_;
    static std::map<std::string, std::string>* made_;
};

TempDir* WmaDecoderTest::dir_ = nullptr;
std::map<std::string, std::string>* WmaDecoderTest::made_ = nullptr;

// The result only points into the header's bytes, so the header must outlive its use and must not
// be patched to another length afterwards.
StreamMediaInfo asfMedia(const Bytes& header)
{
    StreamMediaInfo media;
    media.mediaType = kMediaTypeAsf;
    media.header = header.data();
    media.headerLength = static_cast<int>(header.size());
    return media;
}

// Decodes every packet; the results in packet order.
std::vector<DecoderResult> decodePackets(CMpegDecoder& decoder, const std::vector<Bytes>& packets)
{
    std::vector<DecoderResult> results;
    // A failed packet does not stop the loop, so results[i] belongs to packets[i].
    for (const Bytes& packet : packets) {
        ByteBuffer buffer = copyBuffer(packet.data(), packet.size());
        results.push_back(decoder.DecodeData(buffer, static_cast<int>(packet.size()), nullptr));
    }
    return results;
}

// The audio payload bytes of a file, in order, and its header.
Bytes audioBitstream(const AsfFile& asf)
{
    // Joins the stream 1 payloads without their packet heads, so that the layout test can cut the
    // same bytes into packets of its own.
    const uint32_t packetSize = asf::ReadHeader(asf.header.data(), asf.header.size()).packetSize;
    Bytes stream;
    for (const Bytes& packet : asf.packets)
        asf::ExtractPayload(packet.data(), packet.size(), kAudioStream, packetSize, stream);
    return stream;
}

}  // namespace

TEST_P(WmaDecoderTest, DecodesWhatFfmpegDecodesInPiecesOf1024Bytes)
{
    const WmaCase& c = GetParam();
    ASSERT_FALSE(fixture().empty()) << "ffmpeg could not make the ASF file";
    const AsfFile asf = splitAsf(readBytes(fixture()));
    ASSERT_GT(asf.packets.size(), 4u);

    RecordingDecoder decoder;
    RecordingSinks sinks;
    sinks.attach(decoder);
    const StreamMediaInfo media = asfMedia(asf.header);
    ASSERT_EQ(decoder.InitStream(asf.packets[0].data(), static_cast<int>(asf.packets[0].size()), &media), derr_NoError);
    const auto settings = sinks.settings();
    // The settings must arrive once, during InitStream, before any packet is decoded.
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].sampleRate, c.sampleRate);
    EXPECT_EQ(settings[0].channels, c.channels);
    EXPECT_EQ(settings[0].bitsPerSample, 16);
    EXPECT_EQ(settings[0].sampleWidth, 2 * c.channels);
    // Counted in bytes of PCM per second: 44100 * 2 * 2 = 176400 for the stereo case, 22050 * 2 =
    // 44100 for the mono one.
    EXPECT_EQ(settings[0].bitrate, c.sampleRate * 2 * c.channels);
    EXPECT_EQ(settings[0].lengthSeconds, 0);

    // ffmpeg writes several payloads per packet; every packet must decode.
    size_t pieces = 0;
    for (const Bytes& packet : asf.packets) {
        ByteBuffer buffer = copyBuffer(packet.data(), packet.size());
        ASSERT_EQ(decoder.DecodeData(buffer, static_cast<int>(packet.size()), nullptr), derr_NoError);
        // Every piece of this packet is 1024 bytes save the last; the flush has them all.
        int sum = 0;
        // pieces is the number seen before this packet, so the loop visits just the new ones. A
        // short piece is allowed only at the end of each packet's output.
        for (size_t i = pieces; i < decoder.pieceLengths.size(); ++i) {
            if (i + 1 < decoder.pieceLengths.size()) {
                ASSERT_EQ(decoder.pieceLengths[i], CMpegDecoder::kWmaPcmPiece);
            }
            ASSERT_LE(decoder.pieceLengths[i], CMpegDecoder::kWmaPcmPiece);
            sum += decoder.pieceLengths[i];
        }
        pieces = decoder.pieceLengths.size();
        ASSERT_EQ(decoder.flushes.back().length, sum);
    }
    EXPECT_TRUE(sinks.errors().empty());

    const std::vector<int16_t> reference = decodeWithFfmpegS16(fixture());
    ASSERT_FALSE(reference.empty());
    // The two decoders may start at different samples, so the recordings are lined up before they
    // are compared.
    const Alignment alignment = bestAlignment(decoder.pcm, reference, c.channels, 4096);
    EXPECT_LT(alignment.rms, 16) << "shift " << alignment.shiftFrames;
    // Without this floor a small error over a short stretch would pass as a match.
    EXPECT_GT(alignment.overlapSamples, reference.size() * 9 / 10);
    EXPECT_NEAR(zeroCrossingHz(decoder.pcm, c.channels, c.sampleRate), 1000, 5);
}

TEST_P(WmaDecoderTest, OtherPacketLayoutsDecodeAlike)
{
    ASSERT_FALSE(fixture().empty());
    const AsfFile asf = splitAsf(readBytes(fixture()));
    const uint32_t packetSize = asf::ReadHeader(asf.header.data(), asf.header.size()).packetSize;
    ASSERT_GT(packetSize, 0u);
    const Bytes stream = audioBitstream(asf);
    ASSERT_GT(stream.size(), 10000u);

    // The PCM of ffmpeg's own packets is the yardstick; each layout carries the same audio bytes
    // and has to reproduce it exactly.
    RecordingDecoder original;
    const StreamMediaInfo media = asfMedia(asf.header);
    ASSERT_EQ(original.InitStream(nullptr, 0, &media), derr_NoError);
    decodePackets(original, asf.packets);
    ASSERT_FALSE(original.pcm.empty());

    PacketLayout layouts[] = {
        {"one payload, byte padding"},
        {"one payload with its packet length, word fields"},
        {"one payload, padding left out and filled with 0xFF"},
        {"one payload, no packet size known"},
        {"several payloads with another stream's in front"},
        {"several payloads, dword lengths"},
        {"one payload, padding left out and not filled in"},
    };
    // The settings below go by array index, so a new layout belongs at the end of the list.
    layouts[1].packetLengthType = 2;
    layouts[1].paddingType = 2;
    layouts[1].sequenceType = 2;
    layouts[1].replicatedType = 2;
    layouts[1].objectNumberType = 3;
    layouts[1].fixedSize = false;
    layouts[2].paddingLeftOut = true;
    layouts[3].fixedSize = false;
    layouts[3].unknownSize = true;
    layouts[3].paddingType = 0;
    layouts[4].multiple = true;
    layouts[4].otherStreamPayloads = 2;
    layouts[5].multiple = true;
    layouts[5].payloadLengthType = 3;
    layouts[5].replicatedType = 3;
    layouts[5].offsetType = 2;
    layouts[5].sequenceType = 1;
    layouts[6].paddingCut = true;

    for (const PacketLayout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        Bytes header = asf.header;
        if (layout.unknownSize) {
            const size_t file = findObject(header, asf::kFilePropertiesObject);
            ASSERT_NE(file, 0u);
            // With the maximum 100 above the minimum, the header no longer names one packet size.
            putLe(header, file + kFilePropertiesMaxPacketOffset, packetSize + 100, 4);
        }
        // Pieces that fill a packet of the stream's size; without a packet
        // size the payload must not end in 0xFF, which the reader's fill
        // would take for its own.
        const size_t room = packetSize - packetHeadSize(layout) - 5 * static_cast<size_t>(layout.otherStreamPayloads) -
            (layout.paddingType ? 8 : 0);
        std::vector<Bytes> packets;
        for (size_t at = 0; at < stream.size();) {
            // With a byte padding field a full piece leaves 8 bytes over. For a packet size of
            // 1000 the default layout takes 1000 - 27 - 8 = 965 bytes of audio and pads with 8.
            size_t size = std::min(room, stream.size() - at);
            // Trailing 0xFF bytes move to the next packet. At least one byte always stays, or the
            // outer loop would not advance.
            while (layout.unknownSize && size > 1 && stream[at + size - 1] == 0xFF)
                --size;
            packets.push_back(writePacket(layout, stream.data() + at, size, packetSize));
            at += size;
        }

        RecordingDecoder decoder;
        RecordingSinks sinks;
        sinks.attach(decoder);
        const StreamMediaInfo patched = asfMedia(header);
        ASSERT_EQ(decoder.InitStream(nullptr, 0, &patched), derr_NoError);
        const auto results = decodePackets(decoder, packets);
        EXPECT_EQ(std::count(results.begin(), results.end(), derr_NoError), static_cast<long>(results.size()));
        // The runs may differ in length, so only the shared part is compared; the check on its
        // size keeps a nearly empty run from passing.
        const size_t common = std::min(decoder.pcm.size(), original.pcm.size());
        EXPECT_GT(common, original.pcm.size() * 9 / 10);
        EXPECT_TRUE(std::equal(decoder.pcm.begin(), decoder.pcm.begin() + static_cast<std::ptrdiff_t>(common),
                               original.pcm.begin()))
            << "the same audio bytes decoded to other PCM";
    }
}

// The codec becomes the suffix, as in Codecs/WmaDecoderTest.OtherPacketLayoutsDecodeAlike/wmav2.
INSTANTIATE_TEST_SUITE_P(Codecs, WmaDecoderTest, ::testing::ValuesIn(kWmaCases),
                         [](const auto& info) { return std::string(info.param.codec); });

// One short encoded tone serves the whole suite. Tests damage copies of its header and packets,
// since a change to the shared data would leak into the next test.
class WmaFailureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        const std::string path = makeWmaAsf(*dir_, "tone.asf", "wmav2", 44100, 2, 1.0, 1000, {"-b:a", "64k"});
        // A failed encode gives an empty AsfFile, which SetUp turns into a readable failure of
        // each test.
        asf_ = new AsfFile(path.empty() ? AsfFile{} : splitAsf(readBytes(path)));
    }
    static void TearDownTestSuite()
    {
        delete asf_;
        delete dir_;
    }
    void SetUp() override { ASSERT_GT(asf_->packets.size(), 2u) << "ffmpeg could not make the ASF file"; }

    static TempDir* dir_;
    static AsfFile* asf_;
};

TempDir* WmaFailureTest::dir_ = nullptr;
AsfFile* WmaFailureTest::asf_ = nullptr;

TEST_F(WmaFailureTest, HeaderProblemsGiveTheirResults)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&)> patch;
        DecoderResult atStart;
        DecoderResult perPacket;
        // Errors the sinks receive over the whole run, with neighbouring repeats merged into one.
        std::vector<DecoderResult> reported;
    };
    // Three patterns show up. Without a usable audio stream object InitStream still succeeds and
    // each packet fails as uninitialized. With a stream whose format finds no codec InitStream
    // fails as well. Encryption is reported only when packets arrive.
    const Case cases[] = {
        {"as written", [](Bytes&) {}, derr_NoError, derr_NoError, {}},
        {"no codec for the format tag (WMA Pro)",
         [](Bytes& h) { putLe(h, audioStreamObject(h) + kWaveFormatTagOffset, 0x0162, 2); },
         derr_WmaDecoderNotFound,
         derr_WmaStreamUnInitialized,
         {derr_WmaDecoderNotFound, derr_WmaStreamUnInitialized}},
        {"encrypted audio stream",
         [](Bytes& h) { putLe(h, audioStreamObject(h) + kStreamFlagsOffset, 0x8001, 2); },
         derr_NoError,
         derr_WmaUnsupportedType,
         {derr_WmaUnsupportedType}},
        {"no audio stream",
         [](Bytes& h) {
             // Turns the audio stream into a video stream by swapping the type GUID behind the
             // object head.
             const size_t at = audioStreamObject(h) + 24;
             std::copy(asf::kVideoMediaType.bytes, asf::kVideoMediaType.bytes + 16, h.begin() + static_cast<long>(at));
         },
         derr_NoError,
         derr_WmaStreamUnInitialized,
         {derr_WmaStreamUnInitialized}},
        {"object size too large",
         [](Bytes& h) { putLe(h, audioStreamObject(h) + 16, 0xFFFFFF00u, 4); },
         derr_NoError,
         derr_WmaStreamUnInitialized,
         {derr_WmaStreamUnInitialized}},
        {"object size below its head",
         [](Bytes& h) { putLe(h, asf::kHeaderObjectHead + 16, 10, 4); },
         derr_NoError,
         derr_WmaStreamUnInitialized,
         {derr_WmaStreamUnInitialized}},
        {"wave format longer than its object",
         [](Bytes& h) { putLe(h, audioStreamObject(h) + 64, 5000, 4); },
         derr_WmaDecoderNotFound,
         derr_WmaStreamUnInitialized,
         {derr_WmaDecoderNotFound, derr_WmaStreamUnInitialized}},
        {"header cut short",
         [](Bytes& h) { h.resize(audioStreamObject(h) + 40); },
         derr_NoError,
         derr_WmaStreamUnInitialized,
         {derr_WmaStreamUnInitialized}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes header = asf_->header;
        // Has to come before asfMedia, which records the header's length as it is at that moment.
        c.patch(header);
        RecordingDecoder decoder;
        RecordingSinks sinks;
        sinks.attach(decoder);
        const StreamMediaInfo media = asfMedia(header);
        EXPECT_EQ(decoder.InitStream(nullptr, 0, &media), c.atStart);
        // The second packet shows that the failure lasts and does not clear after the first
        // report.
        const std::vector<Bytes> two(asf_->packets.begin(), asf_->packets.begin() + 2);
        EXPECT_EQ(decodePackets(decoder, two), std::vector<DecoderResult>(2, c.perPacket));
        auto errors = sinks.errors();
        // A start error followed by two equal packet errors shrinks to two entries.
        errors.erase(std::unique(errors.begin(), errors.end()), errors.end());
        EXPECT_EQ(errors, c.reported);
    }
}

// Offsets in a packet of several payloads, read from its flags.
struct PacketMap {
    size_t payloadFlags = 0;
    size_t replicatedLength = 0;  // of the first payload
    size_t replicatedLengthSize = 0;
    size_t payloadLength = 0;
    size_t payloadLengthSize = 0;
};

// Expects an intact packet with two bytes of error correction data and several payloads; nothing
// is checked against the packet's length.
PacketMap mapPacket(const Bytes& p)
{
    PacketMap map;
    const unsigned lengthTypes = p[3];
    const unsigned properties = p[4];
    // With byte padding as the only optional field this is 5 + 1 + 6 = 12.
    map.payloadFlags = 5 + fieldSize(lengthTypes >> 5) + fieldSize(lengthTypes >> 1) + fieldSize(lengthTypes >> 3) + 6;
    // The 2 skips the payload flags and the stream number. From 12, with property flags 0x5D, this
    // is 12 + 2 + 1 + 4 = 19, and eight replicated bytes then put the payload length at 28.
    map.replicatedLength = map.payloadFlags + 2 + fieldSize(properties >> 4) + fieldSize(properties >> 2);
    map.replicatedLengthSize = fieldSize(properties);
    uint32_t replicated = 0;
    for (size_t i = 0; i < map.replicatedLengthSize; ++i)
        replicated |= uint32_t{p[map.replicatedLength + i]} << (8 * i);
    map.payloadLength = map.replicatedLength + map.replicatedLengthSize + replicated;
    map.payloadLengthSize = fieldSize(p[map.payloadFlags] >> 6);
    return map;
}

TEST_F(WmaFailureTest, BrokenPacketsGiveNoPayloadAndNeverReadPastTheEnd)
{
    const Bytes& good = asf_->packets[1];
    // mapPacket's offsets hold only for a packet of several payloads.
    ASSERT_TRUE(good[3] & 1) << "ffmpeg wrote a packet of one payload";
    const PacketMap map = mapPacket(good);
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        DecoderResult expected;
    };
    // The head is at least 11 bytes long even without optional fields, so a cut after 10 lands
    // inside it whatever ffmpeg chose.
    const Case cases[] = {
        {"no error correction data",
         [&] {
             Bytes p = good;
             p[0] = 0x02;
             return p;
         },
         derr_WmaUnsupportedType},
        {"cut inside the packet head", [&] { return Bytes(good.begin(), good.begin() + 10); }, derr_WmaUnsupportedType},
        {"cut inside the replicated data",
         [&] { return Bytes(good.begin(), good.begin() + static_cast<long>(map.replicatedLength + 3)); },
         derr_WmaUnsupportedType},
        {"cut inside a payload",
         [&] { return Bytes(good.begin(), good.begin() + static_cast<long>(map.payloadLength + 20)); },
         derr_WmaUnsupportedType},
        {"payload count beyond the packet",
         [&] {
             Bytes p = good;
             // Keeps the two bits of the length type and raises the count to 63, the most that six
             // bits can hold.
             p[map.payloadFlags] = static_cast<unsigned char>((p[map.payloadFlags] & 0xC0) | 0x3F);
             return p;
         },
         derr_WmaUnsupportedType},
        {"payload length beyond the packet",
         [&] {
             Bytes p = good;
             putLe(p, map.payloadLength, 0xFFFFFFFFu, map.payloadLengthSize);
             return p;
         },
         derr_WmaUnsupportedType},
        {"no packet", [] { return Bytes(); }, derr_WrongParams},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDecoder decoder;
        RecordingSinks sinks;
        sinks.attach(decoder);
        const StreamMediaInfo media = asfMedia(asf_->header);
        ASSERT_EQ(decoder.InitStream(nullptr, 0, &media), derr_NoError);
        const Bytes packet = c.make();
        // An empty packet goes in as a null buffer of length 0, the one case answered with
        // derr_WrongParams.
        ByteBuffer buffer = packet.empty() ? nullptr : copyBuffer(packet.data(), packet.size());
        EXPECT_EQ(decoder.DecodeData(buffer, static_cast<int>(packet.size()), nullptr), c.expected);
        // One bad packet must give exactly one report, equal to the returned result.
        EXPECT_EQ(sinks.errors(), std::vector<DecoderResult>{c.expected});
    }
}

TEST_F(WmaFailureTest, RandomDamageNeverBreaksTheDecoder)
{
    // Runs under the sanitizers: damaged headers and packets may fail, but
    // never read or write out of bounds.
    std::mt19937 random(20240613);
    for (int round = 0; round < 200; ++round) {
        Bytes header = asf_->header;
        // Only odd rounds damage the header; in even rounds the intact one lets the damaged
        // packets get further into the decoder.
        if (round % 2)
            for (int i = 0; i < 3; ++i)
                header[random() % header.size()] = static_cast<unsigned char>(random());
        RecordingDecoder decoder;
        const StreamMediaInfo media = asfMedia(header);
        // The result is ignored because a damaged header may rightly be refused; the packets are
        // fed in either way.
        decoder.InitStream(nullptr, 0, &media);
        std::vector<Bytes> packets;
        for (size_t i = 0; i < 3 && i < asf_->packets.size(); ++i) {
            Bytes packet = asf_->packets[i];
            // The damage stays within the first 64 bytes, where the packet's heads begin; the
            // packet must be at least that long.
            for (int j = 0; j < 4; ++j)
                packet[random() % 64] = static_cast<unsigned char>(random());
            // Leaves between 1 byte and the full length. An empty packet would give
            // derr_WrongParams, which is not among the results accepted below.
            packet.resize(random() % packet.size() + 1);
            packets.push_back(std::move(packet));
        }
        for (DecoderResult result : decodePackets(decoder, packets))
            EXPECT_TRUE(result == derr_NoError || result == derr_WmaUnsupportedType ||
                        result == derr_WmaStreamUnInitialized || result == derr_WmaDecodeFailed)
                << result;
    }
}

TEST(WmaVideoStream, OnlyTheAudioStreamIsDecoded)
{
    TempDir dir;
    const std::string path = dir.file("av.asf");
    // The video input comes first, so video becomes stream 1 and audio stream 2.
    ASSERT_TRUE(
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:d=2", "-f", "lavfi", "-i", "sine=f=1000:d=2:r=44100",
                   "-ac", "2", "-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "64k", "-f", "asf", path}));
    const AsfFile asf = splitAsf(readBytes(path));
    ASSERT_GT(asf.packets.size(), 2u);
    RecordingDecoder decoder;
    const StreamMediaInfo media = asfMedia(asf.header);
    ASSERT_EQ(decoder.InitStream(nullptr, 0, &media), derr_NoError);
    const uint32_t packetSize = asf::ReadHeader(asf.header.data(), asf.header.size()).packetSize;
    const auto results = decodePackets(decoder, asf.packets);
    for (size_t i = 0; i < asf.packets.size(); ++i) {
        Bytes audio;
        // ExtractPayload decides which packets hold audio; those with video alone must be refused
        // as unsupported, not passed to the codec.
        const bool hasAudio = asf::ExtractPayload(asf.packets[i].data(), asf.packets[i].size(), 2, packetSize, audio);
        EXPECT_EQ(results[i], hasAudio ? derr_NoError : derr_WmaUnsupportedType) << "packet " << i;
    }
    // Video bytes fed to the audio codec would spoil the clean 1000 Hz tone.
    EXPECT_NEAR(zeroCrossingHz(decoder.pcm, 2, 44100), 1000, 5);
}
