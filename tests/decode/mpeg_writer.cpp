#include "tests/decode/mpeg_writer.h"

namespace orvane::test {

void BitWriter::put(uint32_t value, int bits)
{
    // Highest bit first: put(0xfff, 12) leaves the bytes 0xff 0xf0, and the next call continues in
    // the low half of the second. A width of 0 writes nothing, which the scalefactor code relies
    // on.
    for (int i = bits - 1; i >= 0; --i) {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if ((value >> i) & 1)
            m_bytes.back() = static_cast<char>(m_bytes.back() | (0x80 >> (m_bits % 8)));
        ++m_bits;
    }
}

void BitWriter::padToByte()
{
    while (m_bits % 8)
        put(0, 1);
}

// The register is passed in and returned, so separate stretches of bits can be chained into one
// checksum.
uint16_t mpegCrc(const std::string& data, size_t start, size_t bits, uint16_t crc)
{
    uint32_t value = crc;
    for (size_t i = start; i < start + bits; ++i) {
        const uint32_t bit = (static_cast<unsigned char>(data[i / 8]) >> (7 - i % 8)) & 1;
        const uint32_t top = (value >> 15) & 1;
        value = (value << 1) & 0xffff;
        if (top ^ bit)
            value ^= 0x8005;
    }
    return static_cast<uint16_t>(value);
}

namespace {

void putHeader(BitWriter& w, int layerBits, bool crc, int bitrateIndex, int rateIndex, int mode, int modeExtension)
{
    w.put(0xfff, 12);
    w.put(1, 1);  // MPEG-1
    w.put(layerBits, 2);
    // The flag is inverted in the stream: 0 announces a checksum.
    w.put(crc ? 0 : 1, 1);
    w.put(bitrateIndex, 4);
    w.put(rateIndex, 2);
    w.put(0, 1);  // padding
    w.put(0, 1);  // private
    w.put(mode, 2);
    w.put(modeExtension, 2);
    w.put(0, 4);  // copyright, original, emphasis
    if (crc)
        w.put(0, 16);  // filled in afterwards
}

void fillCrc(std::string& bytes, size_t protectedBits)
{
    // Covers the second half of the header, bits 16..31, then skips the checksum's own bits 32..47
    // and goes on at bit 48, where the body starts.
    const uint16_t crc = mpegCrc(bytes, 16, 16, 0xffff);
    const uint16_t full = mpegCrc(bytes, 48, protectedBits, crc);
    bytes[4] = static_cast<char>(full >> 8);
    bytes[5] = static_cast<char>(full & 0xff);
}

}  // namespace

std::string writeLayer1(const Layer1Frame& frame)
{
    BitWriter w;
    putHeader(w, 3, frame.crc, 12, 1, frame.mode, frame.modeExtension);  // 384 kbit/s
    const int channels = frame.mode == 3 ? 1 : 2;
    // From this subband on, joint stereo sends one allocation and one set of samples for both
    // channels: extension 0 gives 4, extension 3 gives 16. In the other modes nothing is shared.
    const int bound = frame.mode == 1 ? 4 + 4 * frame.modeExtension : 32;
    const size_t allocationStart = w.bitCount();
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
            w.put(frame.allocation[ch][sb] ? frame.allocation[ch][sb] - 1 : 0, 4);
    const size_t allocationBits = w.bitCount() - allocationStart;
    auto allocated = [&](int ch, int sb) { return frame.allocation[sb < bound ? ch : 0][sb]; };
    // Scalefactors go out for both channels even in shared subbands, where channel 0's allocation
    // decides for both.
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocated(ch, sb))
                w.put(frame.scalefactor[ch][sb], 6);
    for (int s = 0; s < 12; ++s)
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
                if (allocated(ch, sb))
                    w.put(frame.samples[s][ch][sb], allocated(ch, sb));
    // Only fills up, never cuts: allocations needing more than 3072 bits in total would give a
    // frame longer than 384 bytes.
    while (w.bitCount() < 384 * 8)
        w.put(0, 1);
    std::string bytes = w.bytes();
    if (frame.crc)
        fillCrc(bytes, allocationBits);
    return bytes;
}

