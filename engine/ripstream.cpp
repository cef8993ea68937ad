#include "engine/ripstream.h"

#include "engine/findsep.h"
#include "engine/rip_errors.h"
#include "engine/ring_buffer.h"
#include "engine/util.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace orvane::engine {

namespace {

struct ReaderState {
    BlockReader* reader = nullptr;
    TrackCallbacks* callbacks = nullptr;
    int blocks = 0;
    int kind = 0;
    int recognize_titles = 0;
    int first_track = 1;
    int countdown = -1;  // steps until the pending split; negative when none
    char stream_name[kTitleSize] = {};
    char current_title[kTitleSize] = {};
    char last_title[kTitleSize] = {};
    std::vector<unsigned char> block;
    RingBuffer ring;
};

ReaderState& rs()
{
    static ReaderState state;
    return state;
}

bool ripstream_title_changed()
{
    const ReaderState& state = rs();
    return state.last_title[0] != '\0' && strcmp(state.last_title, state.current_title) != 0 &&
        state.recognize_titles != 0;
}

// Holds blocks - 1 blocks: room for one more block but not for two.
bool ripstream_buffer_primed()
{
    const ReaderState& state = rs();
    const size_t blockSize = state.reader->block_size;
    const size_t room = ringbuf_free_space(&state.ring);
    return room >= blockSize && room < 2 * blockSize;
}

int ripstream_begin_track(const char* title)
{
    ReaderState& state = rs();
    const int status = state.callbacks->track_start(title);
    state.first_track = 0;
    return status;
}

// Hands the `length` oldest bytes to the track that ends and closes it.
int ripstream_flush_track(size_t length, const char* title)
{
    ReaderState& state = rs();
    std::vector<unsigned char> bytes(length);
    int status = ringbuf_take(&state.ring, bytes.data(), length);
    if (status != 0) {
        return status;
    }
    if (length > 0) {
        status = state.callbacks->put_data(bytes.data(), length, title, state.stream_name);
    }
    if (status >= 0 && !state.first_track) {
        status = state.callbacks->track_done(title);
    }
    return status < 0 ? status : 0;
}

}  // namespace

int ripstream_flush_held()
{
    ReaderState& state = rs();
    if (state.callbacks == nullptr) {
        return 0;
    }
    const char* title = state.countdown >= 0 ? state.last_title : state.current_title;
    const size_t used = ringbuf_used(&state.ring);
    if (title[0] == '\0' || used == 0) {
        return 0;
    }
    std::vector<unsigned char> bytes(used);
    const int status = ringbuf_take(&state.ring, bytes.data(), used);
    if (status != 0) {
        return status;
    }
    return state.callbacks->put_data(bytes.data(), used, title, state.stream_name);
}

namespace {

int ripstream_find_split(size_t* offset)
{
    ReaderState& state = rs();
    *offset = 0;
    const size_t used = ringbuf_used(&state.ring);
    std::vector<unsigned char> window(used);
    int status = ringbuf_peek(&state.ring, window.data(), used);
    if (status != 0) {
        return status;
    }
    status = findsep_silence(window.data(), used, offset);
    if (status != 0) {
        *offset = 0;
        return status;
    }
    return *offset == 0 ? CANT_FIND_TRACK_SEPARATION : 0;
}

}  // namespace

int ripstream_open(int blocks, BlockReader* reader, TrackCallbacks* callbacks, const char* streamName, int kind,
                   int recognizeTitles)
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
    state.first_track = 1;
    util_copy_cut(state.stream_name, kTitleSize, streamName);
    try {
        state.block.assign(reader->block_size, 0);
    } catch (const std::bad_alloc&) {
        return CANT_ALLOC_MEMORY;
    }
    return ringbuf_init(&state.ring, static_cast<size_t>(blocks) * reader->block_size);
}

void ripstream_close()
{
    ReaderState& state = rs();
    std::vector<unsigned char>().swap(state.block);
    ringbuf_release(&state.ring);
    state.reader = nullptr;
    state.callbacks = nullptr;
    state.current_title[0] = '\0';
    state.last_title[0] = '\0';
    state.countdown = 0;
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
    if (state.countdown < 0) {
        memcpy(state.last_title, state.current_title, kTitleSize);
    }

    int status = state.reader->read_block(state.block.data(), state.current_title);
    if (status < 0) {
        if (strcmp(state.current_title, kNoTrackInfo) == 0) {
            const int flushed = ripstream_flush_track(ringbuf_used(&state.ring), state.stream_name);
            return flushed < 0 ? flushed : status;
        }
        // The source failed: what was received all the same is kept.
        const int kept = ripstream_flush_held();
        return kept < 0 ? kept : status;
    }

    if (strcmp(state.current_title, kNoTrackInfo) == 0 && state.first_track) {
        status = ripstream_begin_track(state.stream_name);
        if (status < 0) {
            return status;
        }
    } else if (state.current_title[0] != '\0' && state.last_title[0] == '\0') {
        status = state.callbacks->track_start(state.current_title);
        if (status < 0) {
            return status;
        }
    }

    status = ringbuf_put(&state.ring, state.block.data(), state.reader->block_size);
    if (status != 0) {
        return status;
    }

    const bool primed = ripstream_buffer_primed();
    if (ripstream_title_changed() && primed && state.countdown < 0) {
        state.countdown = state.blocks / 2;
    }
    // Without a pending split the countdown stays at -1.
    state.countdown = std::max(-1, state.countdown - 1);
    if (!primed) {
        return 1;
    }

    int splitStatus = 0;
    if (state.countdown == 0) {
        size_t offset = 0;
        const int searched = ripstream_find_split(&offset);
        const int flushed = ripstream_flush_track(offset, state.last_title);
        const int begun = ripstream_begin_track(state.current_title);
        state.countdown = -1;
        if (begun < 0) {
            // The new track has nowhere to go (its file could not be made):
            // handing it a block would only fail again.
            return begun;
        }
        splitStatus = flushed < 0 ? flushed : searched;
    }

    const size_t length = std::min<size_t>(state.reader->block_size, ringbuf_used(&state.ring));
    status = ringbuf_take(&state.ring, state.block.data(), length);
    if (status != 0) {
        return status;
    }
    if (state.current_title[0] == '\0' || length == 0) {
        return splitStatus;
    }
    status = state.callbacks->put_data(state.block.data(), length, state.current_title, state.stream_name);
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
