/*
 * Keeps received stream blocks in memory as numbered chunks inside numbered songs, and frees them
 * once they were played or the store is full. The free functions do the list work and hold each
 * song's byte count equal to the sum of its chunk lengths; the public CaptureSongs methods call
 * them under one lock. A block enters through addBlock, which copies it into a slab, appends it to
 * the last song and trims the store. gatherCurrent copies that song out in one piece, and
 * releasePlayed lets go of what was heard. Range tests and prefix removals rely on ids that
 * increase from front to back.
 */
#include "engine/song_store.h"

#include "engine/rip_errors.h"
#include "engine/util.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane::engine {

namespace {

// Bytes of a slab of the capture's store: some 64 blocks of a 320 kbit/s
// stream.
constexpr size_t kSlabBytes = 1024 * 1024;

void traceSong(const char* arrow, const StoredSong& song)
{
    util_trace("%s SONG id = %d name = %s nchunks = %d\n", arrow, song.id, song.name,
               static_cast<int>(song.chunks.size()));
}

// Compares with the first and last id only, so an id inside the range can still be missing once
// song_remove_chunk has left a gap. The 64-bit id lets -1, the "no chunk" value, compare below
// every unsigned chunk id.
bool chunkIdInRange(const StoredSong* song, int64_t id)
{
    return song != nullptr && !song->chunks.empty() && id >= song->chunks.front()->id && id <= song->chunks.back()->id;
}

bool songIdInRange(const SongList* list, int id)
{
    return list != nullptr && !list->songs.empty() && id >= list->songs.front()->id && id <= list->songs.back()->id;
}

}  // namespace

int song_chunk_new(std::unique_ptr<StoredChunk>& chunk, const unsigned char* data, int length, uint32_t id)
{
    // Cleared before the checks, so a failed call leaves chunk null rather than holding an older
    // block.
    chunk.reset();
    if (length < 0 || (length > 0 && data == nullptr)) {
        return INVALID_PARAM;
    }
    auto made = std::unique_ptr<StoredChunk>(new (std::nothrow) StoredChunk);
    if (!made) {
        return CANT_ALLOC_MEMORY;
    }
    // An empty block still gets one byte, so data is non-null in every chunk made here.
    made->data.reset(new (std::nothrow) unsigned char[std::max(length, 1)]);
    if (!made->data) {
        return CANT_ALLOC_MEMORY;
    }
    if (length > 0) {
        memcpy(made->data.get(), data, static_cast<size_t>(length));
    }
    made->id = id;
    made->length = length;
    chunk = std::move(made);
    return 0;
}

void song_chunk_free(std::unique_ptr<StoredChunk>& chunk) { chunk.reset(); }

int song_new(std::unique_ptr<StoredSong>& song, const char* name, int id)
{
    song.reset(new (std::nothrow) StoredSong);
    if (!song) {
        return CANT_ALLOC_MEMORY;
    }
    song->id = id;
    util_copy_cut(song->name, sizeof song->name, name != nullptr ? name : "");
    return 0;
}

void song_free(std::unique_ptr<StoredSong>& song) { song.reset(); }

void song_add_chunk(StoredSong* song, std::unique_ptr<StoredChunk> chunk)
{
    if (song == nullptr || !chunk) {
        return;
    }
    song->bytes += static_cast<size_t>(chunk->length);
    song->chunks.push_back(std::move(chunk));
}

size_t song_gather(const StoredSong* song, std::vector<unsigned char>& buffer)
{
    buffer.clear();
    if (song == nullptr || song->bytes == 0) {
        return 0;
    }
    try {
        // bytes is the exact total, so this one reservation covers all the inserts below, and a
        // lack of memory shows up here, where it is caught.
        buffer.reserve(song->bytes);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const auto& chunk : song->chunks) {
        buffer.insert(buffer.end(), chunk->data.get(), chunk->data.get() + chunk->length);
    }
    return buffer.size();
}

size_t song_size(const StoredSong* song) { return song != nullptr ? song->bytes : 0; }

const char* song_name(const StoredSong* song) { return song != nullptr ? song->name : ""; }

int64_t song_last_chunk_id(const StoredSong* song)
{
    if (song == nullptr || song->chunks.empty()) {
        return -1;
    }
    return song->chunks.back()->id;
}

void song_remove_chunk(StoredSong* song, int64_t id)
{
    if (!chunkIdInRange(song, id)) {
        return;
    }
    auto found =
        std::find_if(song->chunks.begin(), song->chunks.end(), [id](const auto& chunk) { return chunk->id == id; });
    // The range test does not prove that the chunk exists, so the search may still come back
    // empty.
    if (found != song->chunks.end()) {
        song->bytes -= static_cast<size_t>((*found)->length);
        song->chunks.erase(found);
    }
}

