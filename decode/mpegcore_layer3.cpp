// Layer III: side information, bit reservoir, scalefactors, Huffman
// decoding with requantization, joint stereo, the frequency-line hook,
// reordering, alias reduction, IMDCT and overlap-add.
#include "decode/mpegcore.h"
#include "decode/mpegcore_kernels.h"
#include "decode/mpegcore_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using mpegcore_tables::kHuffFirstBits;
using mpegcore_tables::kHuffLeaf;
using mpegcore_tables::kHuffPairBits;
using mpegcore_tables::Tables;

// The 576 lines of one granule and channel are 32 subbands of 18 lines, which is why the code
// below divides by 18 and caps at 32.
constexpr int kLines = 576;

// Zeros behind the main data, allocated beyond the main-data buffer: the
// reader's 64-bit loads reach at most 31 bytes past the data (scalefactors
// are read up to 180 bits past a part's end before the length is checked).
constexpr unsigned int kReaderSlack = 32;

// One channel's state for one granule. readSideInfo fills the fields down to count1table_select;
// the scalefactor readers then fill the arrays, and jointStereo later reads the right channel's
// arrays as intensity positions.
struct Channel {
    // Bits of scalefactors and Huffman data together, so it fixes where the next channel's part
    // starts whatever the decoders consumed.
    uint16_t part2_3_length;
    // Counts pairs of lines, so 288 is the most that fits into 576 lines.
    uint16_t big_values;
    uint16_t global_gain;
    uint16_t scalefac_compress;
    uint8_t window_switching;
    uint8_t block_type;
    uint8_t mixed_block;
    uint8_t table_select[3];
    uint8_t subblock_gain[3];
    uint8_t region0_count;
    uint8_t region1_count;
    uint8_t preflag;
    uint8_t scalefac_scale;
    uint8_t count1table_select;
    // Scalefactors: long bands 0..21, short bands [0..12][window].
    uint8_t sf_long[22];
    // Band 12 is never sent in MPEG-1 streams and stays 0, as does long band 21.
    uint8_t sf_short[13][3];
    // Lower sampling frequencies, intensity-stereo right channel: the
    // illegal position of each band (2^slen - 1).
    uint8_t is_max_long[22];
    // One limit serves the three windows of a band, since they share one scalefactor length.
    uint8_t is_max_short[13];
    uint8_t intensity_scale;
};

// Zeroed by the caller before parsing. The channel array is indexed by granule first, then by
// channel; the lower sampling frequencies use granule 0 only.
struct SideInfo {
    unsigned int main_data_begin;
    unsigned int private_bits;
    uint8_t scfsi[2];
    Channel gr[2][2];
};

// Clips instead of wrapping, so that an overload becomes a peak and not a sign flip.
inline mpeg_fixed_t saturate(int64_t value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<mpeg_fixed_t>(value);
}

// Big-endian bit reader over the main-data buffer.
struct BitReader {
    const unsigned char* data;
    // Not checked against any limit here: callers compare it with the end of the part, and the
    // zeroed slack behind the data covers what is loaded before they do.
    uint32_t pos;  // bit position

    // The 57 or more bits from pos on, most significant first.
    uint64_t window() const
    {
        // Copied with memcpy because the byte address is in general not aligned for a 64-bit load.
        uint64_t word;
        std::memcpy(&word, data + (pos >> 3), sizeof word);
        // The swap turns a little-endian load into stream order. Shifting out the bits before pos
        // costs at most 7, which leaves 57 valid ones; zeros fill the bottom.
        return __builtin_bswap64(word) << (pos & 7);
    }
    uint32_t read(int count)
    {
        // Zero-length fields do occur (scalefactor length 0), and a shift by 64 would be
        // undefined.
        if (count == 0)
            return 0;
        const uint32_t value = static_cast<uint32_t>(window() >> (64 - count));
        pos += count;
        return value;
    }
};

// Follows the lookup levels from the top of `word` (a code is at most 19
// bits); returns the leaf and adds the code's length to `used`.
inline uint32_t huffmanLeaf(const uint32_t* lookup, uint64_t word, int& used)
{
    // An entry that is no leaf holds the offset of the next level's table in its low 16 bits and
    // that level's index width in bits 16 to 23. A leaf holds its code length in the same bits 16
    // to 23 and the decoded values in its low bits.
    uint32_t entry = lookup[word >> (64 - kHuffFirstBits)];
    int consumed = 0;
    int width = kHuffFirstBits;
    while (!(entry & kHuffLeaf)) {
        consumed += width;
        width = static_cast<int>((entry >> 16) & 0xff);
        entry = lookup[(entry & 0xffff) + static_cast<uint32_t>((word << consumed) >> (64 - width))];
    }
    // A leaf's length counts only the bits used at its own level, so the full widths of the levels
    // before it are added.
    used += consumed + static_cast<int>((entry >> 16) & 0xff);
    return entry;
}

// Quantized values are kept as sign and magnitude: the sign in bit 31,
// the magnitude below it (zero is 0).
constexpr uint32_t kSignBit = 0x80000000u;

// Adds the sign bit at the top of `word` to a nonzero value; zero takes no bit.
inline uint32_t applySign(uint32_t value, uint64_t& word, int& used)
{
    // Works without a branch: for zero, both the shift and the count become 0. A value of 5
    // followed by a 1 bit becomes 0x80000005 and takes one bit; followed by a 0 bit it stays 5 and
    // still takes one.
    const uint32_t present = value != 0;
    const uint32_t negative = static_cast<uint32_t>(word >> 63) & present;
    word <<= present;
    used += static_cast<int>(present);
    return value | (negative << 31);
}

// Whole pairs (HuffTable::pairs) from a word cached ahead of the reader,
// so that one pair does not wait for the load of the last one's bits.
struct PairCache {
    // Mirrors the stream from reader.pos on. Both advance by the same amount in take(), so the
    // copy is valid only while nobody else moves the reader.
    uint64_t word = 0;
    int bits = 0;  // valid bits at the top of word

