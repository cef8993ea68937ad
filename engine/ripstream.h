// The stream reader: one step per call of the rip thread reads a block and
// the current title from a block reader, keeps the latest blocks in a ring
// buffer and cuts the stream at the quietest point near each title change.
// Every change gets its own track, however close to the one before: the
// search window of a change reaches back no further than the cut before it
// (and leaves out the rest of the silence that cut was made in) and on no
// further than half way to the change after it; a window too small to
// search is cut where the title changed. Everything leaves through the rip
// manager's track callbacks; each block is also told as it arrives, before
// any split holds it back.
// Also the block readers of MP3 streams: ICY metadata and Nanocaster.
//
// All state is module-level (one rip per loaded module) and belongs to the
// rip thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvane::engine {

// Title buffers hold this many bytes including the terminating NUL.
inline constexpr size_t kTitleSize = 1024;
// The title a block reader reports while it has none for the stream.
inline constexpr const char* kNoTrackInfo = "No track info...";
// Bytes per block of a stream without metadata and of Nanocaster servers.
inline constexpr uint32_t kPlainBlockSize = 1024;
// The largest metadata interval accepted from a server.
inline constexpr int kMaxMetaInterval = 1024 * 1024;
// The smallest a capture takes: below it a station sends (nearly) as much
// metadata as audio, and the player would get scraps of a frame.
inline constexpr int kMinMetaInterval = 1024;
// The largest ring buffer, in blocks.
inline constexpr int kMaxRingBlocks = 64;

// Reads exactly count bytes from the source: the count, fewer when the
// source ended, or a negative status.
using SourceReadFunction = std::function<int(unsigned char* buffer, size_t count)>;
// Reads exactly firstCount bytes into first and then secondCount into
// second, in as few receives as the source allows: the bytes of both, fewer
// when the source ended, or a negative status.
using SourcePairReadFunction =
    std::function<int(unsigned char* first, size_t firstCount, unsigned char* second, size_t secondCount)>;

struct BlockReader {
    // Fills one block of block_size bytes and writes the current title
    // (kTitleSize bytes): the bytes read, or a negative status. When the
    // source ends inside a block, the bytes that came are returned (the
    // title stays as it was) and the next call fails.
    std::function<int(unsigned char* block, char* title)> read_block;
    // The constant step's reader: a new packet and its length, or empty.
    std::function<bool(char* title, std::vector<unsigned char>& packet)> read_packet;
    uint32_t block_size = 0;
};

struct TrackCallbacks {
    // Each block's bytes as they come from the source (optional).
    std::function<void(const unsigned char* data, size_t length)> received;
    // A negative result is a failure.
    std::function<int(const unsigned char* data, size_t length, const char* title, const char* streamName)> put_data;
    std::function<int(const char* title)> track_start;
    std::function<int(const char* title)> track_done;
};

// Stream kinds of the step.
enum RipStreamKind : int { RIPSTREAM_TRACKS = 1, RIPSTREAM_CONSTANT = 2 };

// The reader and callbacks are borrowed until ripstream_close. resume goes on
// with the track of the connection before (a reconnect): when the stream
// comes back with the same title, no new track begins.
int ripstream_open(int blocks, BlockReader* reader, TrackCallbacks* callbacks, const char* streamName, int kind,
                   int recognizeTitles, bool resume = false);
void ripstream_close();
// 0 a block went out, 1 the ring buffer is filling, or a negative status.
int ripstream_rip();
int ripstream_track_rip();
// Hands out what the ring buffer holds: title changes still waiting for
// their split are cut in what there is, the rest goes to the last track,
// which does not end here: the stream stops.
int ripstream_flush_held();
// One packet of a Windows Media stream per call (stream kind 2).
int ripstream_constant_rip();

// The ICY reader: blocks of the meta interval, each followed by a metadata
// block of up to 255 x 16 bytes; 1024-byte blocks and the stream name as
// title when metaInterval is -1. readPair, when given, reads a block with
// the metadata length byte after it; else read reads them one by one.
int icymeta_open(SourceReadFunction read, BlockReader* reader, int metaInterval, const char* streamName, int useTitles,
                 SourcePairReadFunction readPair = {});
void icymeta_close();
int icymeta_read_block(unsigned char* block, char* title);

// The Nanocaster reader: 1024-byte blocks titled with the stream name.
int nanocaster_open(SourceReadFunction read, BlockReader* reader, const char* streamName, const char* streamUrl,
                    const char* proxy);
void nanocaster_close();
int nanocaster_read_block(unsigned char* block, char* title);

}  // namespace orvane::engine
