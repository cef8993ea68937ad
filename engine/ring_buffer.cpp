/*
 * Holds bytes in a vector of fixed size and tracks only the oldest byte and the number held. The
 * write position is derived from these two, so a full and an empty ring differ without a spare
 * slot. Data is either copied in and out, or handled in place: ringbuf_write_room gives a pointer,
 * the caller fills it, and ringbuf_commit counts the bytes.
 */
#include "engine/ring_buffer.h"

#include "engine/rip_errors.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane::engine {

namespace {

// Copies n bytes out of the ring starting at position `from`, wrapping.
void copyOut(const RingBuffer& buffer, size_t from, unsigned char* out, size_t n)
{
    const size_t size = buffer.data.size();
    // With size 8, from 6 and n 5, two bytes come from the end and three from the start.
    const size_t firstPart = std::min(n, size - from);
    memcpy(out, buffer.data.data() + from, firstPart);
    memcpy(out + firstPart, buffer.data.data(), n - firstPart);
}

}  // namespace

int ringbuf_init(RingBuffer* buffer, size_t size)
{
    try {
        buffer->data.assign(size, 0);
    } catch (const std::bad_alloc&) {
        buffer->data.clear();
        return CANT_ALLOC_MEMORY;
    }
    buffer->read_index = 0;
    buffer->used = 0;
    return 0;
}

int ringbuf_put(RingBuffer* buffer, const unsigned char* bytes, size_t n)
{
    const size_t size = buffer->data.size();
    const size_t fits = std::min(n, size - buffer->used);
    // Also keeps a ring of size zero away from the modulo below.
    if (fits > 0) {
        const size_t write = (buffer->read_index + buffer->used) % size;
        const size_t firstPart = std::min(fits, size - write);
        memcpy(buffer->data.data() + write, bytes, firstPart);
        memcpy(buffer->data.data(), bytes + firstPart, fits - firstPart);
        buffer->used += fits;
    }
    return fits < n ? BUFFER_FULL : 0;
}

int ringbuf_take(RingBuffer* buffer, unsigned char* out, size_t n)
{
    const size_t taken = std::min(n, buffer->used);
    if (taken > 0) {
        if (out != nullptr) {
            copyOut(*buffer, buffer->read_index, out, taken);
        }
        buffer->read_index = (buffer->read_index + taken) % buffer->data.size();
        buffer->used -= taken;
    }
    return taken < n ? BUFFER_EMPTY : 0;
}

int ringbuf_peek(const RingBuffer* buffer, unsigned char* out, size_t n) { return ringbuf_peek_at(buffer, 0, out, n); }

int ringbuf_peek_at(const RingBuffer* buffer, size_t from, unsigned char* out, size_t n)
{
    // A start at or past the held bytes counts as nothing held, which avoids an unsigned wrap.
    const size_t held = from < buffer->used ? buffer->used - from : 0;
    const size_t copied = std::min(n, held);
    if (copied > 0) {
        copyOut(*buffer, (buffer->read_index + from) % buffer->data.size(), out, copied);
    }
    return copied < n ? BUFFER_EMPTY : 0;
}

unsigned char* ringbuf_write_room(RingBuffer* buffer, size_t n)
{
    const size_t size = buffer->data.size();
    if (n == 0 || n > size - buffer->used) {
        return nullptr;
    }
    const size_t write = (buffer->read_index + buffer->used) % size;
    // With size 8 and the write end at 6, a request for 3 fails even if 5 bytes are free.
    return n <= size - write ? buffer->data.data() + write : nullptr;
}

// Clamped to the free space, so used cannot exceed the size.
void ringbuf_commit(RingBuffer* buffer, size_t n) { buffer->used += std::min(n, buffer->data.size() - buffer->used); }

const unsigned char* ringbuf_oldest(const RingBuffer* buffer, size_t n)
{
    // The last test rejects bytes that run past the end of the vector.
    if (n == 0 || n > buffer->used || n > buffer->data.size() - buffer->read_index) {
        return nullptr;
    }
    return buffer->data.data() + buffer->read_index;
}

size_t ringbuf_size(const RingBuffer* buffer) { return buffer->data.size(); }

size_t ringbuf_used(const RingBuffer* buffer) { return buffer->used; }

size_t ringbuf_free_space(const RingBuffer* buffer) { return buffer->data.size() - buffer->used; }

void ringbuf_release(RingBuffer* buffer)
{
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<unsigned char>().swap(buffer->data);
    buffer->read_index = 0;
    buffer->used = 0;
}

}  // namespace orvane::engine