    // Stores a whole pair and moves the reader past it; false when the
    // next code and its signs need more than one entry.
    bool take(BitReader& reader, const uint16_t* pairs, uint32_t* values)
    {
        // With fewer valid bits than the index needs, the zeros shifted in at the bottom would be
        // taken for code bits.
        if (bits < kHuffPairBits) {
            word = reader.window();
            // The number of bits a window holds at every bit position, even when 7 were shifted
            // out.
            bits = 57;
        }
        const uint16_t pair = pairs[word >> (64 - kHuffPairBits)];
        if (pair == 0) {
            // The caller now decodes this pair by itself and moves the reader, so the cached word
            // would be stale; emptying it forces a reload on the next call.
            bits = 0;
            return false;
        }
        values[0] = mpegcore_tables::huffPairX(pair);
        values[1] = mpegcore_tables::huffPairY(pair);
        const int taken = mpegcore_tables::huffPairBits(pair);
        word <<= taken;
        bits -= taken;
        reader.pos += static_cast<uint32_t>(taken);
        return true;
    }
};

// A scalefactor band in the order the Huffman data gives the lines.
struct Band {
    // For short blocks this is the position in window-major order: three times the band's start
    // plus the window number times the width.
    int16_t start;  // first line, before reordering
    int16_t width;  // lines in one window
    int8_t window;  // -1 for a long band
    int8_t index;  // scalefactor band number
};

// The array is sized for 22 long bands plus 13 short bands in 3 windows. A layout is long, short
// or mixed, so it never fills up.
struct BandLayout {
    Band bands[22 + 39];
    int count;
    int shortStart;  // first line of the short part, 576 when none
};

// Picks the row of the band tables: 0 to 2 for MPEG-1, 3 to 5 for the lower sampling frequencies,
// 6 to 8 for MPEG 2.5. For example, 24000 Hz with the LSF flag gives 3 + 1 = 4.
int rateIndex(const mpegcore_header* header)
{
    int index = 0;
    switch (header->samplerate) {
    case 44100:
    case 22050:
    case 11025: index = 0; break;
    case 48000:
    case 24000:
    case 12000: index = 1; break;
    default: index = 2; break;
    }
    // Tested before the LSF flag, so that a header carrying both flags gets the MPEG 2.5 rows.
    if (header->flags & MPEGCORE_FLAG_MPEG_2_5_EXT)
        return 6 + index;
    if (header->flags & MPEGCORE_FLAG_LSF_EXT)
        return 3 + index;
    return index;
}

// Lists the bands in the order in which the Huffman data delivers their lines. requantizeChannel,
// jointStereo and reorder all walk this list, so they agree on which lines belong to which
// scalefactor.
void buildLayout(const Tables& t, int rate, const Channel& ch, BandLayout* layout)
{
    layout->count = 0;
    layout->shortStart = kLines;
    auto add = [&](int start, int width, int window, int index) {
        layout->bands[layout->count++] = {static_cast<int16_t>(start), static_cast<int16_t>(width),
                                          static_cast<int8_t>(window), static_cast<int8_t>(index)};
    };
    if (ch.block_type != 2) {
        for (int b = 0; b < 22; ++b)
            add(t.long_band_start[rate][b], t.long_band_start[rate][b + 1] - t.long_band_start[rate][b], -1, b);
        return;
    }
    int firstShort = 0;
    if (ch.mixed_block) {
        int b = 0;
        // The long part of a mixed block is the lowest two subbands, 2 * 18 = 36 lines.
        while (t.long_band_start[rate][b] < 36) {
            add(t.long_band_start[rate][b], t.long_band_start[rate][b + 1] - t.long_band_start[rate][b], -1, b);
            ++b;
        }
        // Short band starts count lines of one window, so they are multiplied by 3 before being
        // compared with the 36 lines that the long bands have taken.
        firstShort = 3;
        while (firstShort < 13 && t.short_band_start[rate][firstShort] * 3 < 36)
            ++firstShort;
    }
    layout->shortStart = t.short_band_start[rate][firstShort] * 3;
    for (int b = firstShort; b < 13; ++b) {
        const int width = t.short_band_start[rate][b + 1] - t.short_band_start[rate][b];
        for (int w = 0; w < 3; ++w)
            add(t.short_band_start[rate][b] * 3 + w * width, width, w, b);
    }
}

// Returns the first error found, or 0, but keeps reading after an error, so that the bit pointer
// and the private bits come out the same in either case.
int readSideInfo(mpegcore_bitptr* ptr, int channels, bool lsf, SideInfo* si)
{
    int error = 0;
    const int granules = lsf ? 1 : 2;
    si->main_data_begin = mpegcore_bit_read(ptr, lsf ? 8 : 9);
    si->private_bits = mpegcore_bit_read(ptr, lsf ? channels : (channels == 1 ? 5 : 3));
    si->scfsi[0] = si->scfsi[1] = 0;
    if (!lsf)
        for (int ch = 0; ch < channels; ++ch)
            si->scfsi[ch] = static_cast<uint8_t>(mpegcore_bit_read(ptr, 4));

    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            Channel& c = si->gr[gr][ch];
            c.part2_3_length = static_cast<uint16_t>(mpegcore_bit_read(ptr, 12));
            c.big_values = static_cast<uint16_t>(mpegcore_bit_read(ptr, 9));
            c.global_gain = static_cast<uint16_t>(mpegcore_bit_read(ptr, 8));
            c.scalefac_compress = static_cast<uint16_t>(mpegcore_bit_read(ptr, lsf ? 9 : 4));
            c.window_switching = static_cast<uint8_t>(mpegcore_bit_read(ptr, 1));
            // More than 288 pairs would make huffmanDecode write past the 576 lines of its output.
            if (c.big_values > 288 && error == 0)
                error = MAD_ERROR_BADBIGVALUES;
            if (c.window_switching) {
                c.block_type = static_cast<uint8_t>(mpegcore_bit_read(ptr, 2));
                c.mixed_block = static_cast<uint8_t>(mpegcore_bit_read(ptr, 1));
                c.table_select[0] = static_cast<uint8_t>(mpegcore_bit_read(ptr, 5));
                c.table_select[1] = static_cast<uint8_t>(mpegcore_bit_read(ptr, 5));
                // With window switching only two table numbers are sent. The region bounds chosen
                // below leave the third region empty, so this entry is not used.
                c.table_select[2] = 0;
                for (int w = 0; w < 3; ++w)
                    c.subblock_gain[w] = static_cast<uint8_t>(mpegcore_bit_read(ptr, 3));
                // Type 0 means a normal block, which is signalled by leaving window_switching off;
                // here it is a reserved value.
                if (c.block_type == 0 && error == 0)
                    error = MAD_ERROR_BADBLOCKTYPE;
                // Granule 1 can take over scalefactors for long bands only, so a short block that
                // asks for reuse is inconsistent.
                if (!lsf && gr == 1 && c.block_type == 2 && si->scfsi[ch] && error == 0)
                    error = MAD_ERROR_BADSCFSI;
                // For block types 1 and 3 this puts the first boundary at long band 7 + 1 = 8.
                // With 36 below, the second index is 7 + 36 + 2 = 45, past the band table, so
                // region 1 runs to the last line. Type 2 gets its bounds in huffmanDecode without
                // these counts.
                c.region0_count = (c.block_type == 2 && !c.mixed_block) ? 8 : 7;
                c.region1_count = 36;
            } else {
                c.block_type = 0;
                c.mixed_block = 0;
                for (int r = 0; r < 3; ++r)
                    c.table_select[r] = static_cast<uint8_t>(mpegcore_bit_read(ptr, 5));
                c.subblock_gain[0] = c.subblock_gain[1] = c.subblock_gain[2] = 0;
                c.region0_count = static_cast<uint8_t>(mpegcore_bit_read(ptr, 4));
                c.region1_count = static_cast<uint8_t>(mpegcore_bit_read(ptr, 3));
            }
            // The lower sampling frequencies send no preflag bit; readLsfScalefactors derives it
            // from scalefac_compress.
            c.preflag = lsf ? 0 : static_cast<uint8_t>(mpegcore_bit_read(ptr, 1));
            c.scalefac_scale = static_cast<uint8_t>(mpegcore_bit_read(ptr, 1));
            c.count1table_select = static_cast<uint8_t>(mpegcore_bit_read(ptr, 1));
        }
    return error;
}

