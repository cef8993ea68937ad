// Layers I and II: bit allocation, scalefactors and requantization of the
// subband samples. Neither layer calls the frequency-line hook.
#include "decode/mpegcore.h"
#include "decode/mpegcore_tables.h"

namespace {

// (2 * code - (steps - 1)) / steps, in Q30, from the class's 2^44 / steps.
inline int64_t fraction(uint32_t code, uint32_t steps, int64_t inverse)
{
    // The numerator is odd-symmetric around the middle code: with 3 steps, codes 0, 1 and 2 give
    // -2, 0 and 2, so -2/3, 0 and 2/3. Multiplying by 2^44 / steps and shifting out 14 bits leaves
    // Q30, and the product needs 64 bits.
    const int64_t numerator = 2 * static_cast<int64_t>(code) - (static_cast<int64_t>(steps) - 1);
    return (numerator * inverse) >> 14;
}

// The Q30 of the fraction cancels against the shift, so the result stays in the scalefactor's own
// fixed-point format. The shift rounds toward minus infinity.
inline mpeg_fixed_t scale(int64_t fractionQ30, mpeg_fixed_t scalefactor)
{
    return static_cast<mpeg_fixed_t>((fractionQ30 * scalefactor) >> 30);
}

// Must be called when stream->ptr stands exactly behind the last protected bit, since the range
// runs from `start` to there. The sum continues from the value already in crc_check and is stored
// back even when the option lets a mismatch pass.
int checkCrc(mpegcore_stream* stream, mpegcore_frame* frame, const mpegcore_bitptr& start)
{
    mpegcore_header* header = &frame->header;
    if (!(header->flags & MPEGCORE_FLAG_PROTECTION))
        return 0;
    header->crc_check = mpegcore_bit_crc(start, mpegcore_bit_length(&start, &stream->ptr), header->crc_check);
    if (header->crc_check != header->crc_target && !(frame->options & MPEGCORE_OPTION_IGNORECRC)) {
        stream->error = MAD_ERROR_BADCRC;
        return -1;
    }
    return 0;
}

// First subband whose samples are shared by both channels. Outside joint stereo it equals the
// limit, so the shared branches of the callers never run. In joint stereo, mode_extension 2 gives
// 12, or 8 under a limit of 8.
int jointBound(const mpegcore_header* header, int limit)
{
    if (header->mode != MPEGCORE_MODE_JOINT_STEREO)
        return limit;
    const int bound = 4 + header->mode_extension * 4;
    return bound < limit ? bound : limit;
}

// Bits left in the frame behind the bit pointer.
long bitsLeft(const mpegcore_stream* stream)
{
    // ptr.left counts the unread bits of the current byte: two bytes before next_frame with 3 bits
    // left give 16 - 5 = 11.
    return 8 * (stream->next_frame - stream->ptr.byte) - (8 - stream->ptr.left);
}

}  // namespace

