// The MPEG audio decoding core: plain functions over records the caller
// owns, turning MPEG-1, MPEG-2 (lower sampling frequencies) and MPEG 2.5
// frames of Layers I, II and III into fixed-point PCM. Its caller is the
// MPEG input module, which feeds the input window, maps the error codes
// and converts the output to integer PCM. Records belong to one thread.
#pragma once

#include <cstdint>

// Fixed-point sample value: 28 fraction bits, range [-8.0, 8.0).
typedef int32_t mpeg_fixed_t;
constexpr int MPEG_FIXED_FRACBITS = 28;
constexpr mpeg_fixed_t MPEG_FIXED_ONE = 0x10000000;

// Product of two fixed-point values: bits 28..59 of the 64-bit product.
inline mpeg_fixed_t mpeg_fixed_mul(mpeg_fixed_t a, mpeg_fixed_t b)
{
    return static_cast<mpeg_fixed_t>((static_cast<int64_t>(a) * b) >> MPEG_FIXED_FRACBITS);
}

// Error codes; a code with any of bits 8..15 set is recoverable.
enum mpegcore_error : int {
    MAD_ERROR_NONE = 0x0000,
    MAD_ERROR_BUFLEN = 0x0001,  // input window too short for the next frame
    MAD_ERROR_BUFPTR = 0x0002,  // no input window set
    MAD_ERROR_NOMEM = 0x0031,
    MAD_ERROR_LOSTSYNC = 0x0101,
    MAD_ERROR_BADLAYER = 0x0102,
    MAD_ERROR_BADBITRATE = 0x0103,
    MAD_ERROR_BADSAMPLERATE = 0x0104,
    MAD_ERROR_BADEMPHASIS = 0x0105,
    MAD_ERROR_BADCRC = 0x0201,
    MAD_ERROR_BADBITALLOC = 0x0211,
    MAD_ERROR_BADSCALEFACTOR = 0x0221,
    MAD_ERROR_BADFRAMELEN = 0x0231,
    MAD_ERROR_BADBIGVALUES = 0x0232,
    MAD_ERROR_BADBLOCKTYPE = 0x0233,
    MAD_ERROR_BADSCFSI = 0x0234,
    MAD_ERROR_BADDATAPTR = 0x0235,
    MAD_ERROR_BADPART3LEN = 0x0236,
    MAD_ERROR_BADHUFFTABLE = 0x0237,
    MAD_ERROR_BADHUFFDATA = 0x0238,
    MAD_ERROR_BADSTEREO = 0x0239,
};

inline bool mpegcore_error_recoverable(int error) { return (error & 0xff00) != 0; }

// Stream option bits.
constexpr int MPEGCORE_OPTION_IGNORECRC = 0x0001;
constexpr int MPEGCORE_OPTION_HALFSAMPLERATE = 0x0002;

// Duration: whole seconds and ticks of 1/352,800,000 s.
constexpr uint32_t MPEGCORE_TIMER_RESOLUTION = 352800000UL;
struct mpegcore_timer {
    int32_t seconds;
    uint32_t fraction;
};
// Sets the timer to seconds + numer/denom seconds.
void mpegcore_timer_set(mpegcore_timer* timer, uint32_t seconds, uint32_t numer, uint32_t denom);

// Bit pointer: reads most significant bit first.
struct mpegcore_bitptr {
    const unsigned char* byte;
    uint16_t cache;
    uint16_t left;  // bits still unread in the current byte; 8 on a byte boundary
};
void mpegcore_bit_init(mpegcore_bitptr* bitptr, const unsigned char* byte);
// Bits from `from` up to `to`.
unsigned int mpegcore_bit_length(const mpegcore_bitptr* from, const mpegcore_bitptr* to);
const unsigned char* mpegcore_bit_nextbyte(const mpegcore_bitptr* bitptr);
void mpegcore_bit_skip(mpegcore_bitptr* bitptr, unsigned int length);
uint32_t mpegcore_bit_read(mpegcore_bitptr* bitptr, unsigned int length);  // length 0..32
// CRC-16 (polynomial 0x8005) of `length` bits from the pointer, continuing `init`.
uint16_t mpegcore_bit_crc(mpegcore_bitptr bitptr, unsigned int length, uint16_t init);

constexpr unsigned int MPEGCORE_BUFFER_GUARD = 8;
constexpr unsigned int MPEGCORE_RESERVOIR_BYTES = 511;
constexpr unsigned int MPEGCORE_MAIN_DATA_BYTES = 2048;
constexpr unsigned int MPEGCORE_BUFFER_MDLEN =
    MPEGCORE_RESERVOIR_BYTES + MPEGCORE_MAIN_DATA_BYTES + MPEGCORE_BUFFER_GUARD;

struct mpegcore_stream {
    const unsigned char* buffer;
    const unsigned char* bufend;
    uint32_t skiplen;
    int sync;
    uint32_t freerate;  // bits per second, 0 until measured
    const unsigned char* this_frame;
    const unsigned char* next_frame;
    mpegcore_bitptr ptr;
    mpegcore_bitptr anc_ptr;
    uint32_t anc_bitlen;
    unsigned char* main_data;  // MPEGCORE_BUFFER_MDLEN bytes, at the first Layer III frame
    uint32_t md_len;
    int options;
    int error;
};