// MPEG-1 scalefactors; granule 1 may reuse granule 0's per scfsi.
void readScalefactors(BitReader& bits, Channel& c, const Channel* granule0, uint8_t scfsi)
{
    const unsigned int slen1 = mpegcore_data::kScalefacLengths[c.scalefac_compress][0];
    const unsigned int slen2 = mpegcore_data::kScalefacLengths[c.scalefac_compress][1];
    // Clearing first gives the bands that are not transmitted (long band 21, short band 12) a
    // scalefactor of 0.
    std::memset(c.sf_long, 0, sizeof c.sf_long);
    std::memset(c.sf_short, 0, sizeof c.sf_short);
    if (c.block_type == 2) {
        int firstShort = 0;
        // A mixed block sends 8 long bands and then short bands 3 to 11, which makes 17 values of
        // slen1 and 18 of slen2 bits.
        if (c.mixed_block) {
            for (int b = 0; b < 8; ++b)
                c.sf_long[b] = static_cast<uint8_t>(bits.read(slen1));
            firstShort = 3;
        }
        for (int b = firstShort; b < 12; ++b)
            for (int w = 0; w < 3; ++w)
                c.sf_short[b][w] = static_cast<uint8_t>(bits.read(b < 6 ? slen1 : slen2));
        return;
    }
    // Long bands are grouped as 0-5, 6-10, 11-15 and 16-20. The first two groups use slen1, the
    // others slen2, and each has its own reuse bit.
    static const int kGroups[5] = {0, 6, 11, 16, 21};
    for (int g = 0; g < 4; ++g) {
        // The highest of the four scfsi bits stands for group 0: a value of 10 (binary 1010)
        // copies groups 0 and 2 from granule 0. A copied group takes no bits from the stream, so a
        // wrong choice here would shift everything read after it.
        const bool reuse = granule0 != nullptr && (scfsi & (8 >> g));
        for (int b = kGroups[g]; b < kGroups[g + 1]; ++b)
            c.sf_long[b] = reuse ? granule0->sf_long[b] : static_cast<uint8_t>(bits.read(g < 2 ? slen1 : slen2));
    }
}

