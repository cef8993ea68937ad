#include "engine/mpeg_frame.h"

#include "engine/rip_errors.h"

namespace orvane::engine {

namespace {

// kbit/s by [MPEG-1 or not][layer - 1][bitrate index]; MPEG-2.5 uses the
// MPEG-2 rows.
constexpr int kBitrates[2][3][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

constexpr int kSampleRates[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};

// Frames shorter than this are taken for noise that merely looks like sync.
constexpr int kMinFrameLength = 20;
// Bytes of a frame header.
constexpr size_t kHeaderBytes = 4;

}  // namespace

int mpeg_parse_header(const unsigned char* bytes, MpegHeader* header)
{
    *header = MpegHeader{};
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return 0;
    }
    switch ((bytes[1] >> 3) & 3) {
    case 3: header->version = 0; break;
    case 2: header->version = 1; break;
    case 0: header->version = 2; break;
    default: return -1;
    }
    header->layer = 4 - ((bytes[1] >> 1) & 3);
    header->protection = (bytes[1] & 1) ^ 1;
    header->bitrate_index = bytes[2] >> 4;
    header->sampling_index = (bytes[2] >> 2) & 3;
    header->padding = (bytes[2] >> 1) & 1;
    header->private_bit = bytes[2] & 1;
    header->mode = bytes[3] >> 6;
    header->mode_extension = (bytes[3] >> 4) & 3;
    header->copyright = (bytes[3] >> 3) & 1;
    header->original = (bytes[3] >> 2) & 1;
    header->emphasis = bytes[3] & 3;
    header->channels = header->mode == 3 ? 1 : 2;
    return 1;
}

bool mpeg_header_valid(const MpegHeader& header)
{
    return (header.layer == 2 || header.layer == 3) && header.bitrate_index >= 1 && header.bitrate_index <= 14 &&
        header.sampling_index >= 0 && header.sampling_index <= 2 && header.version >= 0 && header.version <= 2;
}

bool mpeg_headers_match(const MpegHeader& a, const MpegHeader& b)
{
    return a.layer == b.layer && a.version == b.version && a.protection == b.protection &&
        a.bitrate_index == b.bitrate_index && a.sampling_index == b.sampling_index && a.private_bit == b.private_bit &&
        a.mode == b.mode && a.mode_extension == b.mode_extension && a.copyright == b.copyright &&
        a.original == b.original && a.emphasis == b.emphasis && a.channels == b.channels;
}

int mpeg_bitrate(const MpegHeader& header)
{
    if (header.layer < 1 || header.layer > 3 || header.version < 0 || header.version > 2 || header.bitrate_index < 0 ||
        header.bitrate_index > 15) {
        return 0;
    }
    return kBitrates[header.version == 0 ? 0 : 1][header.layer - 1][header.bitrate_index];
}

int mpeg_sample_rate(const MpegHeader& header)
{
    if (header.version < 0 || header.version > 2 || header.sampling_index < 0 || header.sampling_index > 2) {
        return 0;
    }
    return kSampleRates[header.version][header.sampling_index];
}

int mpeg_frame_length(const MpegHeader& header)
{
    const int kbps = mpeg_bitrate(header);
    const int rate = mpeg_sample_rate(header);
    if (kbps == 0 || rate == 0) {
        return 0;
    }
    switch (header.layer) {
    case 1: return (12000 * kbps / rate + header.padding) * 4;
    case 2: return 144000 * kbps / rate + header.padding;
    case 3: return (header.version == 0 ? 144000 : 72000) * kbps / rate + header.padding;
    default: return 0;
    }
}

int mpeg_find_frames(const unsigned char* data, size_t length, int n, size_t* offset)
{
    for (size_t i = 0; i + kHeaderBytes <= length; ++i) {
        if (data[i] != 0xFF) {
            continue;
        }
        MpegHeader first;
        if (mpeg_parse_header(data + i, &first) != 1 || !mpeg_header_valid(first)) {
            continue;
        }
        const int frameLength = mpeg_frame_length(first);
        if (frameLength <= kMinFrameLength) {
            continue;
        }
        int confirmed = 1;
        size_t next = i + static_cast<size_t>(frameLength);
        while (confirmed < n && next < length && length - next > kHeaderBytes - 1) {
            MpegHeader following;
            if (mpeg_parse_header(data + next, &following) != 1 || !mpeg_header_valid(following) ||
                !mpeg_headers_match(first, following)) {
                break;
            }
            ++confirmed;
            next += static_cast<size_t>(frameLength);
        }
        if (confirmed >= n) {
            *offset = i;
            return 0;
        }
    }
    return CANT_FIND_MPEG_HEADER;
}

}  // namespace orvane::engine
