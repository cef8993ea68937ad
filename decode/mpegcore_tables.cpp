// Builds the core's constant tables: Huffman lookups from the transcribed
// code tables, and every table the standard defines by a formula.
#include "decode/mpegcore_tables.h"

#include "decode/mpegcore_lanes.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

#include "decode/data/huffman_tables.inc"
#include "decode/data/synth_window.inc"

using mpegcore_tables::kHuffFirstBits;
using mpegcore_tables::kHuffLeaf;

// Expands compact source data into the tables the decoder indexes directly, all on the first call
// of get(). Huffman codes become multi-level prefix lookups, and from these buildHuffman derives
// tables that resolve a short pair or quadruple together with its signs in one step. The other
// builders are independent of each other and fill fixed-point arrays from formulas. Storage owns
// the lookup vectors while Tables holds raw pointers into them, so no vector may be resized or
// replaced once its pointer is taken.
struct Code {
    // Right-aligned: the code is the low `length` bits, its first bit the highest of them.
    uint32_t bits;
    int length;
    // Shares a lookup entry with the length from bit 16 up, so it must fit in 16 bits.
    uint32_t symbol;
};

// Fills lookup[offset .. offset + 2^width) for the codes that share the
// first `depth` bits, adding further levels for longer codes.
void buildLevel(std::vector<uint32_t>& lookup, size_t offset, int width, int depth, const std::vector<Code>& codes)
{
    const uint32_t size = 1u << width;
    // Codes that do not end within this level, grouped by the bits that select their entry here.
    std::vector<std::vector<Code>> longer(size);
    for (const Code& code : codes) {
        const int rest = code.length - depth;
        if (rest <= width) {
            // A short code owns each index that begins with it. With width 4 and the two-bit code
            // 10, prefix is 8 and entries 8 to 11 get the same leaf. The stored length counts this
            // level's bits alone, so a reader adds the widths of the levels passed.
            const uint32_t prefix = (code.bits & ((1u << rest) - 1)) << (width - rest);
            for (uint32_t fill = 0; fill < (1u << (width - rest)); ++fill)
                lookup[offset + prefix + fill] = kHuffLeaf | (static_cast<uint32_t>(rest) << 16) | code.symbol;
        } else {
            const uint32_t index = (code.bits >> (rest - width)) & (size - 1);
            longer[index].push_back(code);
        }
    }
    for (uint32_t index = 0; index < size; ++index) {
        if (longer[index].empty())
            continue;
        int maxRest = 0;
        for (const Code& code : longer[index])
            maxRest = std::max(maxRest, code.length - depth - width);
        // Wide enough for the longest remaining code but at most 6 bits; what is longer still goes
        // one level deeper.
        const int nextWidth = std::min(maxRest, 6);
        // An offset rather than a pointer, because resize may move the storage. It is stored in
        // the entry's low 16 bits, so a lookup must stay below 65536 entries.
        const size_t nextOffset = lookup.size();
        lookup.resize(nextOffset + (size_t{1} << nextWidth), 0);
        lookup[offset + index] = (static_cast<uint32_t>(nextWidth) << 16) | static_cast<uint32_t>(nextOffset);
        buildLevel(lookup, nextOffset, nextWidth, depth + width, longer[index]);
    }
}

std::vector<uint32_t> buildLookup(const std::vector<Code>& codes)
{
    // Entries no code reaches stay 0, which readers take as an invalid code.
    std::vector<uint32_t> lookup(size_t{1} << kHuffFirstBits, 0);
    buildLevel(lookup, 0, kHuffFirstBits, 0, codes);
    return lookup;
}

template <size_t N>
std::vector<Code> pairCodes(const uint16_t (&codes)[N], const uint8_t (&lengths)[N], int dimension)
{
    std::vector<Code> list;
    for (size_t i = 0; i < N; ++i) {
        // Codes are listed row by row, x first: with dimension 16, i = 37 is x = 2, y = 5, symbol
        // 0x25.
        const uint32_t x = static_cast<uint32_t>(i) / dimension;
        const uint32_t y = static_cast<uint32_t>(i) % dimension;
        list.push_back({codes[i], lengths[i], (x << 4) | y});
    }
    return list;
}