// Lower sampling frequencies: scalefactor lengths from scalefac_compress.
void readLsfScalefactors(BitReader& bits, Channel& c, bool intensityRight)
{
    // Four lengths, one per group of bands. How scalefac_compress splits into them depends on its
    // range, and the range also picks the row of band counts.
    unsigned int slen[4] = {0, 0, 0, 0};
    int table = 0;
    unsigned int sfc = c.scalefac_compress;
    c.preflag = 0;
    c.intensity_scale = 0;
    if (intensityRight) {
        // For an intensity-coded right channel the low bit picks the ratio table used by
        // jointStereo, and the remaining eight bits (0 to 255) encode the lengths. For example,
        // 401 gives scale 1 and 200; 200 - 180 = 20 then gives lengths 1, 1 and 0.
        c.intensity_scale = sfc & 1;
        sfc >>= 1;
        if (sfc < 180) {
            slen[0] = sfc / 36;
            slen[1] = (sfc % 36) / 6;
            slen[2] = sfc % 6;
            table = 3;
        } else if (sfc < 244) {
            sfc -= 180;
            slen[0] = (sfc % 64) >> 4;
            slen[1] = (sfc % 16) >> 2;
            slen[2] = sfc % 4;
            table = 4;
        } else {
            sfc -= 244;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            table = 5;
        }
    } else if (sfc < 400) {
        // A mixed-radix split with factors 5, 5, 4 and 4, which covers 400 values. For example,
        // 300 gives 300 >> 4 = 18, so 3 and 3, then 12 >> 2 = 3 and 300 % 4 = 0.
        slen[0] = (sfc >> 4) / 5;
        slen[1] = (sfc >> 4) % 5;
        slen[2] = (sfc % 16) >> 2;
        slen[3] = sfc % 4;
        table = 0;
    } else if (sfc < 500) {
        sfc -= 400;
        slen[0] = (sfc >> 2) / 5;
        slen[1] = (sfc >> 2) % 5;
        slen[2] = sfc % 4;
        table = 1;
    } else {
        sfc -= 500;
        slen[0] = sfc / 3;
        slen[1] = sfc % 3;
        // This range stands for preflag being on, which requantizeChannel turns into the
        // additional kPretab amounts.
        c.preflag = 1;
        table = 2;
    }
    // Column of the count table: 0 for long, 1 for short, 2 for mixed blocks.
    const int kind = c.block_type == 2 ? (c.mixed_block ? 2 : 1) : 0;
    const uint8_t* counts = mpegcore_data::kLsfBandCounts[table][kind];

    std::memset(c.sf_long, 0, sizeof c.sf_long);
    std::memset(c.sf_short, 0, sizeof c.sf_short);
    std::memset(c.is_max_long, 0, sizeof c.is_max_long);
    std::memset(c.is_max_short, 0, sizeof c.is_max_short);

    // Walk the bands in transmission order: long bands, then short bands
    // with their three windows.
    int longBand = 0, shortBand = 0, window = 0;
    // A mixed block has 6 long bands here, not 8 as in MPEG-1, and its short bands again start at
    // 3.
    int longCount = kind == 0 ? 22 : (kind == 2 ? 6 : 0);
    if (kind == 2)
        shortBand = 3;
    for (int group = 0; group < 4; ++group) {
        const unsigned int len = slen[group] > 5 ? 5 : slen[group];
        // The largest value of this length marks a position as illegal: 3 bits give 7. A length of
        // 0 gives limit 0, which equals the only possible value, so such a band is never
        // intensity-coded.
        const uint8_t limit = static_cast<uint8_t>((1u << len) - 1);
        for (int i = 0; i < counts[group]; ++i) {
            const uint8_t value = static_cast<uint8_t>(bits.read(static_cast<int>(len)));
            if (longBand < longCount) {
                c.sf_long[longBand] = value;
                c.is_max_long[longBand] = limit;
                ++longBand;
            } else if (shortBand < 13) {
                c.sf_short[shortBand][window] = value;
                c.is_max_short[shortBand] = limit;
                // The window runs fastest: the three windows of a band are sent before the next
                // band starts, so the band number moves on every third value.
                if (++window == 3) {
                    window = 0;
                    ++shortBand;
                }
            }
        }
    }
    // The bands past the transmitted ones take the last band's limit, as
    // their position is inherited from it.
    if (kind == 0) {
        for (int b = longBand; b < 22; ++b)
            c.is_max_long[b] = longBand > 0 ? c.is_max_long[longBand - 1] : 0;
    }
    for (int b = shortBand; b < 13; ++b)
        c.is_max_short[b] = b > 0 ? c.is_max_short[b - 1] : 0;
}

// Computes value^(4/3) * 2^(exponent / 4) with rounding and full range checks. requantizeChannel
// uses it for exponents too small for its fast loop.
inline mpeg_fixed_t requantize(const Tables& t, unsigned int value, int exponent)
{
    if (value > 8206)
        value = 8206;
    // Splits the exponent so that exponent = 4 * q + r with r in 0 to 3, for negative values too:
    // -5 gives q = -2 and r = 3.
    const int q = exponent >> 2;  // floor
    const int r = exponent & 3;
    const uint64_t full = uint64_t{t.pow43_mantissa[value]} * t.root2_quarter[r];  // Q61
    // Going from 61 to 28 fraction bits is a shift by 33; the power of two from the table and the
    // quotient q each reduce it.
    const int shift = 33 - t.pow43_exponent[value] - q;
    if (shift <= 0)
        return INT32_MAX;
    // Such a shift leaves nothing after rounding, and larger ones would run into undefined shift
    // counts.
    if (shift >= 63)
        return 0;
    const uint64_t rounded = (full + (uint64_t{1} << (shift - 1))) >> shift;
    return rounded > INT32_MAX ? INT32_MAX : static_cast<mpeg_fixed_t>(rounded);
}