// Works in bitstream order: allocation, CRC, scalefactors, samples. The length tests stand ahead
// of the reads they cover, and the error returns come before the first write to sbsample, so a
// rejected frame leaves the samples untouched, though the bit pointer may have moved.
int mpegcore_layer_I(mpegcore_stream* stream, mpegcore_frame* frame, mpegcore_line_hook, void*)
{
    const mpegcore_tables::Tables& t = mpegcore_tables::get();
    const mpegcore_header* header = &frame->header;
    const int channels = mpegcore_header_channels(header);
    const int bound = jointBound(header, 32);
    uint8_t allocation[2][32] = {};
    uint8_t scalefactor[2][32] = {};

    // Four bits per allocation, one for both channels from the bound on: stereo with bound 4 needs
    // (8 + 28) * 4 = 144 bits.
    if (bitsLeft(stream) < (bound * channels + (32 - bound)) * 4) {
        stream->error = MAD_ERROR_BADFRAMELEN;
        return -1;
    }
    const mpegcore_bitptr start = stream->ptr;
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
            const uint32_t nb = mpegcore_bit_read(&stream->ptr, 4);
            if (nb == 15) {
                stream->error = MAD_ERROR_BADBITALLOC;
                return -1;
            }
            // Stored as the sample width in bits: codes 1 to 14 mean 2 to 15 bits, and 0 means
            // nothing is sent.
            allocation[ch][sb] = static_cast<uint8_t>(nb ? nb + 1 : 0);
        }
        // The copy lets the scalefactor loops treat both channels alike, as shared subbands still
        // carry a scalefactor per channel.
        if (sb >= bound)
            allocation[1][sb] = allocation[0][sb];
    }
    if (checkCrc(stream, frame, start) == -1)
        return -1;

    long needed = 0;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb])
                needed += 6 + 12 * ((sb < bound || ch == 0) ? allocation[ch][sb] : 0);
    if (bitsLeft(stream) < needed) {
        stream->error = MAD_ERROR_BADFRAMELEN;
        return -1;
    }

    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb]) {
                scalefactor[ch][sb] = static_cast<uint8_t>(mpegcore_bit_read(&stream->ptr, 6));
                // Index 63 is not a valid scalefactor, so it is refused before it can index the
                // table.
                if (scalefactor[ch][sb] == 63) {
                    stream->error = MAD_ERROR_BADSCALEFACTOR;
                    return -1;
                }
            }

    for (int s = 0; s < 12; ++s) {
        for (int sb = 0; sb < bound; ++sb)
            for (int ch = 0; ch < channels; ++ch) {
                const int nb = allocation[ch][sb];
                mpeg_fixed_t value = 0;
                if (nb) {
                    // A width of nb bits has 2^nb - 1 steps: at 4 bits, code 7 is zero and code 14
                    // is 14/15.
                    const uint32_t code = mpegcore_bit_read(&stream->ptr, nb);
                    value =
                        scale(fraction(code, (1u << nb) - 1, t.layer1_inverse[nb]), t.scalefactor[scalefactor[ch][sb]]);
                }
                frame->sbsample[ch][s][sb] = value;
            }
        for (int sb = bound; sb < 32; ++sb) {
            const int nb = allocation[0][sb];
            if (nb) {
                // One code is read and scaled once per channel; reading inside the channel loop
                // would put the bit pointer out of step.
                const uint32_t code = mpegcore_bit_read(&stream->ptr, nb);
                const int64_t f = fraction(code, (1u << nb) - 1, t.layer1_inverse[nb]);
                for (int ch = 0; ch < channels; ++ch)
                    frame->sbsample[ch][s][sb] = scale(f, t.scalefactor[scalefactor[ch][sb]]);
            } else {
                for (int ch = 0; ch < channels; ++ch)
                    frame->sbsample[ch][s][sb] = 0;
            }
        }
    }
    return 0;
}