void song_drop_chunks(StoredSong* song, int64_t upto)
{
    if (song == nullptr || song->continuous == 0 || !chunkIdInRange(song, upto)) {
        return;
    }
    // Ids increase along the array, so the chunks up to the id are a prefix.
    auto end =
        std::find_if(song->chunks.begin(), song->chunks.end(), [upto](const auto& chunk) { return chunk->id > upto; });
    // With chunk ids 4, 5, 6 and upto 5, end points at 6 and the lengths of 4 and 5 are taken off.
    // This has to happen before the erase destroys them. When upto is the last id, the song stays
    // in its list with no chunks.
    for (auto it = song->chunks.begin(); it != end; ++it) {
        song->bytes -= static_cast<size_t>((*it)->length);
    }
    song->chunks.erase(song->chunks.begin(), end);
}

void songlist_new(std::unique_ptr<SongList>& list, int id)
{
    list = std::make_unique<SongList>();
    list->id = id;
}

void songlist_free(std::unique_ptr<SongList>& list)
{
    if (!list) {
        return;
    }
    for (const auto& song : list->songs) {
        traceSong("<<--", *song);
    }
    list.reset();
}

void songlist_add(SongList* list, std::unique_ptr<StoredSong> song)
{
    if (list == nullptr || !song) {
        return;
    }
    traceSong("-->>", *song);
    list->songs.push_back(std::move(song));
}

StoredSong* songlist_find(SongList* list, int id)
{
    if (!songIdInRange(list, id)) {
        return nullptr;
    }
    for (const auto& song : list->songs) {
        if (song->id == id) {
            return song.get();
        }
    }
    return nullptr;
}

void songlist_remove(SongList* list, int id)
{
    if (!songIdInRange(list, id)) {
        return;
    }
    auto found =
        std::find_if(list->songs.begin(), list->songs.end(), [id](const auto& song) { return song->id == id; });
    if (found != list->songs.end()) {
        traceSong("<<--", **found);
        list->songs.erase(found);
    }
}

void songlist_drop_upto(SongList* list, int upto)
{
    if (!songIdInRange(list, upto)) {
        return;
    }
    // Songs 3, 4, 5 with upto 4 leave only 5. With ascending ids the front song always passes the
    // range test in songlist_remove, so each round shortens the list and the loop ends.
    while (!list->songs.empty() && list->songs.front()->id <= upto) {
        songlist_remove(list, list->songs.front()->id);
    }
}

int songlist_last_id(const SongList* list)
{
    if (list == nullptr || list->songs.empty()) {
        return -1;
    }
    return list->songs.back()->id;
}

size_t songlist_size(const SongList* list)
{
    size_t bytes = 0;
    if (list != nullptr) {
        for (const auto& song : list->songs) {
            bytes += song->bytes;
        }
    }
    return bytes;
}

void songlist_trim(SongList* list, size_t maxBytes, size_t maxSongs)
{
    if (list == nullptr || list->songs.empty()) {
        return;
    }
    size_t bytes = songlist_size(list);
    // Songs of 60, 50 and 30 bytes under a limit of 100 start at 140; dropping the first gives 80
    // and the loop stops. A maxSongs of 0 counts as 1.
    while (list->songs.size() > 1 && (list->songs.size() > std::max<size_t>(maxSongs, 1) || bytes > maxBytes)) {
        // Taken off before the removal, which destroys the song and its count.
        bytes -= list->songs.front()->bytes;
        songlist_remove(list, list->songs.front()->id);
    }
    StoredSong* last = list->songs.back().get();
    size_t drop = 0;
    size_t dropBytes = 0;
    // Runs only when a single song is left, as otherwise bytes already fits. Chunks of 40, 40 and
    // 40 bytes under a limit of 100 go from 120 to 80, so one is dropped. The chunks are counted
    // first and erased together, which moves the rest only once.
    while (bytes - dropBytes > maxBytes && drop + 1 < last->chunks.size()) {
        dropBytes += static_cast<size_t>(last->chunks[drop]->length);
        ++drop;
    }
    if (drop > 0) {
        last->chunks.erase(last->chunks.begin(), last->chunks.begin() + static_cast<ptrdiff_t>(drop));
        last->bytes -= dropBytes;
    }
}

void CaptureSongs::reset()
{
    std::lock_guard lock(mutex_);
    songlist_free(songs_);
    songlist_new(songs_, 0);
    // The slab's memory goes here, since the chunks that shared it went with the songs. The size
    // fields may keep old values because room tests slab_ first.
    slab_.reset();
}

void CaptureSongs::free()
{
    std::lock_guard lock(mutex_);
    songlist_free(songs_);
    slab_.reset();
}