// Reads the sign bit of each nonzero value from `index` (`width` bits)
// after the first `used` bits; false when they do not all fit.
bool takeSigns(uint32_t index, int width, int& used, uint32_t* values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (values[i] == 0)
            continue;
        // On failure some values and `used` may already be changed, so callers must drop them.
        if (used >= width)
            return false;
        // Bits count from the top of the index: width 8 with 5 used takes bit 2. The sign lands in
        // bit 31 above the magnitude, the form the requantizer splits again.
        values[i] |= ((index >> (width - 1 - used)) & 1) << 31;
        ++used;
    }
    return true;
}

std::vector<uint16_t> buildPairs(const std::vector<uint32_t>& lookup, bool linbits)
{
    using mpegcore_tables::kHuffPairBits;
    // 0 marks an index not resolved here. It cannot be mistaken for a pair of zeros, whose entry
    // still carries the bits used.
    std::vector<uint16_t> pairs(size_t{1} << kHuffPairBits, 0);
    for (uint32_t index = 0; index < pairs.size(); ++index) {
        // Through the levels with zeros behind the index's bits; a code
        // longer than the index is not taken.
        const uint32_t bits = index << (32 - kHuffPairBits);
        uint32_t entry = lookup[bits >> (32 - kHuffFirstBits)];
        int used = 0;
        int width = kHuffFirstBits;
        // Each pass adds the width of the level just left and reads the next level's width and
        // offset from the entry. A zero entry ends the walk as well, or it would never stop.
        while (!(entry & kHuffLeaf) && entry != 0) {
            used += width;
            width = static_cast<int>((entry >> 16) & 0xff);
            entry = lookup[(entry & 0xffff) + ((bits << used) >> (32 - width))];
        }
        if (!(entry & kHuffLeaf))
            continue;
        used += static_cast<int>((entry >> 16) & 0xff);
        uint32_t values[2] = {(entry >> 4) & 15, entry & 15};
        // With linbits a value of 15 has extra bits before its sign, so such pairs are left out.
        // takeSigns comes last because it advances `used`, which is stored below.
        if (used > kHuffPairBits || (linbits && (values[0] == 15 || values[1] == 15)) ||
            !takeSigns(index, kHuffPairBits, used, values, 2))
            continue;
        // Five bits per value, the sign above four bits of magnitude. For -1 and 2 with 6 bits
        // used, the entry is 17 | 2 << 5 | 6 << 10 = 6225.
        const auto field = [](uint32_t value) { return (value & 15) | ((value >> 31) << 4); };
        pairs[index] = static_cast<uint16_t>(field(values[0]) | (field(values[1]) << 5) | (used << 10));
    }
    return pairs;
}

struct Storage {
    mpegcore_tables::Tables tables;
    // Indexed by order of building, not by table number, which buildHuffman maps itself.
    std::vector<uint32_t> lookups[17];
    std::vector<uint16_t> pairs[17];
    std::vector<uint32_t> count1a;
};

// Rounds to nearest. The value must fit 32 bits with its sign: below 2 in magnitude for 30
// fraction bits, below 8 for 28.
int32_t toFixed(double value, int fracBits) { return static_cast<int32_t>(std::llround(std::ldexp(value, fracBits))); }

