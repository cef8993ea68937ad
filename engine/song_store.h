// The song and chunk store: a copy of the received stream that the listener
// has not heard yet, kept per track (song) and block (chunk) with running
// ids. The rip manager adds a chunk for every block and a song at every
// track start, drops what was played, and reads a song back when recording
// starts or stops. The functions take no lock; CaptureSongs below is the
// store with its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::engine {

// Bytes of a song name, the terminating NUL included.
inline constexpr size_t kSongNameSize = 256;

// The store keeps at most this much. Recording from the buffer needs the
// current track from its start, so whole older songs go first; only a
// single song longer than the bound loses its oldest chunks.
inline constexpr size_t kMaxStoreBytes = 32 * 1024 * 1024;
inline constexpr size_t kMaxStoreSongs = 32;

struct StoredChunk {
    uint32_t id = 0;
    int length = 0;
    // The chunk's bytes; they may lie in a piece of memory shared with other
    // chunks, which goes with the last of them.
    std::shared_ptr<unsigned char[]> data;
};

struct StoredSong {
    int id = 0;
    std::vector<std::unique_ptr<StoredChunk>> chunks;  // in arrival order
    char name[kSongNameSize] = {};
    // 1 while the stream has no titles of its own, 0 for a titled track.
    int continuous = 1;
    size_t bytes = 0;  // sum of the chunk lengths
};

struct SongList {
    int id = 0;
    std::vector<std::unique_ptr<StoredSong>> songs;  // in arrival order
};

// 0, INVALID_PARAM for a negative length or missing data, or
// CANT_ALLOC_MEMORY.
[[nodiscard]] int song_chunk_new(std::unique_ptr<StoredChunk>& chunk, const unsigned char* data, int length,
                                 uint32_t id);
void song_chunk_free(std::unique_ptr<StoredChunk>& chunk);

// An empty song (continuous 1); the name is cut to 255 characters.
[[nodiscard]] int song_new(std::unique_ptr<StoredSong>& song, const char* name, int id);
void song_free(std::unique_ptr<StoredSong>& song);
void song_add_chunk(StoredSong* song, std::unique_ptr<StoredChunk> chunk);
// The data of all chunks in order; 0 and an empty buffer for a missing or
// empty song (or when the buffer cannot be had).
size_t song_gather(const StoredSong* song, std::vector<unsigned char>& buffer);
size_t song_size(const StoredSong* song);
// Empty text when there is no song.
const char* song_name(const StoredSong* song);
// -1 when the song is missing or has no chunk.
int64_t song_last_chunk_id(const StoredSong* song);
// Nothing when the id lies outside the song's chunk ids.
void song_remove_chunk(StoredSong* song, int64_t id);
// Continuous songs only, and only when upto lies within the chunk ids:
// removes the chunks from the first one up to upto.
void song_drop_chunks(StoredSong* song, int64_t upto);

void songlist_new(std::unique_ptr<SongList>& list, int id);
void songlist_free(std::unique_ptr<SongList>& list);
void songlist_add(SongList* list, std::unique_ptr<StoredSong> song);
// nullptr when the list is empty, the id lies outside the song ids or no
// song has it.
StoredSong* songlist_find(SongList* list, int id);
void songlist_remove(SongList* list, int id);
// When upto lies within the song ids: removes the songs from the first one
// up to upto.
void songlist_drop_upto(SongList* list, int upto);
// -1 when empty.
int songlist_last_id(const SongList* list);
// Bytes held by all songs.
size_t songlist_size(const SongList* list);
// Keeps the store within maxSongs songs and maxBytes bytes: drops the oldest
// songs first (never the last one), then the oldest chunks of the last song
// (never its last chunk).
void songlist_trim(SongList* list, size_t maxBytes, size_t maxSongs);

// The song store of a capture with its lock, shared by the capture and its
// recording part. Any thread.
class CaptureSongs {
public:
    // An empty store.
    void reset();
    void free();
    // A new song for a track, one id above the last.
    void addSong(const char* title);
    // Appends a block to the current song (a song named title is made when
    // there is none) and keeps the store within its bounds; the ids of the
    // song and of the new chunk go to songId and chunkId.
    void addBlock(const unsigned char* data, size_t length, const char* title, int continuous, int32_t* songId,
                  int32_t* chunkId);
    // The current song: continuous (or none), its bytes, and all of them
    // with its id and the id of its last chunk.
    bool currentContinuous() const;
    size_t currentSize() const;
    void gatherCurrent(std::vector<unsigned char>& buffer, int* songId, int64_t* lastChunk) const;
    // The song's name, or fallback when the store or the song is missing.
    std::string name(int songId, const char* fallback) const;
    // Drops what was played: the song's chunks up to chunkId (continuous
    // songs only) and every older song.
    void releasePlayed(int songId, int chunkId);

private:
    const StoredSong* current() const;

    // The bytes of a new chunk, cut from the current slab.
    std::shared_ptr<unsigned char[]> room(size_t length);

    mutable std::mutex mutex_;
    std::unique_ptr<SongList> songs_;
    // Blocks are cut from slabs of memory in arrival order, so the store
    // grows and shrinks a slab at a time rather than a block at a time.
    std::shared_ptr<unsigned char[]> slab_;
    size_t slabSize_ = 0;
    size_t slabUsed_ = 0;
};

}  // namespace orvane::engine