// Takes no lock: the caller holds mutex_.
std::shared_ptr<unsigned char[]> CaptureSongs::room(size_t length)
{
    const size_t wanted = std::max<size_t>(length, 1);
    // With 1000000 of 1048576 bytes used, 48576 are left, so a block of 60000 starts a new slab
    // and the rest of the old one stays unused. The old slab lives on until its last chunk is
    // gone. A block larger than kSlabBytes gets a slab of its own size.
    if (!slab_ || slabSize_ - slabUsed_ < wanted) {
        slabSize_ = std::max(kSlabBytes, wanted);
        slabUsed_ = 0;
        slab_.reset(new (std::nothrow) unsigned char[slabSize_]);
        if (!slab_) {
            return nullptr;
        }
    }
    // Shares the slab's ownership, points at the chunk's own bytes.
    std::shared_ptr<unsigned char[]> bytes(slab_, slab_.get() + slabUsed_);
    slabUsed_ += wanted;
    return bytes;
}

void CaptureSongs::addSong(const char* title)
{
    std::lock_guard lock(mutex_);
    if (!songs_) {
        songlist_new(songs_, 0);
    }
    std::unique_ptr<StoredSong> song;
    // songlist_last_id gives -1 for an empty list, so the first song gets id 0.
    if (song_new(song, title, songlist_last_id(songs_.get()) + 1) == 0) {
        songlist_add(songs_.get(), std::move(song));
    }
}

void CaptureSongs::addBlock(const unsigned char* data, size_t length, const char* title, int continuous,
                            int32_t* songId, int32_t* chunkId)
{
    std::lock_guard lock(mutex_);
    if (!songs_) {
        songlist_new(songs_, 0);
    }
    if (songs_->songs.empty()) {
        std::unique_ptr<StoredSong> song;
        if (song_new(song, title, 0) == 0) {
            songlist_add(songs_.get(), std::move(song));
        }
    }
    StoredSong* song = songs_->songs.empty() ? nullptr : songs_->songs.back().get();
    const int64_t id = song_last_chunk_id(song) + 1;
    if (song != nullptr) {
        // Built by hand instead of through song_chunk_new, which would give each block an
        // allocation of its own. If either allocation fails, the song is left as it was.
        auto stored = std::unique_ptr<StoredChunk>(new (std::nothrow) StoredChunk);
        std::shared_ptr<unsigned char[]> bytes = stored ? room(length) : nullptr;
        if (bytes) {
            if (length > 0) {
                memcpy(bytes.get(), data, length);
            }
            stored->id = static_cast<uint32_t>(id);
            stored->length = static_cast<int>(length);
            stored->data = std::move(bytes);
            song_add_chunk(song, std::move(stored));
            song->continuous = continuous;
        }
    }
    // The trim spares the last song and its last chunk, so the song pointer is still valid below
    // and the block just stored is still there.
    songlist_trim(songs_.get(), kMaxStoreBytes, kMaxStoreSongs);
    *songId = song != nullptr ? song->id : -1;
    *chunkId = static_cast<int32_t>(id);
}

// Callers hold mutex_ already; it is not recursive, so it must not be locked again here. The
// pointer is good only while they hold it.
const StoredSong* CaptureSongs::current() const
{
    return songs_ && !songs_->songs.empty() ? songs_->songs.back().get() : nullptr;
}

bool CaptureSongs::currentContinuous() const
{
    std::lock_guard lock(mutex_);
    const StoredSong* song = current();
    return song == nullptr || song->continuous != 0;
}

size_t CaptureSongs::currentSize() const
{
    std::lock_guard lock(mutex_);
    return song_size(current());
}

void CaptureSongs::gatherCurrent(std::vector<unsigned char>& buffer, int* songId, int64_t* lastChunk) const
{
    std::lock_guard lock(mutex_);
    const StoredSong* song = current();
    // Copied under the same lock as the two ids, so no block can slip in between the bytes and the
    // id of the last chunk.
    song_gather(song, buffer);
    *songId = song != nullptr ? song->id : -1;
    *lastChunk = song_last_chunk_id(song);
}

std::string CaptureSongs::name(int songId, const char* fallback) const
{
    std::lock_guard lock(mutex_);
    const StoredSong* song = songlist_find(songs_.get(), songId);
    // Returned as a copy, so the text outlives the lock and the song. fallback must not be null
    // when the song is missing.
    return song != nullptr ? song->name : fallback;
}

void CaptureSongs::releasePlayed(int songId, int chunkId)
{
    std::lock_guard lock(mutex_);
    StoredSong* song = songlist_find(songs_.get(), songId);
    if (song == nullptr) {
        return;
    }
    song_drop_chunks(song, chunkId);
    // Playing song 5 drops 4 and older, while 5 itself stays even when its chunks are gone. If
    // songId is already the oldest, songId - 1 lies below the range and nothing happens.
    songlist_drop_upto(songs_.get(), songId - 1);
}

}  // namespace orvane::engine