void buildHuffman(Storage& storage)
{
    mpegcore_tables::Tables& t = storage.tables;
    struct Source {
        int table;
        std::vector<Code> codes;
    };
    const Source sources[] = {
        {1, pairCodes(kHuffCodes1, kHuffLengths1, 2)},     {2, pairCodes(kHuffCodes2, kHuffLengths2, 3)},
        {3, pairCodes(kHuffCodes3, kHuffLengths3, 3)},     {5, pairCodes(kHuffCodes5, kHuffLengths5, 4)},
        {6, pairCodes(kHuffCodes6, kHuffLengths6, 4)},     {7, pairCodes(kHuffCodes7, kHuffLengths7, 6)},
        {8, pairCodes(kHuffCodes8, kHuffLengths8, 6)},     {9, pairCodes(kHuffCodes9, kHuffLengths9, 6)},
        {10, pairCodes(kHuffCodes10, kHuffLengths10, 8)},  {11, pairCodes(kHuffCodes11, kHuffLengths11, 8)},
        {12, pairCodes(kHuffCodes12, kHuffLengths12, 8)},  {13, pairCodes(kHuffCodes13, kHuffLengths13, 16)},
        {15, pairCodes(kHuffCodes15, kHuffLengths15, 16)}, {16, pairCodes(kHuffCodes16, kHuffLengths16, 16)},
        {24, pairCodes(kHuffCodes24, kHuffLengths24, 16)},
    };
    int slot = 0;
    // Stays null for table numbers with no codes, 0, 4 and 14, so their big_values entries have
    // null lookups.
    const uint32_t* byTable[32] = {};
    const uint16_t* pairsByTable[32] = {};
    for (const Source& source : sources) {
        // Stored in its final place before data() is taken; a pointer into a temporary would not
        // last.
        storage.lookups[slot] = buildLookup(source.codes);
        // Tables 16 and 24 stand for those with linbits.
        storage.pairs[slot] = buildPairs(storage.lookups[slot], source.table >= 16);
        byTable[source.table] = storage.lookups[slot].data();
        pairsByTable[source.table] = storage.pairs[slot].data();
        ++slot;
    }
    // Extra bits that follow a value of 15. Thirteen of them reach 15 + 8191 = 8206, the last
    // magnitude buildRequantization covers.
    static const uint8_t kLinbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                                         1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int table = 0; table < 32; ++table) {
        int source = table;
        // Tables 17 to 23 use the codes of 16, and 25 to 31 those of 24; they differ in linbits
        // alone.
        if (table > 16 && table < 24)
            source = 16;
        else if (table > 24)
            source = 24;
        t.big_values[table] = {byTable[source], pairsByTable[source], kLinbits[table]};
    }
    std::vector<Code> quads;
    for (uint32_t i = 0; i < 16; ++i)
        quads.push_back({kHuffCodesA[i], kHuffLengthsA[i], i});
    storage.count1a = buildLookup(quads);
    t.count1a = storage.count1a.data();
    for (int table = 0; table < 2; ++table)
        for (uint32_t index = 0; index < (1u << kHuffFirstBits); ++index) {
            // Table B: four bits, the quadruple inverted.
            uint32_t quad = 15 - (index >> (kHuffFirstBits - 4));
            int used = 4;
            if (table == 0) {
                const uint32_t entry = t.count1a[index];
                // A code longer than the first level is left at count1_bits 0, as are quadruples
                // whose signs do not fit below.
                if (!(entry & kHuffLeaf))
                    continue;
                quad = entry & 15;
                used = static_cast<int>((entry >> 16) & 0xff);
            }
            // The highest bit is the first value: quad 10 gives 1, 0, 1, 0.
            uint32_t values[4];
            for (int i = 0; i < 4; ++i)
                values[i] = (quad >> (3 - i)) & 1;
            if (!takeSigns(index, kHuffFirstBits, used, values, 4))
                continue;
            std::copy(values, values + 4, t.count1_values[table][index]);
            t.count1_bits[table][index] = static_cast<uint8_t>(used);
        }
}

void buildRequantization(mpegcore_tables::Tables& t)
{
    for (int v = 0; v < 8207; ++v) {
        if (v == 0) {
            t.pow43_mantissa[v] = 0;
            t.pow43_exponent[v] = 0;
            continue;
        }
        // Splits v^(4/3) into mantissa * 2^exponent with the mantissa from 0.5 up to 1, scaled to
        // 31 bits. For v = 8 the power is 16 = 0.5 * 2^5, giving 2^30 and exponent 5.
        int exponent = 0;
        const double mantissa = std::frexp(std::pow(static_cast<double>(v), 4.0 / 3.0), &exponent);
        uint64_t scaled = static_cast<uint64_t>(std::llround(std::ldexp(mantissa, 31)));
        // Rounding can carry a mantissa just under 1 up to 2^31. Halving it and raising the
        // exponent keeps the value and the 31-bit range.
        if (scaled >= (uint64_t{1} << 31)) {
            scaled >>= 1;
            ++exponent;
        }
        t.pow43_mantissa[v] = static_cast<uint32_t>(scaled);
        t.pow43_exponent[v] = static_cast<int8_t>(exponent);
    }
    // The four quarter powers of two from 1 to 2^0.75, with 30 fraction bits; whole powers can be
    // left to shifts.
    for (int r = 0; r < 4; ++r)
        t.root2_quarter[r] = static_cast<uint32_t>(std::llround(std::ldexp(std::pow(2.0, r / 4.0), 30)));
}

