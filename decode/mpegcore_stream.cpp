// Bit pointer, CRC, timer, stream and header handling and the frame
// decoding entry point of the core.
#include "decode/mpegcore.h"

#include <cstdlib>
#include <cstring>

namespace {

// Walks a caller's buffer of MPEG audio frame by frame: it finds a sync word, reads the header
// bits, works out the frame's byte length and passes the body to the decoder of its layer.
// Position lives in the stream, where this_frame and next_frame bound the current frame and sync
// tells whether the next header is expected exactly at next_frame or has to be searched for. A
// header found by searching counts only when a matching one stands at its computed end. Failures
// return -1 with the reason in stream->error, and kGuard bytes must remain behind a position
// before a header is read there.
constexpr unsigned int kGuard = MPEGCORE_BUFFER_GUARD;

// Bitrates in kbit/s by [lower sampling frequency][layer - 1][index].
const uint16_t kBitrates[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

// The lower sampling frequencies have no rows of their own; decodeHeaderBits halves these, 44100
// to 22050 and for the 2.5 extension again to 11025.
const uint32_t kSampleRates[3] = {44100, 48000, 32000};

// Tests eleven set bits, not twelve, since the twelfth is 0 in the 2.5 extension. Reads two bytes,
// so callers check the remaining length first.
bool isSyncWord(const unsigned char* p) { return p[0] == 0xff && (p[1] & 0xe0) == 0xe0; }

// Decodes the 32 header bits (and the CRC word) at the stream's bit pointer.
int decodeHeaderBits(mpegcore_header* header, mpegcore_stream* stream)
{
    // Points into the stream itself, so reading moves the stream on. After success it stands
    // behind the header and any CRC word; after an error it is left mid-header and the header is
    // partly filled.
    mpegcore_bitptr* ptr = &stream->ptr;
    header->flags = 0;
    header->private_bits = 0;

    mpegcore_bit_skip(ptr, 11);
    // Two version bits: 11 sets no flag, 10 sets LSF, 00 sets both LSF and 2.5, and 01 is reserved
    // and refused as a false sync.
    if (mpegcore_bit_read(ptr, 1) == 0)
        header->flags |= MPEGCORE_FLAG_MPEG_2_5_EXT;
    if (mpegcore_bit_read(ptr, 1) == 0) {
        header->flags |= MPEGCORE_FLAG_LSF_EXT;
    } else if (header->flags & MPEGCORE_FLAG_MPEG_2_5_EXT) {
        stream->error = MAD_ERROR_LOSTSYNC;
        return -1;
    }
    // The layer is coded backwards: 3 is Layer I, 1 is Layer III, and the reserved 0 becomes 4,
    // which must be refused before it indexes kBitrates.
    header->layer = 4 - static_cast<int>(mpegcore_bit_read(ptr, 2));
    if (header->layer == 4) {
        stream->error = MAD_ERROR_BADLAYER;
        return -1;
    }
    // A 0 bit means a CRC is present. The checksum starts with the 16 header bits still unread at
    // this point; the pointer is passed by value, so the reads below see those same bits again.
    if (mpegcore_bit_read(ptr, 1) == 0) {
        header->flags |= MPEGCORE_FLAG_PROTECTION;
        header->crc_check = mpegcore_bit_crc(*ptr, 16, 0xffff);
    }
    // Index 15 is forbidden and would run past the table row. Index 0 yields bitrate 0, which
    // mpegcore_header_decode takes as free format.
    const unsigned int bitrateIndex = mpegcore_bit_read(ptr, 4);
    if (bitrateIndex == 15) {
        stream->error = MAD_ERROR_BADBITRATE;
        return -1;
    }
    const int lsf = (header->flags & MPEGCORE_FLAG_LSF_EXT) ? 1 : 0;
    header->bitrate = kBitrates[lsf][header->layer - 1][bitrateIndex] * 1000u;

    const unsigned int rateIndex = mpegcore_bit_read(ptr, 2);
    if (rateIndex == 3) {
        stream->error = MAD_ERROR_BADSAMPLERATE;
        return -1;
    }
    header->samplerate = kSampleRates[rateIndex];
    if (header->flags & MPEGCORE_FLAG_LSF_EXT) {
        header->samplerate /= 2;
        if (header->flags & MPEGCORE_FLAG_MPEG_2_5_EXT)
            header->samplerate /= 2;
    }
    if (mpegcore_bit_read(ptr, 1))
        header->flags |= MPEGCORE_FLAG_PADDING;
    if (mpegcore_bit_read(ptr, 1))
        header->private_bits |= MPEGCORE_PRIVATE_HEADER;
    // Also coded backwards, so the bits 11 give 0 and 00 give 3.
    header->mode = 3 - static_cast<int>(mpegcore_bit_read(ptr, 2));
    header->mode_extension = static_cast<int>(mpegcore_bit_read(ptr, 2));
    if (mpegcore_bit_read(ptr, 1))
        header->flags |= MPEGCORE_FLAG_COPYRIGHT;
    if (mpegcore_bit_read(ptr, 1))
        header->flags |= MPEGCORE_FLAG_ORIGINAL;
    header->emphasis = static_cast<int>(mpegcore_bit_read(ptr, 2));
    if (header->emphasis == 2) {
        stream->error = MAD_ERROR_BADEMPHASIS;
        return -1;
    }
    // The stored CRC word follows the 32 header bits, so it can be taken only after all of them
    // are consumed.
    if (header->flags & MPEGCORE_FLAG_PROTECTION)
        header->crc_target = static_cast<uint16_t>(mpegcore_bit_read(ptr, 16));
    return 0;
}

// Bytes per frame for each bit per second over the sample rate, that is samples / 8: 1152 / 8 =
// 144, and 576 / 8 = 72 for Layer III at the lower rates.
int slotsPerFrame(const mpegcore_header* header)
{
    return (header->layer == MPEGCORE_LAYER_III && (header->flags & MPEGCORE_FLAG_LSF_EXT)) ? 72 : 144;
}

unsigned long frameBytes(const mpegcore_header* header)
{
    const unsigned long padding = (header->flags & MPEGCORE_FLAG_PADDING) ? 1 : 0;
    if (header->layer == MPEGCORE_LAYER_I)
        return (12ul * header->bitrate / header->samplerate + padding) * 4;
    return static_cast<unsigned long>(slotsPerFrame(header)) * header->bitrate / header->samplerate + padding;
}

// Whether a header of the same stream as `header` stands at `at`; fills `peek`.
bool sameStreamAt(const mpegcore_header* header, const unsigned char* at, const unsigned char* end,
                  mpegcore_header* peek)
{
    // The length test comes first because the sync test and the header decoding read bytes at
    // `at`.
    if (end - at < static_cast<long>(kGuard) || !isSyncWord(at))
        return false;
    constexpr int kStreamFlags = MPEGCORE_FLAG_LSF_EXT | MPEGCORE_FLAG_MPEG_2_5_EXT;
    // A throwaway stream takes the pointer moves and error codes, leaving the real stream as it
    // was.
    mpegcore_stream probe{};
    mpegcore_bit_init(&probe.ptr, at);
    mpegcore_header_init(peek);
    // The bitrate may change between frames, but a free-format header must be followed by another
    // one. The caller therefore has to set MPEGCORE_FLAG_FREEFORMAT before asking.
    return decodeHeaderBits(peek, &probe) == 0 && (peek->flags & kStreamFlags) == (header->flags & kStreamFlags) &&
        peek->layer == header->layer && peek->samplerate == header->samplerate &&
        mpegcore_header_channels(peek) == mpegcore_header_channels(header) &&
        (peek->bitrate == 0) == ((header->flags & MPEGCORE_FLAG_FREEFORMAT) != 0);
}

// Measures a free-format bitrate from the distance to the next frame of the
// same layer and sample rate.
int measureFreeBitrate(mpegcore_stream* stream, const mpegcore_header* header)
{
    const int padding = (header->flags & MPEGCORE_FLAG_PADDING) ? 1 : 0;
    // The search below moves the stream's pointer; it is put back on success and failure alike, so
    // that it stands behind the header again for the layer decoder.
    const mpegcore_bitptr saved = stream->ptr;
    unsigned long rate = 0;

    // One byte in, or the search would find this frame's own header at distance 0.
    mpegcore_bit_init(&stream->ptr, stream->this_frame + 1);
    while (mpegcore_stream_sync(stream) == 0) {
        const unsigned char* candidate = mpegcore_bit_nextbyte(&stream->ptr);
        mpegcore_header peek;
        mpegcore_header_init(&peek);
        // Decoding on a copy keeps a false sync from changing the stream's error or position.
        mpegcore_stream probe = *stream;
        if (decodeHeaderBits(&peek, &probe) == 0 && peek.layer == header->layer &&
            peek.samplerate == header->samplerate && peek.bitrate == 0) {
            const unsigned long n = static_cast<unsigned long>(candidate - stream->this_frame);
            // Inverts frameBytes, adding one slot to make up for its rounding down. Layer III,
            // 44100 Hz, 417 bytes unpadded: 44100 * 418 / 144 = 128012, so 128 kbit/s; without the
            // added byte it would come to 127.
            if (header->layer == MPEGCORE_LAYER_I)
                rate = header->samplerate * (n - 4 * padding + 4) / 48 / 1000;
            else
                rate = header->samplerate * (n - padding + 1) / slotsPerFrame(header) / 1000;
            // A lower rate means the candidate lies too close to be the next frame, so the search
            // goes on.
            if (rate >= 8)
                break;
        }
        mpegcore_bit_init(&stream->ptr, candidate + 1);
    }
    stream->ptr = saved;
    // Also catches a search that ran out of data, where rate is still 0 or the last value below 8.
    if (rate < 8 || (header->layer == MPEGCORE_LAYER_III && rate > 640)) {
        stream->error = MAD_ERROR_LOSTSYNC;
        return -1;
    }
    stream->freerate = static_cast<uint32_t>(rate * 1000);
    return 0;
}

}  // namespace

// ---- timer

void mpegcore_timer_set(mpegcore_timer* timer, uint32_t seconds, uint32_t numer, uint32_t denom)
{
    // Sets seconds + numer / denom. A zero denom leaves just the whole seconds; otherwise numer
    // may exceed denom, and its whole part is carried over before the rest is scaled in 64 bits.
    timer->seconds = static_cast<int32_t>(seconds);
    timer->fraction = 0;
    if (denom == 0)
        return;
    timer->seconds += static_cast<int32_t>(numer / denom);
    numer %= denom;
    // Exact for every rate the standards use: each divides the resolution.
    timer->fraction = static_cast<uint32_t>(uint64_t{numer} * MPEGCORE_TIMER_RESOLUTION / denom);
}

// ---- bit pointer

void mpegcore_bit_init(mpegcore_bitptr* bitptr, const unsigned char* byte)
{
    // left == 8 means that no bit of *byte has been used and the cache is not loaded. Nothing is
    // dereferenced here, so a null pointer is accepted.
    bitptr->byte = byte;
    bitptr->cache = 0;
    bitptr->left = 8;
}

// Adds the bits left in the first byte, the whole bytes between and the bits used in the last.
// From left 3 in byte 0 to left 6 in byte 2: 3 + 8 + 2 = 13.
unsigned int mpegcore_bit_length(const mpegcore_bitptr* from, const mpegcore_bitptr* to)
{
    return static_cast<unsigned int>(from->left + 8 * (to->byte - (from->byte + 1)) + (8 - to->left));
}

// A byte that has been begun counts as used up, even with bits left in it.
const unsigned char* mpegcore_bit_nextbyte(const mpegcore_bitptr* bitptr)
{
    return bitptr->left == 8 ? bitptr->byte : bitptr->byte + 1;
}

void mpegcore_bit_skip(mpegcore_bitptr* bitptr, unsigned int length)
{
    bitptr->byte += length / 8;
    // May go below zero and wrap in 16 bits, which the next test sees as a value above 8. With
    // left 2 and 5 bits to skip, 65533 + 8 wraps back to 5 in the following byte.
    bitptr->left = static_cast<uint16_t>(bitptr->left - length % 8);
    if (bitptr->left > 8) {
        bitptr->byte++;
        bitptr->left = static_cast<uint16_t>(bitptr->left + 8);
    }
    // mpegcore_bit_read loads the cache only when left is 8, so a byte entered midway must be
    // loaded here. At left 8 nothing is read, so skipping to the buffer's end touches no byte
    // beyond it.
    if (bitptr->left < 8)
        bitptr->cache = *bitptr->byte;
}

// Reads up to 32 bits, highest first. It knows no buffer end, so the caller must see to it that
// the bytes exist.
uint32_t mpegcore_bit_read(mpegcore_bitptr* bitptr, unsigned int length)
{
    if (length == 0)
        return 0;
    if (bitptr->left == 8)
        bitptr->cache = *bitptr->byte;
    const unsigned int left = bitptr->left;
    uint32_t value = bitptr->cache & ((1u << left) - 1);
    if (length < left) {
        bitptr->left = static_cast<uint16_t>(left - length);
        return value >> (left - length);
    }
    // The current byte is used up; whole bytes follow, then the top bits of one more. With left 3
    // and length 13 that is 3 + 8 + 2 bits, ending with left 6.
    length -= left;
    bitptr->byte++;
    bitptr->left = 8;
    while (length >= 8) {
        value = (value << 8) | *bitptr->byte++;
        length -= 8;
    }
    if (length > 0) {
        bitptr->cache = *bitptr->byte;
        value = (value << length) | (bitptr->cache >> (8 - length));
        bitptr->left = static_cast<uint16_t>(8 - length);
    }
    return value;
}

// CRC-16 with polynomial 0x8005, highest bit first. The result can be passed as init of another
// call to continue over a further run of bits.
uint16_t mpegcore_bit_crc(mpegcore_bitptr bitptr, unsigned int length, uint16_t init)
{
    uint32_t crc = init;
    for (; length > 0; --length) {
        const uint32_t bit = mpegcore_bit_read(&bitptr, 1);
        const uint32_t top = (crc >> 15) & 1;
        crc = (crc << 1) & 0xffff;
        if (top ^ bit)
            crc ^= 0x8005;
    }
    return static_cast<uint16_t>(crc);
}

// ---- stream

void mpegcore_stream_init(mpegcore_stream* stream)
{
    // Overwrites main_data without freeing it, so a stream in use must go through
    // mpegcore_stream_finish first. The pointers need their own setup because left has to be 8.
    std::memset(stream, 0, sizeof *stream);
    mpegcore_bit_init(&stream->ptr, nullptr);
    mpegcore_bit_init(&stream->anc_ptr, nullptr);
}

void mpegcore_stream_finish(mpegcore_stream* stream)
{
    std::free(stream->main_data);
    stream->main_data = nullptr;
    stream->md_len = 0;
}

void mpegcore_stream_buffer(mpegcore_stream* stream, const unsigned char* buffer, uint32_t length)
{
    // The bytes are not copied and must outlive their use. A frame is expected right at the start,
    // hence sync = 1; a pending skiplen is kept and applies to this buffer.
    stream->buffer = buffer;
    stream->bufend = buffer + length;
    stream->this_frame = buffer;
    stream->next_frame = buffer;
    stream->sync = 1;
    mpegcore_bit_init(&stream->ptr, buffer);
}

// Only adds to the debt; mpegcore_header_decode pays it on its next call.
void mpegcore_stream_skip(mpegcore_stream* stream, uint32_t length) { stream->skiplen += length; }

int mpegcore_stream_sync(mpegcore_stream* stream)
{
    const unsigned char* ptr = mpegcore_bit_nextbyte(&stream->ptr);
    const unsigned char* end = stream->bufend;
    // Stops while kGuard bytes remain, so a sync word found here has its whole header behind it.
    // On failure the stream's pointer is not moved.
    while (ptr < end && end - ptr >= static_cast<long>(kGuard) && !isSyncWord(ptr))
        ++ptr;
    if (ptr >= end || end - ptr < static_cast<long>(kGuard))
        return -1;
    mpegcore_bit_init(&stream->ptr, ptr);
    return 0;
}

// ---- header

void mpegcore_header_init(mpegcore_header* header) { std::memset(header, 0, sizeof *header); }

// Time slots of 32 samples: 12, 18 or 36 make 384, 576 or 1152 samples per channel.
int mpegcore_header_subband_samples(const mpegcore_header* header)
{
    if (header->layer == MPEGCORE_LAYER_I)
        return 12;
    if (header->layer == MPEGCORE_LAYER_III && (header->flags & MPEGCORE_FLAG_LSF_EXT))
        return 18;
    return 36;
}

int mpegcore_header_decode(mpegcore_header* header, mpegcore_stream* stream)
{
    const unsigned char* ptr = stream->next_frame;
    const unsigned char* end = stream->bufend;
    // Declared up here because a goto may not jump over an initialization.
    unsigned long n = 0;

    if (stream->buffer == nullptr) {
        stream->error = MAD_ERROR_BUFPTR;
        goto fail;
    }
    // Out of sync, next_frame may already be past the frame start, so the skip counts from
    // this_frame. A skip longer than the buffer is carried over: 1000 with 400 bytes left leaves
    // 600 for the next one.
    if (stream->skiplen) {
        if (!stream->sync)
            ptr = stream->this_frame;
        if (static_cast<unsigned long>(end - ptr) < stream->skiplen) {
            stream->skiplen -= static_cast<uint32_t>(end - ptr);
            stream->next_frame = end;
            stream->error = MAD_ERROR_BUFLEN;
            goto fail;
        }
        ptr += stream->skiplen;
        stream->skiplen = 0;
        stream->sync = 1;
    }

resync:
    if (stream->sync) {
        if (end - ptr < static_cast<long>(kGuard)) {
            stream->next_frame = ptr;
            stream->error = MAD_ERROR_BUFLEN;
            goto fail;
        }
        // Fails once to report the loss; with sync cleared, the next call searches from the
        // following byte.
        if (!isSyncWord(ptr)) {
            stream->this_frame = ptr;
            stream->next_frame = ptr + 1;
            stream->error = MAD_ERROR_LOSTSYNC;
            goto fail;
        }
    } else {
        mpegcore_bit_init(&stream->ptr, ptr);
        if (mpegcore_stream_sync(stream) == -1) {
            if (end - ptr >= static_cast<long>(kGuard))
                stream->next_frame = end - kGuard;
            stream->error = MAD_ERROR_BUFLEN;
            goto fail;
        }
        ptr = mpegcore_bit_nextbyte(&stream->ptr);
    }

    stream->this_frame = ptr;
    // Set before decoding, so that after a bad header the next call goes on one byte further
    // instead of meeting it again.
    stream->next_frame = ptr + 1;
    mpegcore_bit_init(&stream->ptr, ptr);
    if (decodeHeaderBits(header, stream) == -1)
        goto fail;

    mpegcore_timer_set(&header->duration, 0, 32u * mpegcore_header_subband_samples(header), header->samplerate);

    // A measured rate is reused while in sync. It is measured anew after a loss of sync, or when
    // it is too high for Layer III.
    if (header->bitrate == 0) {
        if ((stream->freerate == 0 || !stream->sync ||
             (header->layer == MPEGCORE_LAYER_III && stream->freerate > 640000)) &&
            measureFreeBitrate(stream, header) == -1)
            goto fail;
        header->bitrate = stream->freerate;
        header->flags |= MPEGCORE_FLAG_FREEFORMAT;
    }

    n = frameBytes(header);
    // The frame is not wholly in the buffer; next_frame goes back to its start so that it can be
    // taken again with more data.
    if (n + kGuard > static_cast<unsigned long>(end - stream->this_frame)) {
        stream->next_frame = stream->this_frame;
        stream->error = MAD_ERROR_BUFLEN;
        goto fail;
    }
    stream->next_frame = stream->this_frame + n;

    // A sync pattern can occur inside audio data. If no matching header follows, the search
    // resumes one byte later, with sync still 0.
    if (!stream->sync) {
        if (!mpegcore_header_follows(header, stream->next_frame, end)) {
            ptr = stream->next_frame = stream->this_frame + 1;
            goto resync;
        }
        stream->sync = 1;
    }
    // Marks a header whose body is still to be decoded; mpegcore_frame_decode then does not read
    // another one.
    header->flags |= MPEGCORE_FLAG_INCOMPLETE;
    return 0;

fail:
    stream->sync = 0;
    return -1;
}

int mpegcore_header_follows(const mpegcore_header* header, const unsigned char* next, const unsigned char* end)
{
    mpegcore_header peek;
    if (!sameStreamAt(header, next, end, &peek))
        return 0;
    if (!(header->flags & MPEGCORE_FLAG_FREEFORMAT))
        return 1;
    // A free-format length is measured up to the next header of the kind,
    // which so proves nothing: the frame after it must end at the same rate.
    peek.bitrate = header->bitrate;
    // Must be taken before the second sameStreamAt call, which overwrites peek.
    const unsigned long n = frameBytes(&peek);
    return static_cast<unsigned long>(end - next) >= n + kGuard && sameStreamAt(header, next + n, end, &peek);
}

// ---- frame

void mpegcore_frame_init(mpegcore_frame* frame)
{
    mpegcore_header_init(&frame->header);
    frame->options = 0;
    // Has to be null before the mute, which clears the overlap when the pointer is set.
    frame->overlap = nullptr;
    mpegcore_frame_mute(frame);
}

void mpegcore_frame_finish(mpegcore_frame* frame)
{
    std::free(frame->overlap);
    frame->overlap = nullptr;
}

void mpegcore_frame_mute(mpegcore_frame* frame)
{
    std::memset(frame->sbsample, 0, sizeof frame->sbsample);
    if (frame->overlap)
        std::memset(frame->overlap, 0, 2 * sizeof *frame->overlap);
}

int mpegcore_frame_decode(mpegcore_frame* frame, mpegcore_stream* stream, mpegcore_line_hook hook, void* context)
{
    typedef int (*LayerDecoder)(mpegcore_stream*, mpegcore_frame*, mpegcore_line_hook, void*);
    static const LayerDecoder kDecoders[3] = {mpegcore_layer_I, mpegcore_layer_II, mpegcore_layer_III};

    // Copied at each call, so an option changed on the stream holds from the next frame on.
    frame->options = stream->options;
    if (!(frame->header.flags & MPEGCORE_FLAG_INCOMPLETE) && mpegcore_header_decode(&frame->header, stream) == -1)
        goto fail;
    // Cleared before the body is decoded, so that even after a failure the next call reads a new
    // header.
    frame->header.flags &= ~MPEGCORE_FLAG_INCOMPLETE;

    if (kDecoders[frame->header.layer - 1](stream, frame, hook, context) == -1) {
        // After an unrecoverable error the next header decoding starts at this same frame again.
        if (!mpegcore_error_recoverable(stream->error))
            stream->next_frame = stream->this_frame;
        goto fail;
    }
    if (frame->header.layer != MPEGCORE_LAYER_III) {
        stream->anc_ptr = stream->ptr;
        // What the samples left of the frame: whole bytes plus the rest of a begun byte, so 10
        // bytes and 3 bits give 83. Reading past the frame's end gives a negative count, stored as
        // 0.
        const long bits = static_cast<long>(8 * (stream->next_frame - mpegcore_bit_nextbyte(&stream->ptr))) +
            (stream->ptr.left == 8 ? 0 : stream->ptr.left);
        stream->anc_bitlen = bits > 0 ? static_cast<uint32_t>(bits) : 0;
    }
    return 0;

fail:
    stream->anc_bitlen = 0;
    return -1;
}