// Huffman-decodes one channel's part 3 into quantized values (sign and
// magnitude); returns the number of lines that may be nonzero, or -1.
int huffmanDecode(const Tables& t, BitReader& bits, uint32_t end, const Channel& c, const int16_t* longStart,
                  int shortBand3Start, uint32_t* values)
{
    // Big values are split into three regions, each with its own Huffman table. Short blocks have
    // a fixed first boundary; long blocks get theirs from band counts, where the stored numbers
    // are one less than the counts.
    int region1 = 0, region2 = 0;
    if (c.block_type == 2) {
        region1 = c.mixed_block ? 36 : shortBand3Start * 3;
        region2 = kLines;
    } else {
        const int r1 = c.region0_count + 1;
        const int r2 = c.region0_count + c.region1_count + 2;
        region1 = r1 < 22 ? longStart[r1] : kLines;
        region2 = r2 < 22 ? longStart[r2] : kLines;
    }
    const int bigEnd = 2 * c.big_values;
    int line = 0;
    for (int region = 0; region < 3 && line < bigEnd; ++region) {
        int regionEnd = region == 0 ? region1 : (region == 1 ? region2 : kLines);
        // The regions are cut at the end of the big values; the lines beyond belong to the count1
        // region.
        if (regionEnd > bigEnd)
            regionEnd = bigEnd;
        const mpegcore_tables::HuffTable& table = t.big_values[c.table_select[region]];
        // Table 0 has no code: its lines are zero and take no bits. Another number without a
        // lookup is an invalid table, reported as -2 so that the caller can tell it from data that
        // ran out.
        if (table.lookup == nullptr) {
            if (c.table_select[region] != 0)
                return -2;
            for (; line < regionEnd; ++line)
                values[line] = 0;
            continue;
        }
        // One 64-bit window holds a pair: code, linbits, sign, linbits, sign (47 bits at most).
        const uint32_t* lookup = table.lookup;
        const int linbits = table.linbits;
        const uint16_t* pairs = table.pairs;
        PairCache cache;
        // Kept apart from the loop with linbits because the escape shift by 64 - linbits would be
        // undefined for 0, and because 15 is an ordinary value in these tables.
        if (linbits == 0) {
            for (; line < regionEnd; line += 2) {
                // Tested before each pair, not after. One pair may therefore run past the end, by
                // at most the 47 bits noted above, and is caught by the next test or by the one
                // behind the loops.
                if (bits.pos > end)
                    return -1;
                if (cache.take(bits, pairs, values + line))
                    continue;
                // Reached when the short pair table has no entry. The reader has not moved, so the
                // pair is decoded afresh from its first bit.
                uint64_t word = bits.window();
                int used = 0;
                const uint32_t leaf = huffmanLeaf(lookup, word, used);
                word <<= used;
                values[line] = applySign((leaf >> 4) & 15, word, used);
                values[line + 1] = applySign(leaf & 15, word, used);
                bits.pos += used;
            }
        } else {
            for (; line < regionEnd; line += 2) {
                if (bits.pos > end)
                    return -1;
                if (cache.take(bits, pairs, values + line))
                    continue;
                uint64_t word = bits.window();
                int used = 0;
                const uint32_t leaf = huffmanLeaf(lookup, word, used);
                word <<= used;
                uint32_t x = (leaf >> 4) & 15;
                uint32_t y = leaf & 15;
                // 15 is the escape: linbits more bits are added to it, and the sign follows them.
                // The stream order is x bits, x sign, y bits, y sign, so x has to be finished
                // before y is touched. With 4 linbits holding 9, the magnitude is 24.
                if (x == 15) {
                    x += static_cast<uint32_t>(word >> (64 - linbits));
                    word <<= linbits;
                    used += linbits;
                }
                values[line] = applySign(x, word, used);
                if (y == 15) {
                    y += static_cast<uint32_t>(word >> (64 - linbits));
                    word <<= linbits;
                    used += linbits;
                }
                values[line + 1] = applySign(y, word, used);
                bits.pos += used;
            }
        }
    }
    // Catches an overrun by the last pair, which no further loop test would see.
    if (bits.pos > end)
        return -1;

    // count1 region: quadruples until the part ends; one that runs past
    // the end is dropped.
    const int count1Table = c.count1table_select ? 1 : 0;
    // The count1 region has no length of its own: it ends where the part ends or when fewer than
    // four lines are left.
    while (line + 4 <= kLines && bits.pos < end) {
        uint64_t word = bits.window();
        const uint32_t index = static_cast<uint32_t>(word >> (64 - kHuffFirstBits));
        const uint32_t taken = t.count1_bits[count1Table][index];
        // A nonzero entry means the code and its signs fit into the index bits, and the four
        // values are stored with signs applied. Zero sends the quadruple through the longer way
        // below.
        if (taken != 0) {
            if (bits.pos + taken > end)
                break;
            bits.pos += taken;
            std::memcpy(values + line, t.count1_values[count1Table][index], 4 * sizeof(uint32_t));
            line += 4;
            continue;
        }
        int used = 0;
        uint32_t quad;
        if (c.count1table_select) {
            // This table uses fixed 4-bit codes that are the complement of the quadruple: code
            // 0011 gives 15 - 3 = 12, binary 1100, so the first two lines are nonzero.
            quad = 15 - static_cast<uint32_t>(word >> 60);
            used = 4;
        } else {
            quad = huffmanLeaf(t.count1a, word, used) & 15;
        }
        word <<= used;
        uint32_t v[4];
        // The top bit of the quadruple belongs to the lowest line, and the signs follow in the
        // same order, for nonzero lines only.
        for (int i = 0; i < 4; ++i)
            v[i] = applySign((quad >> (3 - i)) & 1, word, used);
        if (bits.pos + used > end)
            break;
        bits.pos += used;
        for (int i = 0; i < 4; ++i)
            values[line + i] = v[i];
        line += 4;
    }
    // The array is reused for each granule, and jointStereo tests bands beyond the returned count,
    // so old values must not remain there.
    for (int i = line; i < kLines; ++i)
        values[i] = 0;
    return line;
}

// Smallest exponent quotient for which requantization needs no range
// checks: pow43_exponent lies in 0..18 and the quotient is at most 11.
constexpr int kFastQuotientMin = -29;

// Turns quantized values into fixed-point lines, band by band. `line` runs on across the bands,
// which works because the layout is in decoding order; everything from count on is set to zero.
void requantizeChannel(const Tables& t, const Channel& c, const BandLayout& layout, const uint32_t* values, int count,
                       mpegcore_requantize_fn vector, mpeg_fixed_t* xr)
{
    // Exponents are in quarter powers of two, so one scalefactor step lowers the level by 2^(1/2),
    // or by 2 when scalefac_scale is set.
    const int multiplier = c.scalefac_scale ? 4 : 2;
    // A gain of 210 stands for exponent 0. With gain 180, scalefactor 3, multiplier 2 and no
    // preflag, the exponent is -30 - 6 = -36, which scales by 2^-9.
    const int base = static_cast<int>(c.global_gain) - 210;
    int line = 0;
    for (int b = 0; b < layout.count && line < count; ++b) {
        const Band& band = layout.bands[b];
        int exponent;
        if (band.window < 0) {
            const int pre = c.preflag ? mpegcore_data::kPretab[band.index] : 0;
            exponent = base - multiplier * (c.sf_long[band.index] + pre);
        } else {
            // One step of subblock gain is 8 quarter powers, a factor of 1/4, applied to a single
            // window.
            exponent = base - 8 * c.subblock_gain[band.window] - multiplier * c.sf_short[band.index][band.window];
        }
        const int bandEnd = std::min(band.start + band.width, count);
        const int q = exponent >> 2;  // floor
        // At quotient -29 the largest shift is 33 + 29 = 62. One step lower it could be 63, which
        // the fast loop does not check for.
        if (q < kFastQuotientMin) {
            for (; line < bandEnd; ++line) {
                const uint32_t v = values[line];
                const mpeg_fixed_t magnitude = requantize(t, v & ~kSignBit, exponent);
                xr[line] = (v & kSignBit) ? -magnitude : magnitude;
            }
            continue;
        }
        // Every shift below lies in 4..62 here, and zero has mantissa 0.
        // Huffman values are at most 15 + 2^13 - 1 = 8206, the table's end.
        // Rounding as ((full >> (shift - 1)) + 1) >> 1 gives the same value
        // as adding half and shifting once.
        const uint32_t quarter = t.root2_quarter[exponent & 3];
        const uint64_t factor = quarter;
        const int halfShiftBase = 32 - q;
        // The vector kernel takes the start of the band and returns where it stopped. Clipping
        // that to bandEnd makes the next band begin at its own first line with its own exponent,
        // and the loop below finishes the rest.
        if (vector != nullptr)
            line = std::min(vector(values, line, bandEnd, quarter, halfShiftBase, xr), bandEnd);
#pragma GCC unroll 2
        for (; line < bandEnd; ++line) {
            const uint32_t v = values[line];
            // Either 0 or -1. XOR followed by subtraction then leaves the magnitude alone or
            // negates it, without a branch.
            const int negative = static_cast<int>(v) >> 31;
            const uint32_t magnitude = v & ~kSignBit;
            const uint64_t full = t.pow43_mantissa[magnitude] * factor;
            const int halfShift = halfShiftBase - t.pow43_exponent[magnitude];
            const uint64_t rounded = std::min(((full >> halfShift) + 1) >> 1, uint64_t{INT32_MAX});
            xr[line] = (static_cast<mpeg_fixed_t>(rounded) ^ negative) - negative;
        }
    }
    // The caller's array is not initialized, so the lines after the last decoded one must be
    // written too.
    for (; line < kLines; ++line)
        xr[line] = 0;
}

