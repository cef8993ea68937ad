// The split point search: decodes the window of stream bytes around a title
// change, finds its quietest stretch and returns the byte offset where the
// new track should start, on an MPEG frame boundary. Runs on the rip thread;
// keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::engine {

// Samples of the search per window (blocks of findsep_quietest).
inline constexpr int kSilenceSearchBlocks = 1000;
// PCM bytes allowed per input byte before the decode gives up.
inline constexpr size_t kPcmBytesPerInputByte = 50;

// 0 or a status; offset receives the split in bytes from the start of data
// (0 when no MPEG frames were found or the window is too short to search).
int findsep_silence(const unsigned char* data, size_t size, size_t* offset);
struct DecodedWindow;
// The same with the caller's room for the decoded window, kept from one
// search to the next. With afterCut the window begins where the stream was
// cut last, in the silence found then: the quiet stretch it begins with is
// that silence's rest and is not searched (CANT_FIND_TRACK_SEPARATION when
// nothing else is left).
int findsep_silence(const unsigned char* data, size_t size, size_t* offset, DecodedWindow& scratch,
                    bool afterCut = false);

// The PCM of a window, frame by frame: frame i begins at byte offsets[i] of
// the window and its samples at firstSample[i]; ends[i] is the byte after it.
struct DecodedWindow {
    size_t start = 0;  // the first frame of the first run of good frames
    std::vector<int16_t> samples;  // interleaved (one channel for mono)
    std::vector<size_t> offsets;
    std::vector<size_t> ends;
    std::vector<size_t> firstSample;
};

// Decodes the MPEG frames of a window from its first run of good frames to
// interleaved 16-bit PCM. What the decoder gives before it has settled is
// left out: frames whose bit reservoir lies before the window give nothing,
// and the first frame that gives sound lacks its predecessor's overlap (part
// of it comes out as digital zero, which is no silence of the stream). The
// same holds after every loss of sync. The window's room is kept.
int decode_frames(const unsigned char* data, size_t size, DecodedWindow& window);
// The samples alone.
int decode_buffer(const unsigned char* data, size_t size, std::vector<int16_t>& samples);

// Averages each pair of samples into the front of the buffer (truncating
// toward zero, an odd last sample dropped) and returns count / 2.
size_t findsep_mix_mono(int16_t* samples, size_t count);

// Index of the lowest sample around the middle of the quietest of `blocks`
// equal blocks. Needs count >= blocks.
size_t findsep_quietest(const int16_t* samples, size_t count, int blocks);
// Samples at the front of the buffer that are as quiet as its quietest of
// `blocks` equal blocks (twice its level, or below a floor far under any
// sound): a whole number of blocks, count when every block is that quiet.
size_t findsep_leading_quiet(const int16_t* samples, size_t count, int blocks);

}  // namespace orvane::engine