void buildLayer3(mpegcore_tables::Tables& t)
{
    using namespace mpegcore_data;
    // Running sums of the band widths, with one more boundary than bands, so that band b spans
    // start[b] up to start[b + 1] even for the last.
    for (int rate = 0; rate < 9; ++rate) {
        int start = 0;
        for (int band = 0; band < 22; ++band) {
            t.long_band_start[rate][band] = static_cast<int16_t>(start);
            start += kLongBandWidths[rate][band];
        }
        t.long_band_start[rate][22] = static_cast<int16_t>(start);
        start = 0;
        for (int band = 0; band < 13; ++band) {
            t.short_band_start[rate][band] = static_cast<int16_t>(start);
            start += kShortBandWidths[rate][band];
        }
        t.short_band_start[rate][13] = static_cast<int16_t>(start);
    }
    for (int i = 0; i < 8; ++i) {
        const double c = kAliasCoefficients[i];
        // Normalizes the pair so that cs^2 + ca^2 = 1, which makes the butterfly a rotation that
        // keeps the energy.
        const double root = std::sqrt(1.0 + c * c);
        t.alias_cs[i] = toFixed(1.0 / root, 28);
        t.alias_ca[i] = toFixed(c / root, 28);
    }
    for (int i = 0; i < 36; ++i) {
        const double normal = std::sin(M_PI / 36.0 * (i + 0.5));
        // The start window rises as the normal one, stays at 1 for six lines, falls as a short
        // window and ends in six zeros; the stop window is its mirror image. Parts not assigned
        // below keep the 0 set here.
        double start = 0, stop = 0;
        if (i < 18)
            start = normal;
        else if (i < 24)
            start = 1.0;
        else if (i < 30)
            start = std::sin(M_PI / 12.0 * (i - 18 + 0.5));
        if (i >= 6 && i < 12)
            stop = std::sin(M_PI / 12.0 * (i - 6 + 0.5));
        else if (i >= 12 && i < 18)
            stop = 1.0;
        else if (i >= 18)
            stop = normal;
        t.window_long[0][i] = toFixed(normal, 30);
        t.window_long[1][i] = toFixed(start, 30);
        // Repeats the normal window so that this index holds valid data too; the short window has
        // its own table.
        t.window_long[2][i] = toFixed(normal, 30);
        t.window_long[3][i] = toFixed(stop, 30);
    }
    for (int i = 0; i < 12; ++i)
        t.window_short[i] = toFixed(std::sin(M_PI / 12.0 * (i + 0.5)), 30);
    for (int pos = 0; pos < 7; ++pos) {
        // tan(pi / 2) has no finite value, so the last position is set directly to all left. At
        // position 3 the tangent is 1 and each side gets one half.
        if (pos == 6) {
            t.is_ratio_left[pos] = MPEG_FIXED_ONE;
            t.is_ratio_right[pos] = 0;
            continue;
        }
        const double ratio = std::tan(pos * M_PI / 12.0);
        t.is_ratio_left[pos] = toFixed(ratio / (1.0 + ratio), 28);
        t.is_ratio_right[pos] = toFixed(1.0 / (1.0 + ratio), 28);
    }
    // Steps of 2^(-1/4) or 2^(-1/2): k = 4 gives a half in the first row and a quarter in the
    // second. The smallest ratios round to 0.
    for (int scale = 0; scale < 2; ++scale)
        for (int k = 0; k < 64; ++k)
            t.lsf_is_ratio[scale][k] = toFixed(std::pow(2.0, -k * (scale ? 0.5 : 0.25)), 28);
}

void buildLayers12(mpegcore_tables::Tables& t)
{
    // Three steps halve the factor: index 0 is 2.0, index 3 is 1.0. Index 63 lies outside the
    // formula and is made 0.
    for (int i = 0; i < 64; ++i)
        t.scalefactor[i] = i < 63 ? toFixed(std::pow(2.0, 1.0 - i / 3.0), 28) : 0;
    // Reciprocals with 44 fraction bits, so that dividing by the step count becomes a
    // multiplication; they need 64-bit products.
    for (int c = 0; c < 17; ++c)
        t.steps_inverse[c] = std::llround(std::ldexp(1.0 / mpegcore_data::kLayer2Classes[c].steps, 44));
    // For n bits the divisor is 2^n - 1, 15 for n = 4. n = 0 would divide by zero and, like n = 1,
    // gets 0.
    for (int n = 0; n < 16; ++n)
        t.layer1_inverse[n] = n < 2 ? 0 : std::llround(std::ldexp(1.0 / ((1 << n) - 1), 44));
}