// Looks at the quantized values and not at the requantized lines, since a small nonzero value may
// round to zero there.
bool bandIsZero(const uint32_t* values, const Band& band)
{
    for (int i = 0; i < band.width; ++i)
        if (values[band.start + i])
            return false;
    return true;
}

// Joint stereo: intensity bands above the right channel's last nonzero
// band (per window for short blocks), middle/side for the rest.
void jointStereo(const Tables& t, mpegcore_header* header, bool lsf, const Channel& right, const BandLayout& layout,
                 const uint32_t* rightValues, mpeg_fixed_t (*xr)[kLines])
{
    const bool intensity = header->mode_extension & 1;
    const bool middleSide = header->mode_extension & 2;
    bool isBand[22 + 39] = {};

    if (intensity) {
        header->flags |= MPEGCORE_FLAG_I_STEREO;
        bool zeroAbove[4] = {true, true, true, true};  // by window + 1 (0: long)
        // Walks down from the highest band. A window's bands qualify until the first one with a
        // nonzero line; all bands of that window below it are then left out, even zero ones.
        for (int b = layout.count - 1; b >= 0; --b) {
            const Band& band = layout.bands[b];
            const int slot = band.window + 1;
            if (!zeroAbove[slot])
                continue;
            if (bandIsZero(rightValues, band))
                isBand[b] = true;
            else
                zeroAbove[slot] = false;
        }
        // Long bands of a mixed block are intensity-coded only when the
        // whole short part of the right channel is zero.
        if (!zeroAbove[1] || !zeroAbove[2] || !zeroAbove[3])
            for (int b = 0; b < layout.count; ++b)
                if (layout.bands[b].window < 0)
                    isBand[b] = false;
    }
    if (middleSide)
        header->flags |= MPEGCORE_FLAG_MS_STEREO;

    // 1/sqrt(2) with 28 fraction bits, matching the shift by 28 below.
    constexpr mpeg_fixed_t kInvSqrt2 = 0x0B504F33;
    for (int b = 0; b < layout.count; ++b) {
        const Band& band = layout.bands[b];
        mpeg_fixed_t* left = xr[0] + band.start;
        mpeg_fixed_t* rightLines = xr[1] + band.start;
        bool handled = false;
        if (isBand[b]) {
            // The last band of each kind takes the position of the one below it.
            int index = band.index;
            const bool lastBand = band.window < 0 ? index == 21 : index == 12;
            if (lastBand && index > 0)
                --index;
            // In an intensity band the right channel's lines are zero, and its scalefactors carry
            // the stereo position instead.
            const int position = band.window < 0 ? right.sf_long[index] : right.sf_short[index][band.window];
            if (!lsf) {
                // 7 is the illegal position in MPEG-1. The band then stays unhandled and falls
                // through to middle/side, or remains as it is when that is off.
                if (position < 7) {
                    for (int i = 0; i < band.width; ++i) {
                        // The left lines hold the shared signal for both outputs, so the value is
                        // saved before it is overwritten.
                        const mpeg_fixed_t value = left[i];
                        left[i] = mpeg_fixed_mul(value, t.is_ratio_left[position]);
                        rightLines[i] = mpeg_fixed_mul(value, t.is_ratio_right[position]);
                    }
                    handled = true;
                }
            } else {
                const int illegal = band.window < 0 ? right.is_max_long[index] : right.is_max_short[index];
                if (position != illegal) {
                    const int scale = right.intensity_scale;
                    mpeg_fixed_t factorLeft = MPEG_FIXED_ONE, factorRight = MPEG_FIXED_ONE;
                    // Only one side is attenuated: odd positions lower the left, even ones the
                    // right. Position 3 uses ratio 2 on the left, position 4 ratio 2 on the right.
                    if (position & 1)
                        factorLeft = t.lsf_is_ratio[scale][(position + 1) / 2];
                    else
                        factorRight = t.lsf_is_ratio[scale][position / 2];
                    for (int i = 0; i < band.width; ++i) {
                        const mpeg_fixed_t value = left[i];
                        left[i] = mpeg_fixed_mul(value, factorLeft);
                        rightLines[i] = mpeg_fixed_mul(value, factorRight);
                    }
                    handled = true;
                }
            }
        }
        if (!handled && middleSide) {
            for (int i = 0; i < band.width; ++i) {
                // Widened to 64 bits because the sum may not fit into 32: two equal full-scale
                // inputs give about 1.41 times full scale, which saturate() then clips.
                const int64_t m = left[i];
                const int64_t s = rightLines[i];
                left[i] = saturate(((m + s) * kInvSqrt2) >> 28);
                rightLines[i] = saturate(((m - s) * kInvSqrt2) >> 28);
            }
        }
    }
}

// Short-block lines go from window-major to frequency-major order inside
// each band, so that each subband holds its three windows interleaved.
void reorder(const BandLayout& layout, mpeg_fixed_t* xr)
{
    if (layout.shortStart >= kLines)
        return;
    // The new order overlaps the old one, so the lines are read from a copy.
    mpeg_fixed_t copy[kLines];
    const int count = kLines - layout.shortStart;
    std::memcpy(copy, xr + layout.shortStart, sizeof(mpeg_fixed_t) * count);
    for (int b = 0; b < layout.count; ++b) {
        const Band& band = layout.bands[b];
        if (band.window < 0)
            continue;
        const int bandStart = band.start - band.window * band.width;  // start of window 0
        for (int i = 0; i < band.width; ++i)
            xr[bandStart + 3 * i + band.window] = copy[band.start - layout.shortStart + i];
    }
}

