// MPEG audio frame headers: parsing, validity, lengths and the search for a
// run of consecutive good frames. Used by the split point search to start a
// new track on a frame boundary. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::engine {

struct MpegHeader {
    int layer;  // 1, 2, 3 (4 reserved); 0 when there was no sync
    int version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int protection;  // 1 when a CRC follows
    int bitrate_index;
    int sampling_index;
    int padding;
    int private_bit;
    int mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    int mode_extension;
    int copyright;
    int original;
    int emphasis;
    int channels;
};

// 1 when the sync is present and the fields were filled, 0 without sync,
// -1 for the reserved version. Reads 4 bytes.
int mpeg_parse_header(const unsigned char* bytes, MpegHeader* header);
// Layer II or III with a usable bitrate, sampling rate and version.
bool mpeg_header_valid(const MpegHeader& header);
// Every field but padding equal.
bool mpeg_headers_match(const MpegHeader& a, const MpegHeader& b);
// kbit/s; 0 for the free and the invalid index.
int mpeg_bitrate(const MpegHeader& header);
// Hz; 0 for the reserved index.
int mpeg_sample_rate(const MpegHeader& header);
// Bytes of the whole frame; 0 for bitrate index 0.
int mpeg_frame_length(const MpegHeader& header);
// 0 and the offset of the first frame of a run of n good frames, or
// CANT_FIND_MPEG_HEADER.
int mpeg_find_frames(const unsigned char* data, size_t length, int n, size_t* offset);

}  // namespace orvane::engine