namespace {

// Bit lengths of the MPEG-1 scalefactors in transmission order.
std::vector<int> scalefactorLengths(const Layer3Channel& c)
{
    // Indexed by scalefacCompress, 0..15: the width for the lower bands, then for the upper ones.
    // Row 4 gives long blocks 11 scalefactors of 3 bits and 10 of no bits.
    static const int kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                                     {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
    const int slen1 = kSlen[c.scalefacCompress][0], slen2 = kSlen[c.scalefacCompress][1];
    std::vector<int> lengths;
    if (c.blockType == 2) {
        if (c.mixed)
            for (int b = 0; b < 8; ++b)
                lengths.push_back(slen1);
        // Mixed blocks have 8 long bands in place of the first 3 short ones, so they carry 8 + 9 *
        // 3 = 35 entries against 36 for purely short blocks.
        for (int b = c.mixed ? 3 : 0; b < 12; ++b)
            for (int w = 0; w < 3; ++w)
                lengths.push_back(b < 6 ? slen1 : slen2);
    } else {
        for (int b = 0; b < 21; ++b)
            lengths.push_back(b < 11 ? slen1 : slen2);
    }
    return lengths;
}

BitWriter channelData(const Layer3Channel& c)
{
    BitWriter w;
    const std::vector<int> lengths = scalefactorLengths(c);
    for (size_t i = 0; i < lengths.size(); ++i)
        w.put(i < c.scalefactors.size() ? static_cast<uint32_t>(c.scalefactors[i]) : 0, lengths[i]);
    // Trailing zeros are not sent. With only values[10] set, last is 11 and three groups of four
    // follow.
    int last = 576;
    while (last > 0 && c.values[last - 1] == 0)
        --last;
    const int quads = (last + 3) / 4;
    for (int q = 0; q < quads; ++q) {
        uint32_t pattern = 0;
        for (int i = 0; i < 4; ++i)
            pattern = (pattern << 1) | (c.values[4 * q + i] != 0 ? 1u : 0u);
        // The code is the inverted pattern of nonzero values: 0010 is sent as 1101, then one sign
        // bit per nonzero value. Magnitudes are not sent, so anything nonzero counts as 1 or -1.
        w.put(15 - pattern, 4);
        for (int i = 0; i < 4; ++i)
            if (c.values[4 * q + i])
                w.put(c.values[4 * q + i] < 0 ? 1 : 0, 1);
    }
    return w;
}

}  // namespace

std::string writeLayer3(const Layer3Frame& frame)
{
    const int channels = frame.mode == 3 ? 1 : 2;
    std::string data[2][2];
    size_t bits[2][2] = {};
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            const BitWriter part = channelData(frame.granule[gr][ch]);
            bits[gr][ch] = part.bitCount();
            data[gr][ch] = part.bytes();
        }

    BitWriter w;
    putHeader(w, 1, frame.crc, 14, 1, frame.mode, frame.modeExtension);
    const size_t sideStart = w.bitCount();
    // Each frame's data starts in the frame itself, so frames can be decoded in any order or
    // alone.
    w.put(0, 9);  // main_data_begin
    w.put(0, channels == 1 ? 5 : 3);
    for (int ch = 0; ch < channels; ++ch)
        w.put(0, 4);  // scfsi
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            const Layer3Channel& c = frame.granule[gr][ch];
            w.put(static_cast<uint32_t>(bits[gr][ch]), 12);
            w.put(0, 9);  // big_values
            w.put(static_cast<uint32_t>(c.globalGain), 8);
            w.put(static_cast<uint32_t>(c.scalefacCompress), 4);
            // Both branches write 23 bits, which keeps the side information at 17 bytes for mono
            // and 32 for stereo whatever the block types.
            if (c.blockType != 0) {
                w.put(1, 1);
                w.put(static_cast<uint32_t>(c.blockType), 2);
                w.put(c.mixed ? 1 : 0, 1);
                w.put(0, 10);  // table_select x2
                for (int i = 0; i < 3; ++i)
                    w.put(static_cast<uint32_t>(c.subblockGain[i]), 3);
            } else {
                w.put(0, 1);
                w.put(0, 15);  // table_select x3
                w.put(0, 4);  // region0_count
                w.put(0, 3);  // region1_count
            }
            w.put(static_cast<uint32_t>(c.preflag), 1);
            w.put(static_cast<uint32_t>(c.scalefacScale), 1);
            w.put(1, 1);  // count1 table B
        }
    const size_t sideBits = w.bitCount() - sideStart;
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            const std::string& part = data[gr][ch];
            // Copied bit by bit because a part may end inside a byte, and the next one must start
            // at the very next bit.
            for (size_t i = 0; i < bits[gr][ch]; ++i)
                w.put((static_cast<unsigned char>(part[i / 8]) >> (7 - i % 8)) & 1, 1);
        }
    // Even the fullest frame fits: four parts of at most 1278 bits plus 304 bits of header,
    // checksum and side information stay below 7680.
    while (w.bitCount() < 960 * 8)
        w.put(0, 1);
    std::string bytes = w.bytes();
    bytes.resize(960);
    if (frame.crc)
        fillCrc(bytes, sideBits);
    return bytes;
}

}  // namespace orvane::test