// The last nonzero line ends at the returned count; whole blocks of eight
// are tested at once.
int lastNonzero(const mpeg_fixed_t* xr, int limit)
{
    // Combining eight lines with OR finds out in one test whether any is nonzero. The block that
    // stops this loop is then searched line by line; an all-zero input returns 0.
    while (limit >= 8) {
        int32_t any = 0;
        for (int i = limit - 8; i < limit; ++i)
            any |= xr[i];
        if (any)
            break;
        limit -= 8;
    }
    while (limit > 0 && xr[limit - 1] == 0)
        --limit;
    return limit;
}

// Main data begin of the frame at `p` when it is a Layer III frame; when no
// such header stands there (a tag, junk), the most any frame may need.
unsigned int nextMainDataBegin(const unsigned char* p, const unsigned char* end)
{
    // Requires the sync bits and layer code 01, which is Layer III. Returning the maximum
    // otherwise keeps more bytes than may be needed, instead of losing some that a later frame
    // points back to.
    if (end - p < 6 || p[0] != 0xff || (p[1] & 0xe0) != 0xe0 || ((p[1] >> 1) & 3) != 1)
        return MPEGCORE_RESERVOIR_BYTES;
    const bool lsf = !(p[1] & 0x08);
    const unsigned char* side = p + ((p[1] & 1) ? 4 : 6);
    // The field leads the side information, with 8 bits for the lower sampling frequencies and 9
    // for MPEG-1. Bytes 0x40 and 0x80 give 64 * 2 + 1 = 129.
    return lsf ? side[0] : ((static_cast<unsigned int>(side[0]) << 1) | (side[1] >> 7));
}

}  // namespace

#if defined(MPEGCORE_AVX2_KERNELS)
extern const mpegcore_requantize_fn mpegcore_requantize_avx2_entry;
#endif

// Here rather than beside the kernel, whose file is compiled for AVX2 and
// must not run before the check.
mpegcore_requantize_fn mpegcore_requantize_avx2()
{
#if defined(MPEGCORE_AVX2_KERNELS)
    const mpegcore_kernels* avx2 = mpegcore_kernels_avx2();
    // The vector requantizer is used only when the AVX2 set is also the selected one, so it
    // follows the same choice as the other kernels.
    if (avx2 != nullptr && &mpegcore_kernels_select() == avx2)
        return mpegcore_requantize_avx2_entry;
#endif
    return nullptr;
}