void mpegcore_stream_init(mpegcore_stream* stream);
void mpegcore_stream_finish(mpegcore_stream* stream);
void mpegcore_stream_buffer(mpegcore_stream* stream, const unsigned char* buffer, uint32_t length);
void mpegcore_stream_skip(mpegcore_stream* stream, uint32_t length);
int mpegcore_stream_sync(mpegcore_stream* stream);

enum mpegcore_layer : int { MPEGCORE_LAYER_I = 1, MPEGCORE_LAYER_II = 2, MPEGCORE_LAYER_III = 3 };
enum mpegcore_mode : int {
    MPEGCORE_MODE_SINGLE_CHANNEL = 0,
    MPEGCORE_MODE_DUAL_CHANNEL = 1,
    MPEGCORE_MODE_JOINT_STEREO = 2,
    MPEGCORE_MODE_STEREO = 3,
};

// Header flags.
constexpr int MPEGCORE_FLAG_NPRIVATE_III = 0x0007;
constexpr int MPEGCORE_FLAG_INCOMPLETE = 0x0008;
constexpr int MPEGCORE_FLAG_PROTECTION = 0x0010;
constexpr int MPEGCORE_FLAG_COPYRIGHT = 0x0020;
constexpr int MPEGCORE_FLAG_ORIGINAL = 0x0040;
constexpr int MPEGCORE_FLAG_PADDING = 0x0080;
constexpr int MPEGCORE_FLAG_I_STEREO = 0x0100;
constexpr int MPEGCORE_FLAG_MS_STEREO = 0x0200;
constexpr int MPEGCORE_FLAG_FREEFORMAT = 0x0400;
constexpr int MPEGCORE_FLAG_LSF_EXT = 0x1000;
constexpr int MPEGCORE_FLAG_MC_EXT = 0x2000;
constexpr int MPEGCORE_FLAG_MPEG_2_5_EXT = 0x4000;
constexpr int MPEGCORE_PRIVATE_HEADER = 0x0100;

struct mpegcore_header {
    int layer;
    int mode;
    int mode_extension;
    int emphasis;
    uint32_t bitrate;  // bits per second
    uint32_t samplerate;  // Hz
    uint16_t crc_check;  // computed
    uint16_t crc_target;  // read from the frame
    int flags;
    int private_bits;
    mpegcore_timer duration;
};

void mpegcore_header_init(mpegcore_header* header);
// 0, or -1 with the error in the stream record.
int mpegcore_header_decode(mpegcore_header* header, mpegcore_stream* stream);
// 1 when the bytes at `next` begin a frame of the same stream as the decoded
// `header` (MPEG version, layer, sample rate, channel count and free format
// alike, every field allowed), else 0; for a free-format stream the frame
// after that one must stand where the measured rate puts it. Reads below
// `end` only. Frame data often looks like a header: it is taken for a frame
// only when the next frame of its stream stands where it says.
int mpegcore_header_follows(const mpegcore_header* header, const unsigned char* next, const unsigned char* end);
inline int mpegcore_header_channels(const mpegcore_header* header)
{
    return header->mode == MPEGCORE_MODE_SINGLE_CHANNEL ? 1 : 2;
}
// Subband samples per channel: 12 (Layer I), 36, or 18 (Layer III, lower sampling frequencies).
int mpegcore_header_subband_samples(const mpegcore_header* header);

struct mpegcore_frame {
    mpegcore_header header;
    int options;
    mpeg_fixed_t sbsample[2][36][32];
    mpeg_fixed_t (*overlap)[32][18];  // [2][32][18], at the first Layer III frame
};

// Frequency-line hook: 576 lines of channel 0 followed by 576 of channel 1.
typedef void (*mpegcore_line_hook)(mpeg_fixed_t* lines, unsigned int channels, void* context);

void mpegcore_frame_init(mpegcore_frame* frame);
void mpegcore_frame_finish(mpegcore_frame* frame);
void mpegcore_frame_mute(mpegcore_frame* frame);
// 0, or -1 with the error in the stream record. The hook may be null.
int mpegcore_frame_decode(mpegcore_frame* frame, mpegcore_stream* stream, mpegcore_line_hook hook, void* context);

// Layer decoders, indexed by layer - 1.
int mpegcore_layer_I(mpegcore_stream* stream, mpegcore_frame* frame, mpegcore_line_hook hook, void* context);
int mpegcore_layer_II(mpegcore_stream* stream, mpegcore_frame* frame, mpegcore_line_hook hook, void* context);
int mpegcore_layer_III(mpegcore_stream* stream, mpegcore_frame* frame, mpegcore_line_hook hook, void* context);

struct mpegcore_pcm {
    uint32_t samplerate;
    uint16_t channels;
    uint16_t length;  // samples per channel
    mpeg_fixed_t samples[2][1152];
};

// Filter state: per channel a ring of the 64-value vectors of the last 16
// time slots that feed the window.
struct mpegcore_synth {
    mpeg_fixed_t filter[2][16][64];
    unsigned int phase;  // 0..15
    mpegcore_pcm pcm;
};

void mpegcore_synth_init(mpegcore_synth* synth);
void mpegcore_synth_mute(mpegcore_synth* synth);
void mpegcore_synth_frame(mpegcore_synth* synth, const mpegcore_frame* frame);