// Same order as Layer I, with scfsi between allocation and CRC. The error returns again precede
// the first write to sbsample.
int mpegcore_layer_II(mpegcore_stream* stream, mpegcore_frame* frame, mpegcore_line_hook, void*)
{
    using namespace mpegcore_data;
    const mpegcore_tables::Tables& t = mpegcore_tables::get();
    mpegcore_header* header = &frame->header;
    const int channels = mpegcore_header_channels(header);

    // Table 4 serves the LSF rates; the others follow from the bitrate per channel. 128000 in
    // stereo is 64000 each and picks table 0; 192000 is 96000 each and picks table 1, or 0 at
    // 48000 Hz.
    int tableIndex = 4;
    if (!(header->flags & MPEGCORE_FLAG_LSF_EXT)) {
        const uint32_t perChannel = header->bitrate / static_cast<uint32_t>(channels);
        if (perChannel <= 48000)
            tableIndex = header->samplerate == 32000 ? 3 : 2;
        else if (perChannel <= 80000)
            tableIndex = 0;
        else
            tableIndex = header->samplerate == 48000 ? 0 : 1;
    }
    const Layer2Table& table = kLayer2Tables[tableIndex];
    const int sblimit = table.sblimit;
    const int bound = jointBound(header, sblimit);

    uint8_t allocation[2][32] = {};  // class index + 1, 0 for none
    uint8_t scfsi[2][32] = {};
    uint8_t scalefactor[2][32][3] = {};

    long needed = 0;
    for (int sb = 0; sb < sblimit; ++sb)
        needed += table.nbal[sb] * (sb < bound ? channels : 1);
    if (bitsLeft(stream) < needed) {
        stream->error = MAD_ERROR_BADFRAMELEN;
        return -1;
    }
    const mpegcore_bitptr start = stream->ptr;
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
            // The field width varies by subband, and the row maps the field to a quantizer class.
            // Adding 1 keeps class 0 distinct from no allocation, so later uses subtract it again.
            const uint32_t index = mpegcore_bit_read(&stream->ptr, table.nbal[sb]);
            allocation[ch][sb] = static_cast<uint8_t>(index ? kLayer2Rows[table.row[sb]][index - 1] + 1 : 0);
        }
        if (sb >= bound)
            allocation[1][sb] = allocation[0][sb];
    }

    needed = 0;
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb])
                needed += 2 + 18;
    if (bitsLeft(stream) < needed) {
        stream->error = MAD_ERROR_BADFRAMELEN;
        return -1;
    }
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb])
                scfsi[ch][sb] = static_cast<uint8_t>(mpegcore_bit_read(&stream->ptr, 2));

    // The Layer II checksum takes in the scfsi bits too, so this follows them and precedes the
    // scalefactors.
    if (checkCrc(stream, frame, start) == -1)
        return -1;

    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            if (!allocation[ch][sb])
                continue;
            uint8_t* sf = scalefactor[ch][sb];
            sf[0] = static_cast<uint8_t>(mpegcore_bit_read(&stream->ptr, 6));
            // scfsi tells which of the three parts share a value: 0 sends three, 1 shares the
            // first two, 2 sends one for the whole frame, 3 shares the last two.
            switch (scfsi[ch][sb]) {
            case 0:
                sf[1] = static_cast<uint8_t>(mpegcore_bit_read(&stream->ptr, 6));
                sf[2] = static_cast<uint8_t>(mpegcore_bit_read(&stream->ptr, 6));
                break;
            case 1:
                sf[1] = sf[0];
                sf[2] = static_cast<uint8_t>(mpegcore_bit_read(&stream->ptr, 6));
                break;
            case 2: sf[1] = sf[2] = sf[0]; break;
            default: sf[1] = sf[2] = static_cast<uint8_t>(mpegcore_bit_read(&stream->ptr, 6)); break;
            }
            if (sf[0] == 63 || sf[1] == 63 || sf[2] == 63) {
                stream->error = MAD_ERROR_BADSCALEFACTOR;
                return -1;
            }
        }

    // The samples of the allocated classes must fit in what is left.
    needed = 0;
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
            if (allocation[ch][sb]) {
                const Layer2Class& c = kLayer2Classes[allocation[ch][sb] - 1];
                // A grouped code holds three samples in c.bits altogether: 5 grouped bits take 60
                // per frame, 3 ungrouped bits take 108.
                needed += 12 * (c.grouped ? c.bits : 3 * c.bits);
            }
    if (bitsLeft(stream) < needed) {
        stream->error = MAD_ERROR_BADFRAMELEN;
        return -1;
    }

    for (int gr = 0; gr < 12; ++gr) {
        // Each scalefactor covers four granules of three samples, so part 1 begins at gr 4, sample
        // 12.
        const int part = gr / 4;
        for (int sb = 0; sb < sblimit; ++sb) {
            const int readChannels = sb < bound ? channels : 1;
            for (int ch = 0; ch < readChannels; ++ch) {
                if (!allocation[ch][sb]) {
                    // A shared subband without allocation must be cleared in both channels, as the
                    // outer loop visits it only once.
                    for (int s = 0; s < 3; ++s)
                        for (int out = (sb < bound ? ch : 0); out < (sb < bound ? ch + 1 : channels); ++out)
                            frame->sbsample[out][3 * gr + s][sb] = 0;
                    continue;
                }
                const int classIndex = allocation[ch][sb] - 1;
                const Layer2Class& c = kLayer2Classes[classIndex];
                uint32_t codes[3];
                if (c.grouped) {
                    uint32_t code = mpegcore_bit_read(&stream->ptr, c.bits);
                    for (int s = 0; s < 3; ++s) {
                        // The three samples are digits in base c.steps, lowest first: with 3
                        // steps, 14 gives 2, 1, 1. The remainder keeps the digits below c.steps
                        // even for unused code values.
                        codes[s] = code % c.steps;
                        code /= c.steps;
                    }
                } else {
                    for (int s = 0; s < 3; ++s)
                        codes[s] = mpegcore_bit_read(&stream->ptr, c.bits);
                }
                for (int s = 0; s < 3; ++s) {
                    const int64_t f = fraction(codes[s], c.steps, t.steps_inverse[classIndex]);
                    if (sb < bound) {
                        frame->sbsample[ch][3 * gr + s][sb] = scale(f, t.scalefactor[scalefactor[ch][sb][part]]);
                    } else {
                        // Shared samples differ between the channels only by their scalefactors.
                        for (int out = 0; out < channels; ++out)
                            frame->sbsample[out][3 * gr + s][sb] = scale(f, t.scalefactor[scalefactor[out][sb][part]]);
                    }
                }
            }
        }
        // Subbands from sblimit up are never sent, and sbsample would otherwise keep its former
        // contents there.
        for (int ch = 0; ch < channels; ++ch)
            for (int s = 0; s < 3; ++s)
                for (int sb = sblimit; sb < 32; ++sb)
                    frame->sbsample[ch][3 * gr + s][sb] = 0;
    }
    return 0;
}