// Decodes one frame into frame->sbsample and returns 0, or -1 with stream->error set. Once the
// side information is known to be complete, every path reaches the reservoir update at the end, so
// a frame that fails still supplies main data to its successors.
int mpegcore_layer_III(mpegcore_stream* stream, mpegcore_frame* frame, mpegcore_line_hook hook, void* context)
{
    const Tables& t = mpegcore_tables::get();
    const mpegcore_kernels& kernels = mpegcore_kernels_select();
    // Looked up once, on the first call, and kept for the life of the program.
    static const mpegcore_requantize_fn requantizeVector = mpegcore_requantize_avx2();
    mpegcore_header* header = &frame->header;
    const int channels = mpegcore_header_channels(header);
    const bool lsf = header->flags & MPEGCORE_FLAG_LSF_EXT;
    const int granules = lsf ? 1 : 2;

    // Allocated on first use and kept in the stream, because the reservoir must survive from frame
    // to frame.
    if (stream->main_data == nullptr) {
        stream->main_data = static_cast<unsigned char*>(std::calloc(1, MPEGCORE_BUFFER_MDLEN + kReaderSlack));
        if (stream->main_data == nullptr) {
            stream->error = MAD_ERROR_NOMEM;
            return -1;
        }
        stream->md_len = 0;
    }
    if (frame->overlap == nullptr) {
        // Overlap for two channels, zeroed so that the first granule adds nothing from before.
        frame->overlap = static_cast<mpeg_fixed_t(*)[32][18]>(std::calloc(2, sizeof *frame->overlap));
        if (frame->overlap == nullptr) {
            stream->error = MAD_ERROR_NOMEM;
            return -1;
        }
    }

    // Sizes in bytes of what readSideInfo consumes. MPEG-1 mono, for example, is 9 + 5 + 4 bits
    // plus two granules of 59, which is 136 bits or 17 bytes.
    const unsigned int sideInfoBytes = lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
    const unsigned char* sideStart = mpegcore_bit_nextbyte(&stream->ptr);
    // The frame cannot even hold its side information. The held bytes are dropped too, since the
    // data that should follow them is not there.
    if (stream->next_frame - sideStart < static_cast<long>(sideInfoBytes)) {
        stream->error = MAD_ERROR_BADFRAMELEN;
        stream->md_len = 0;
        return -1;
    }

    int error = 0;
    if (header->flags & MPEGCORE_FLAG_PROTECTION) {
        header->crc_check = mpegcore_bit_crc(stream->ptr, sideInfoBytes * 8, header->crc_check);
        // Recorded but not returned yet: the side information is still parsed and the reservoir
        // still updated.
        if (header->crc_check != header->crc_target && !(frame->options & MPEGCORE_OPTION_IGNORECRC))
            error = MAD_ERROR_BADCRC;
    }

    SideInfo si;
    // Fields that are not read, such as those of the second channel in mono, are then defined.
    std::memset(&si, 0, sizeof si);
    const int sideError = readSideInfo(&stream->ptr, channels, lsf, &si);
    if (sideError && error == 0)
        error = sideError;
    header->flags |= lsf ? channels : (channels == 1 ? 5 : 3);
    header->private_bits |= static_cast<int>(si.private_bits);

    // Reservoir: the old bytes stay in front, this frame's main data goes
    // behind them; decoding starts main_data_begin bytes before it.
    const unsigned char* frameData = sideStart + sideInfoBytes;
    const unsigned int frameDataBytes = static_cast<unsigned int>(stream->next_frame - frameData);
    unsigned int held = stream->md_len;
    unsigned int copied = frameDataBytes;
    // Keeps the guard bytes at the end of the buffer free. A frame cut short here is completed
    // from the stream itself when the reservoir is saved.
    if (copied > MPEGCORE_BUFFER_MDLEN - MPEGCORE_BUFFER_GUARD - held)
        copied = MPEGCORE_BUFFER_MDLEN - MPEGCORE_BUFFER_GUARD - held;
    std::memcpy(stream->main_data + held, frameData, copied);
    const unsigned int total = held + copied;
    // Needed for every frame: bytes of an earlier, longer frame may lie behind the data, and the
    // bit reader may load them.
    std::memset(stream->main_data + total, 0, kReaderSlack);

    // The frame points back to bytes that are not held, for instance after a start in mid-stream.
    // It cannot be decoded, but its own data is still kept.
    if (si.main_data_begin > held && error == 0)
        error = MAD_ERROR_BADDATAPTR;

    if (error == 0) {
        // With 500 bytes held and a main_data_begin of 200, reading starts at byte 300, bit 2400.
        BitReader bits{stream->main_data, 8 * (held - si.main_data_begin)};
        const uint32_t available = 8 * total;
        const int rate = rateIndex(header);
        mpeg_fixed_t xr[2][kLines];
        uint32_t values[2][kLines];
        BandLayout layouts[2];

        for (int gr = 0; gr < granules && error == 0; ++gr) {
            for (int ch = 0; ch < channels; ++ch) {
                Channel& c = si.gr[gr][ch];
                const uint32_t partStart = bits.pos;
                const uint32_t partEnd = partStart + c.part2_3_length;
                // Checked before anything is read, so that the later checks against partEnd also
                // keep the reader near valid data.
                if (partEnd > available) {
                    error = MAD_ERROR_BADHUFFDATA;
                    break;
                }
                if (lsf)
                    readLsfScalefactors(
                        bits, c, ch == 1 && header->mode == MPEGCORE_MODE_JOINT_STEREO && (header->mode_extension & 1));
                else
                    readScalefactors(bits, c, gr == 1 ? &si.gr[0][ch] : nullptr, si.scfsi[ch]);
                // The scalefactors alone are longer than the whole part, so no room is left for
                // Huffman data.
                if (bits.pos > partEnd) {
                    error = MAD_ERROR_BADPART3LEN;
                    break;
                }
                buildLayout(t, rate, c, &layouts[ch]);
                const int count = huffmanDecode(t, bits, partEnd, c, t.long_band_start[rate],
                                                t.short_band_start[rate][3], values[ch]);
                if (count == -2) {
                    error = MAD_ERROR_BADHUFFTABLE;
                    break;
                }
                if (count < 0) {
                    error = MAD_ERROR_BADHUFFDATA;
                    break;
                }
                requantizeChannel(t, c, layouts[ch], values[ch], count, requantizeVector, xr[ch]);
                // Skips bits the Huffman decoder left over, such as stuffing or a dropped
                // quadruple; the next part starts at its stated position.
                bits.pos = partEnd;
            }
            if (error)
                break;

            if (header->mode == MPEGCORE_MODE_JOINT_STEREO && header->mode_extension) {
                const Channel& c0 = si.gr[gr][0];
                const Channel& c1 = si.gr[gr][1];
                // jointStereo applies one band layout to both channels, so their block types must
                // agree.
                if (c0.block_type != c1.block_type || c0.mixed_block != c1.mixed_block) {
                    error = MAD_ERROR_BADSTEREO;
                    break;
                }
                jointStereo(t, header, lsf, c1, layouts[1], values[1], xr);
            }

            // Called once per granule after joint stereo, with the channels in consecutive rows of
            // 576 lines. Short blocks are still in window-major order at this point, and the
            // pointer lets the hook change the lines.
            if (hook)
                hook(&xr[0][0], static_cast<unsigned int>(channels), context);

            for (int ch = 0; ch < channels; ++ch) {
                const Channel& c = si.gr[gr][ch];
                mpeg_fixed_t* lines = xr[ch];
                // Short blocks are reordered first, so that each subband holds its own lines.
                // Alias reduction then applies only to the two long subbands of a mixed block.
                if (c.block_type == 2) {
                    reorder(layouts[ch], lines);
                    if (c.mixed_block)
                        kernels.alias(lines, 2);
                } else {
                    // Butterflies reach one subband past the last nonzero line.
                    const int subbands = (lastNonzero(lines, kLines) + 17) / 18 + 1;
                    // If the last nonzero line ends at 100, (100 + 17) / 18 gives 6 subbands and
                    // the extra one makes 7; a full spectrum would give 33, hence the cap.
                    kernels.alias(lines, subbands > 32 ? 32 : subbands);
                }
                // Counted again, because alias reduction may have spread energy into one more
                // subband. Granule 1 writes its 18 time slots behind those of granule 0.
                const int subbands = (lastNonzero(lines, kLines) + 17) / 18;
                kernels.imdct(lines, c.block_type, c.mixed_block, subbands, frame->overlap[ch],
                              frame->sbsample[ch] + 18 * gr);
            }
        }
    }

    // Keep what the next frame points back to: the tail of the main data
    // up to the end of this frame.
    const unsigned int keepWanted = nextMainDataBegin(stream->next_frame, stream->bufend);
    // The buffer lacks the end of this frame, so the tail is copied from the stream. It is limited
    // to this frame's own main data, as the bytes before that are side information.
    if (copied < frameDataBytes) {
        const unsigned int keep = keepWanted < frameDataBytes ? keepWanted : frameDataBytes;
        std::memmove(stream->main_data, stream->next_frame - keep, keep);
        stream->md_len = keep;
    } else {
        // The buffer holds everything, so older frames may contribute as well. With 700 bytes in
        // total and 300 wanted, bytes 400 to 699 move to the front; the ranges may overlap, hence
        // memmove.
        const unsigned int keep = keepWanted < total ? keepWanted : total;
        std::memmove(stream->main_data, stream->main_data + total - keep, keep);
        stream->md_len = keep;
    }

    // Reported only now, after the reservoir has been brought up to date for the next frame.
    if (error) {
        stream->error = error;
        return -1;
    }
    return 0;
}
