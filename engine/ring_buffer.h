// A byte ring buffer of fixed size: the stream reader keeps the latest
// blocks of the stream in it until the split point is known. One owner
// thread; no locking.
#pragma once

#include <cstddef>
#include <vector>

namespace orvane::engine {

struct RingBuffer {
    std::vector<unsigned char> data;
    size_t read_index = 0;  // oldest byte
    size_t used = 0;
};

// Allocates size bytes and empties the buffer; CANT_ALLOC_MEMORY on failure.
int ringbuf_init(RingBuffer* buffer, size_t size);
// Appends n bytes; BUFFER_FULL at the first byte that finds no room (the
// bytes before it stay in).
int ringbuf_put(RingBuffer* buffer, const unsigned char* bytes, size_t n);
// Removes the n oldest bytes into out (out may be null to drop them);
// BUFFER_EMPTY when fewer are held (what was held is removed).
int ringbuf_take(RingBuffer* buffer, unsigned char* out, size_t n);
// Copies the n oldest bytes without removing them; BUFFER_EMPTY likewise.
int ringbuf_peek(const RingBuffer* buffer, unsigned char* out, size_t n);
// The same from the byte that follows the from oldest ones.
int ringbuf_peek_at(const RingBuffer* buffer, size_t from, unsigned char* out, size_t n);
// Room for n bytes in one piece at the write end: where they may be written
// before ringbuf_commit, or nullptr when the free space is shorter or wraps.
unsigned char* ringbuf_write_room(RingBuffer* buffer, size_t n);
// Makes the n bytes written at ringbuf_write_room part of the buffer.
void ringbuf_commit(RingBuffer* buffer, size_t n);
// The n oldest bytes where they lie when they lie in one piece, else
// nullptr. Valid until the next put.
const unsigned char* ringbuf_oldest(const RingBuffer* buffer, size_t n);
size_t ringbuf_size(const RingBuffer* buffer);
size_t ringbuf_used(const RingBuffer* buffer);
size_t ringbuf_free_space(const RingBuffer* buffer);
void ringbuf_release(RingBuffer* buffer);

}  // namespace orvane::engine