template <size_t N, size_t H>
void buildDctFolded(int32_t (&matrix)[N][H])
{
    // Only the first H columns are stored: column N - 1 - k equals column k times (-1)^m, so a
    // transform can fold its input first. N and H follow from the array's type.
    for (size_t m = 0; m < N; ++m)
        for (size_t k = 0; k < H; ++k)
            matrix[m][k] = toFixed(std::cos((2.0 * k + 1) * m * M_PI / (2.0 * N)), 30);
}

void buildTransforms(mpegcore_tables::Tables& t)
{
    // Twice a cosine that stays below 1, so the factor just fits 30 fraction bits. Rows for sizes
    // not listed are not filled.
    for (int size : {1, 2, 3, 4, 6, 8, 9, 16, 18})
        for (int k = 0; k < size; ++k)
            t.dct4_prescale[size][k] = toFixed(2.0 * std::cos((2.0 * k + 1) * M_PI / (4.0 * size)), 30);
    buildDctFolded(t.dct_folded9);
    buildDctFolded(t.dct_folded3);
}

void buildSynthesis(mpegcore_tables::Tables& t)
{
    // The prototype filter is symmetric; the standard's window flips its
    // sign every 64 taps, so the second half mirrors the first with the
    // signs of both blocks applied.
    int32_t window[512];
    for (int i = 0; i <= 256; ++i)
        window[i] = kSynthWindowHalf[i];
    for (int i = 257; i < 512; ++i) {
        const int n = 512 - i;
        // i = 300 mirrors n = 212, blocks 4 and 3, an odd sum, so the sign turns. i = 320 mirrors
        // n = 192, blocks 5 and 3, an even sum, so it is copied.
        const bool flip = ((n / 64) + (i / 64)) % 2 != 0;
        window[i] = flip ? -kSynthWindowHalf[n] : kSynthWindowHalf[n];
    }
    using namespace mpegcore_lanes;
    for (int m = 0; m < 8; ++m)
        for (int j = 0; j < 32; ++j) {
            // Each 64-tap block is cut into two runs of 32, and the sign for each group of eight
            // lines is multiplied in here, so a kernel using these tables need not apply it again.
            t.synth_window_even[m][j] = kSynthEvenSign[j / 8] * window[64 * m + j];
            t.synth_window_odd[m][j] = kSynthOddSign[j / 8] * window[64 * m + 32 + j];
            t.synth_window_even_double[m][j] = t.synth_window_even[m][j];
            t.synth_window_odd_double[m][j] = t.synth_window_odd[m][j];
        }
    for (int m = 0; m < 8; ++m)
        for (int b = 0; b < 4; ++b)
            for (int parity = 0; parity < 2; ++parity)
                for (int q = 0; q < 4; ++q) {
                    const int j = 8 * b + 2 * q + parity;
                    t.synth_window_pairs[m][b][0][parity][2 * q] = t.synth_window_even[m][j];
                    t.synth_window_pairs[m][b][0][parity][2 * q + 1] = 0;
                    t.synth_window_pairs[m][b][1][parity][2 * q] = t.synth_window_odd[m][j];
                    t.synth_window_pairs[m][b][1][parity][2 * q + 1] = 0;
                }
}

Storage* build()
{
    // The parentheses matter: they zero the tables first, and the entries buildHuffman skips rely
    // on that.
    auto* storage = new Storage();
    buildHuffman(*storage);
    buildRequantization(storage->tables);
    buildLayer3(storage->tables);
    buildLayers12(storage->tables);
    buildTransforms(storage->tables);
    buildSynthesis(storage->tables);
    return storage;
}

}  // namespace

namespace mpegcore_tables {

// The first call does all the building, and a concurrent caller waits for it to finish. The
// reference stays valid until static objects are destroyed.
const Tables& get()
{
    // Built once and kept for the life of the module.
    static const std::unique_ptr<Storage> storage(build());
    return storage->tables;
}

}  // namespace mpegcore_tables
