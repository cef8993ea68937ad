#include "engine/ripstream.h"

#include "engine/findsep.h"
#include "engine/mpeg_frame.h"
#include "engine/rip_post.h"
#include "engine/rip_errors.h"
#include "engine/ring_buffer.h"
#include "engine/util.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <cstring>
#include <new>
#include <vector>

namespace orvane::engine {

namespace {

// A title change that waits for its split: the title is current from the
// stream byte `position` on (the end of the block its metadata followed).
struct PendingChange {
    uint64_t position = 0;
    std::string title;
};

struct ReaderState {
    BlockReader* reader = nullptr;
    TrackCallbacks* callbacks = nullptr;
    int blocks = 0;
    int kind = 0;
    int recognize_titles = 0;
    char stream_name[kTitleSize] = {};
    char current_title[kTitleSize] = {};
    char last_title[kTitleSize] = {};
    std::vector<unsigned char> block;
    std::vector<unsigned char> out;  // what a step hands out
    std::vector<unsigned char> window;  // a split's search window
    DecodedWindow decoded;  // and its sound
    RingBuffer ring;
    uint64_t held_start = 0;  // stream byte of the oldest byte held
    bool cut_made = false;  // the stream was cut since it opened
    uint64_t last_cut = 0;  // and there
    std::deque<PendingChange> pending;
    // The track the bytes leaving the ring buffer belong to. It outlives a
    // reconnect, with the first track flag.
    std::string track_title;
    bool track_started = false;
    int first_track = 1;
};

ReaderState& rs()
{
    static ReaderState state;
    return state;
}

uint64_t heldEnd(const ReaderState& state) { return state.held_start + ringbuf_used(&state.ring); }

size_t blockSize(const ReaderState& state) { return state.reader->block_size; }

// The window of a split: this many bytes after the change and before it.
size_t afterBytes(const ReaderState& state)
{
    return static_cast<size_t>(std::max(1, state.blocks / 2 - 1)) * blockSize(state);
}

size_t beforeBytes(const ReaderState& state)
{
    const int after = std::max(1, state.blocks / 2 - 1);
    return static_cast<size_t>(std::max(1, state.blocks - 1 - after)) * blockSize(state);
}

bool ripstream_title_changed()
{
    const ReaderState& state = rs();
    return state.last_title[0] != '\0' && strcmp(state.last_title, state.current_title) != 0 &&
        state.recognize_titles != 0;
}

int ripstream_begin_track(const char* title)
{
    ReaderState& state = rs();
    const int status = state.callbacks->track_start(title);
    state.track_title = title;
    state.track_started = true;
    state.first_track = 0;
    return status;
}

// Hands the held bytes before stream byte `end` to the track that plays.
int handOut(uint64_t end)
{
    ReaderState& state = rs();
    const size_t length = end > state.held_start ? static_cast<size_t>(end - state.held_start) : 0;
    if (length == 0) {
        return 0;
    }
    // Handed out where they lie in the ring buffer, which keeps them until
    // the next block comes in; bytes that wrap round its end are gathered.
    const unsigned char* data = ringbuf_oldest(&state.ring, length);
    unsigned char* gathered = nullptr;
    if (data == nullptr) {
        if (state.out.size() < length) {
            state.out.resize(length);
        }
        gathered = state.out.data();
        data = gathered;
    }
    const int status = ringbuf_take(&state.ring, gathered, length);
    state.held_start += length;
    if (status != 0) {
        return status;
    }
    if (!state.track_started) {
        return 0;  // nothing to give them to yet
    }
    return state.callbacks->put_data(data, length, state.track_title.c_str(), state.stream_name);
}

// Ends the track that plays at stream byte `end`.
int ripstream_flush_track(uint64_t end)
{
    ReaderState& state = rs();
    int status = handOut(end);
    if (status >= 0 && !state.first_track && state.track_started) {
        status = state.callbacks->track_done(state.track_title.c_str());
    }
    return status < 0 ? status : 0;
}

// How far after its change the window of the first pending change reaches:
// its share of the way to the next change, at most the usual stretch.
size_t wantedAfter(const ReaderState& state)
{
    size_t wanted = afterBytes(state);
    if (state.pending.size() > 1) {
        wanted = std::min<size_t>(wanted, (state.pending[1].position - state.pending[0].position) / 2);
    }
    return wanted;
}

bool splitReady(const ReaderState& state)
{
    const PendingChange& change = state.pending.front();
    const uint64_t end = heldEnd(state);
    return end >= change.position + wantedAfter(state) || ringbuf_free_space(&state.ring) < blockSize(state);
}

// The first frame boundary at or after `from` within data, else from.
size_t frameAtOrAfter(const unsigned char* data, size_t size, size_t from)
{
    size_t next = 0;
    if (from < size && mpeg_find_frames(data + from, size - from, 1, &next) == 0) {
        return from + next;
    }
    return from;
}

// Cuts the stream for the first pending change and starts its track. The
// result is that of the search when it failed in a full window (the split
// then lies at the window's start), else 0 or a callback's failure.
int splitFirst()
{
    ReaderState& state = rs();
    const size_t after = wantedAfter(state);
    const PendingChange change = state.pending.front();
    state.pending.pop_front();
    const uint64_t end = heldEnd(state);
    const uint64_t position = std::clamp(change.position, state.held_start, end);
    const uint64_t before = beforeBytes(state);
    const uint64_t windowStart = std::max(state.held_start, position > before ? position - before : 0);
    const uint64_t windowEnd = std::min(end, position + after);
    const size_t windowSize = static_cast<size_t>(windowEnd - windowStart);
    const bool full = windowSize >= beforeBytes(state) + afterBytes(state);
    // A window that begins near the cut before begins in the silence found
    // there: that silence belongs to the change before.
    const bool afterCut = state.cut_made && windowStart < state.last_cut + before;

    std::vector<unsigned char>& window = state.window;
    window.resize(windowSize);
    int searched =
        ringbuf_peek_at(&state.ring, static_cast<size_t>(windowStart - state.held_start), window.data(), windowSize);
    size_t offset = 0;
    if (searched == 0) {
        searched = findsep_silence(window.data(), windowSize, &offset, state.decoded, afterCut);
        if (searched == 0 && offset == 0) {
            searched = CANT_FIND_TRACK_SEPARATION;
        }
    }
    uint64_t cut = windowStart + offset;
    char text[256];
    if (searched != 0 && (!full || afterCut)) {
        // No room to search: the cut goes where the title changed.
        const size_t edge = static_cast<size_t>(position - windowStart);
        cut = windowStart + frameAtOrAfter(window.data(), windowSize, edge);
        snprintf(text, sizeof text, "Title changed too close to another to search %zu bytes: cut where it changed",
                 windowSize);
        rip_post_message(text, RIP_MESSAGE_INTERNAL);
        searched = 0;
    } else if (!full) {
        snprintf(text, sizeof text, "Title changed close to another: split searched in %zu bytes", windowSize);
        rip_post_message(text, RIP_MESSAGE_INTERNAL);
    } else if (searched != 0) {
        cut = windowStart;
    }
    state.cut_made = true;
    state.last_cut = cut;
    const int flushed = ripstream_flush_track(cut);
    const int begun = ripstream_begin_track(change.title.c_str());
    if (begun < 0) {
        return begun;
    }
    return flushed < 0 ? flushed : searched;
}

}  // namespace

int ripstream_flush_held()
{
    ReaderState& state = rs();
    if (state.callbacks == nullptr || state.reader == nullptr) {
        return 0;
    }
    int status = 0;
    while (!state.pending.empty()) {
        const int split = splitFirst();
        if (split < 0 && split != CANT_FIND_TRACK_SEPARATION && split != CANT_DECODE_MP3) {
            return split;
        }
        status = status != 0 ? status : split;
    }
    const int handed = handOut(heldEnd(state));
    return handed < 0 ? handed : 0;
}

int ripstream_open(int blocks, BlockReader* reader, TrackCallbacks* callbacks, const char* streamName, int kind,
                   int recognizeTitles, bool resume)
{
    if (reader == nullptr || callbacks == nullptr || streamName == nullptr || blocks < 1 || blocks > kMaxRingBlocks ||
        reader->block_size == 0 || reader->block_size > static_cast<uint32_t>(kMaxMetaInterval)) {
        return INVALID_PARAM;
    }
    ReaderState& state = rs();
    state.reader = reader;
    state.callbacks = callbacks;
    state.blocks = blocks;
    state.kind = kind;
    state.recognize_titles = recognizeTitles;
    if (!resume) {
        state.first_track = 1;
        state.track_started = false;
        state.track_title.clear();
    }
    state.held_start = 0;
    state.cut_made = false;
    state.pending.clear();
    util_copy_cut(state.stream_name, kTitleSize, streamName);
    try {
        state.block.assign(reader->block_size, 0);
    } catch (const std::bad_alloc&) {
        return CANT_ALLOC_MEMORY;
    }
    // One block more than a window: the blocks that come while a split
    // waits for the bytes after its change stay too.
    return ringbuf_init(&state.ring, static_cast<size_t>(blocks + 1) * reader->block_size);
}

void ripstream_close()
{
    ReaderState& state = rs();
    std::vector<unsigned char>().swap(state.block);
    std::vector<unsigned char>().swap(state.out);
    std::vector<unsigned char>().swap(state.window);
    state.decoded = DecodedWindow{};
    ringbuf_release(&state.ring);
    state.reader = nullptr;
    state.callbacks = nullptr;
    state.current_title[0] = '\0';
    state.last_title[0] = '\0';
    state.pending.clear();
    state.held_start = 0;
}

int ripstream_rip()
{
    switch (rs().kind) {
    case RIPSTREAM_TRACKS: return ripstream_track_rip();
    case RIPSTREAM_CONSTANT: return ripstream_constant_rip();
    default: return THREAD_INTERNAL_ERROR;
    }
}

int ripstream_track_rip()
{
    ReaderState& state = rs();
    if (state.reader == nullptr || state.callbacks == nullptr || !state.reader->read_block) {
        util_trace("     ERROR: <ripstream::ripstream_constant_rip> m_in=%p m_out=%p m_no_meta_name=%p "
                   "m_current_track=%p m_last_track=%p\n",
                   static_cast<void*>(state.reader), static_cast<void*>(state.callbacks),
                   static_cast<void*>(state.stream_name), static_cast<void*>(state.current_title),
                   static_cast<void*>(state.last_title));
        return THREAD_INTERNAL_ERROR;
    }
    memcpy(state.last_title, state.current_title, kTitleSize);

    // The block is read straight into the ring buffer. Its size is a whole
    // number of blocks and blocks go in whole, so a block's room lies in one
    // piece; only a full ring leaves the block to be put (and refused).
    unsigned char* room = ringbuf_write_room(&state.ring, blockSize(state));
    unsigned char* block = room != nullptr ? room : state.block.data();
    const int got = state.reader->read_block(block, state.current_title);
    if (got > 0 && state.callbacks->received) {
        state.callbacks->received(block, static_cast<size_t>(got));
    }
    if (got <= 0) {
        const int failure = got < 0 ? got : RECV_FAILED;
        if (strcmp(state.current_title, kNoTrackInfo) == 0 && state.pending.empty()) {
            // A stream without track names ends its one track here.
            const int flushed = ripstream_flush_track(heldEnd(state));
            return flushed < 0 ? flushed : failure;
        }
        // The source failed: what was received all the same is kept.
        const int kept = ripstream_flush_held();
        return kept < 0 ? kept : failure;
    }

    int status = 0;
    if (strcmp(state.current_title, kNoTrackInfo) == 0 && state.first_track && !state.track_started) {
        status = ripstream_begin_track(state.stream_name);
    } else if (state.current_title[0] != '\0' && state.last_title[0] == '\0') {
        if (!state.track_started) {
            // The capture's first track: joined in mid-track, it never ends
            // properly.
            status = state.callbacks->track_start(state.current_title);
            state.track_title = state.current_title;
            state.track_started = true;
        } else if (state.track_title != state.current_title) {
            // Back after a reconnect with another title: the track before
            // was cut off, and this one is joined in mid-track.
            status = ripstream_begin_track(state.current_title);
            state.first_track = 1;
        }
    }
    if (status < 0) {
        return status;
    }

    if (room != nullptr) {
        ringbuf_commit(&state.ring, static_cast<size_t>(got));
    } else {
        status = ringbuf_put(&state.ring, block, static_cast<size_t>(got));
        if (status != 0) {
            return status;
        }
    }
    if (ripstream_title_changed()) {
        state.pending.push_back({heldEnd(state), state.current_title});
    }
    const bool primed =
        ringbuf_used(&state.ring) + blockSize(state) >= static_cast<size_t>(state.blocks) * blockSize(state);

    int splitStatus = 0;
    while (!state.pending.empty() && splitReady(state)) {
        const int split = splitFirst();
        if (split < 0 && split != CANT_FIND_TRACK_SEPARATION && split != CANT_DECODE_MP3) {
            return split;
        }
        splitStatus = splitStatus != 0 ? splitStatus : split;
    }
    if (!primed) {
        return splitStatus != 0 ? splitStatus : 1;
    }

    // One block goes out, but never a byte a waiting split may still need.
    uint64_t end = state.held_start + std::min<size_t>(blockSize(state), ringbuf_used(&state.ring));
    if (!state.pending.empty()) {
        const uint64_t position = state.pending.front().position;
        const uint64_t keepFrom = position > beforeBytes(state) ? position - beforeBytes(state) : 0;
        end = std::min(end, std::max(state.held_start, keepFrom));
    }
    if (end == state.held_start) {
        return splitStatus != 0 ? splitStatus : 1;
    }
    status = handOut(end);
    if (status < 0) {
        util_trace("     INFO: <ripstream_rip::ripstream_constant_rip>\tm_out->put_data  Out with err code=%d\n",
                   status);
        return status;
    }
    return splitStatus;
}

// One packet per step, all under the stream name: the first step starts
// the capture's one track.
int ripstream_constant_rip()
{
    ReaderState& state = rs();
    if (state.reader == nullptr || state.callbacks == nullptr || !state.reader->read_packet) {
        util_trace("     ERROR: <ripstream::ripstream_constant_rip> m_in=%p m_out=%p m_no_meta_name=%p "
                   "m_current_track=%p m_last_track=%p\n",
                   static_cast<void*>(state.reader), static_cast<void*>(state.callbacks),
                   static_cast<void*>(state.stream_name), static_cast<void*>(state.current_title),
                   static_cast<void*>(state.last_title));
        return THREAD_INTERNAL_ERROR;
    }
    memcpy(state.last_title, state.current_title, kTitleSize);
    std::vector<unsigned char> packet;
    if (!state.reader->read_packet(state.current_title, packet) || packet.empty()) {
        return RECV_FAILED;
    }
    if (state.callbacks->received) {
        state.callbacks->received(packet.data(), packet.size());
    }
    if (state.current_title[0] != '\0' && state.last_title[0] == '\0') {
        const int status = state.callbacks->track_start(state.current_title);
        if (status < 0) {
            return status;
        }
    }
    const int status = state.callbacks->put_data(packet.data(), packet.size(), state.current_title, state.stream_name);
    if (status < 0) {
        util_trace("     INFO: <ripstream_rip::ripstream_constant_rip>\tm_out->put_data  Out with err code=%d\n",
                   status);
        return status;
    }
    return 0;
}

}  // namespace orvane::engine
