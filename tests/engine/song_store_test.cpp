#include "engine/song_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvane::engine;

namespace {

std::unique_ptr<StoredChunk> chunkOf(uint32_t id, size_t length, unsigned char fill)
{
    std::vector<unsigned char> bytes(length, fill);
    std::unique_ptr<StoredChunk> chunk;
    EXPECT_EQ(song_chunk_new(chunk, bytes.data(), static_cast<int>(length), id), 0);
    return chunk;
}

// A song with chunks of the given lengths, ids from firstChunkId on.
std::unique_ptr<StoredSong> songOf(int id, const std::vector<size_t>& lengths, int continuous = 1,
                                   uint32_t firstChunkId = 0)
{
    std::unique_ptr<StoredSong> song;
    EXPECT_EQ(song_new(song, ("song " + std::to_string(id)).c_str(), id), 0);
    song->continuous = continuous;
    for (size_t i = 0; i < lengths.size(); ++i) {
        song_add_chunk(
            song.get(),
            chunkOf(firstChunkId + static_cast<uint32_t>(i), lengths[i], static_cast<unsigned char>('a' + i)));
    }
    return song;
}

std::vector<int64_t> chunkIds(const StoredSong& song)
{
    std::vector<int64_t> ids;
    for (const auto& chunk : song.chunks) {
        ids.push_back(chunk->id);
    }
    return ids;
}

std::vector<int> songIds(const SongList& list)
{
    std::vector<int> ids;
    for (const auto& song : list.songs) {
        ids.push_back(song->id);
    }
    return ids;
}

}  // namespace

TEST(SongStore, GatherJoinsChunksInOrder)
{
    auto song = songOf(0, {100, 200, 300});
    std::vector<unsigned char> buffer;
    ASSERT_EQ(song_gather(song.get(), buffer), 600u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
              std::string(100, 'a') + std::string(200, 'b') + std::string(300, 'c'));
    EXPECT_EQ(song_size(song.get()), 600u);
    EXPECT_EQ(song_last_chunk_id(song.get()), 2);

    auto empty = songOf(1, {});
    EXPECT_EQ(song_gather(empty.get(), buffer), 0u);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(song_gather(nullptr, buffer), 0u);
    EXPECT_EQ(song_size(nullptr), 0u);
    EXPECT_EQ(song_last_chunk_id(empty.get()), -1);
    EXPECT_STREQ(song_name(nullptr), "");
}

TEST(SongStore, NamesAreCutTo255Characters)
{
    std::unique_ptr<StoredSong> song;
    ASSERT_EQ(song_new(song, std::string(400, 'x').c_str(), 7), 0);
    EXPECT_EQ(std::string(song_name(song.get())), std::string(255, 'x'));
    EXPECT_EQ(song->continuous, 1);
}

TEST(SongStore, RemovingAndDroppingChunksByIdRange)
{
    struct Case {
        const char* name;
        int continuous;
        int64_t upto;
        std::vector<int64_t> left;
    };
    // Chunk ids 10 to 14.
    const Case cases[] = {
        {"below the first id", 1, 9, {10, 11, 12, 13, 14}},
        {"above the last id", 1, 15, {10, 11, 12, 13, 14}},
        {"within the range", 1, 12, {13, 14}},
        {"the last id", 1, 14, {}},
        {"a titled song keeps everything", 0, 12, {10, 11, 12, 13, 14}},
    };
    for (const Case& c : cases) {
        auto song = songOf(0, {1, 2, 3, 4, 5}, c.continuous, 10);
        song_drop_chunks(song.get(), c.upto);
        EXPECT_EQ(chunkIds(*song), c.left) << c.name;
        size_t bytes = 0;
        for (const auto& chunk : song->chunks) {
            bytes += static_cast<size_t>(chunk->length);
        }
        EXPECT_EQ(song_size(song.get()), bytes) << c.name;
    }

    auto song = songOf(0, {1, 2, 3}, 0, 10);
    song_remove_chunk(song.get(), 11);
    EXPECT_EQ(chunkIds(*song), (std::vector<int64_t>{10, 12}));
    song_remove_chunk(song.get(), 11);  // in range but gone
    song_remove_chunk(song.get(), 13);  // out of range
    EXPECT_EQ(chunkIds(*song), (std::vector<int64_t>{10, 12}));
    EXPECT_EQ(song_size(song.get()), 4u);
}

TEST(SongStore, ListFindsRemovesAndDropsById)
{
    std::unique_ptr<SongList> list;
    songlist_new(list, 0);
    EXPECT_EQ(songlist_last_id(list.get()), -1);
    EXPECT_EQ(songlist_find(list.get(), 0), nullptr);
    for (int id : {2, 4, 6, 8}) {
        songlist_add(list.get(), songOf(id, {10}));
    }
    EXPECT_EQ(songlist_last_id(list.get()), 8);
    ASSERT_NE(songlist_find(list.get(), 4), nullptr);
    EXPECT_EQ(songlist_find(list.get(), 4)->id, 4);
    // Between two ids, and outside the range.
    EXPECT_EQ(songlist_find(list.get(), 5), nullptr);
    EXPECT_EQ(songlist_find(list.get(), 1), nullptr);
    EXPECT_EQ(songlist_find(list.get(), 9), nullptr);

    songlist_drop_upto(list.get(), 1);
    songlist_drop_upto(list.get(), 9);
    EXPECT_EQ(songIds(*list), (std::vector<int>{2, 4, 6, 8}));
    songlist_drop_upto(list.get(), 5);
    EXPECT_EQ(songIds(*list), (std::vector<int>{6, 8}));
    songlist_remove(list.get(), 7);
    songlist_remove(list.get(), 6);
    EXPECT_EQ(songIds(*list), (std::vector<int>{8}));
    songlist_remove(list.get(), 8);
    EXPECT_TRUE(list->songs.empty());
    EXPECT_EQ(songlist_last_id(list.get()), -1);
    songlist_free(list);
    EXPECT_EQ(list, nullptr);
}

TEST(SongStore, TrimKeepsTheStoreBoundedAndTheCurrentSongWhole)
{
    // A station that never changes its title: one song that grows forever
    // keeps only its newest chunks.
    std::unique_ptr<SongList> list;
    songlist_new(list, 0);
    songlist_add(list.get(), songOf(0, {}, 0));
    for (uint32_t id = 0; id < 1000; ++id) {
        song_add_chunk(list->songs.back().get(), chunkOf(id, 100, 'x'));
        songlist_trim(list.get(), 10000, 4);
    }
    EXPECT_EQ(songlist_size(list.get()), 10000u);
    EXPECT_EQ(list->songs.back()->chunks.front()->id, 900u);
    EXPECT_EQ(song_last_chunk_id(list->songs.back().get()), 999);

    // Older songs go first, whole, before the current one loses anything.
    songlist_free(list);
    songlist_new(list, 0);
    for (int id = 0; id < 6; ++id) {
        songlist_add(list.get(), songOf(id, {3000}));
    }
    songlist_trim(list.get(), 10000, 4);
    EXPECT_EQ(songIds(*list), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(songlist_size(list.get()), 9000u);
    songlist_trim(list.get(), 10000, 2);
    EXPECT_EQ(songIds(*list), (std::vector<int>{4, 5}));

    // A single chunk larger than the bound stays: the current block is
    // always held.
    songlist_free(list);
    songlist_new(list, 0);
    songlist_add(list.get(), songOf(0, {50000}));
    songlist_trim(list.get(), 10000, 4);
    EXPECT_EQ(songlist_size(list.get()), 50000u);
}

// The capture's store cuts blocks from shared slabs of memory: every block
// keeps its own bytes however the blocks fall across slabs (a block larger
// than a slab, an empty one), while older songs and played chunks go.
TEST(SongStore, CaptureStoreKeepsEveryBlockWholeAcrossSlabs)
{
    CaptureSongs songs;
    songs.reset();
    std::string expected;  // the current song, byte for byte
    int32_t songId = -1, chunkId = -1;
    unsigned char next = 0;
    const auto add = [&](size_t length, int continuous) {
        std::vector<unsigned char> block(length);
        for (auto& byte : block) {
            byte = next++;
        }
        songs.addBlock(block.data(), block.size(), "title", continuous, &songId, &chunkId);
        expected.append(block.begin(), block.end());
    };
    const auto gathered = [&] {
        std::vector<unsigned char> buffer;
        int id = -1;
        int64_t last = -1;
        songs.gatherCurrent(buffer, &id, &last);
        return std::string(buffer.begin(), buffer.end());
    };
    // Some 5 MB in blocks of odd sizes, one of 3 MB and an empty one among
    // them.
    for (size_t i = 0; i < 300; ++i) {
        add(i == 100 ? 3 * 1024 * 1024 : i == 200 ? 0 : 1000 + 37 * i, 1);
    }
    EXPECT_EQ(songs.currentSize(), expected.size());
    EXPECT_TRUE(gathered() == expected);

    // What was played goes; the rest stays whole.
    const std::string firstChunks = [&] {
        std::string bytes;
        for (size_t i = 0; i <= 150; ++i) {
            bytes.append(i == 100 ? 3 * 1024 * 1024 : i == 200 ? 0 : 1000 + 37 * i, '\0');
        }
        return bytes;
    }();
    songs.releasePlayed(songId, 150);
    expected.erase(0, firstChunks.size());
    EXPECT_TRUE(gathered() == expected);

    // A new song of 32.8 MB: the store's bound drops the old one whole, its
    // slabs are used again, and the new song stays whole.
    const int oldSong = songId;
    songs.addSong("next");
    expected.clear();
    for (size_t i = 0; i < 2050; ++i) {
        add(16000, 0);
    }
    EXPECT_EQ(songs.name(oldSong, "gone"), "gone");
    EXPECT_EQ(songs.currentSize(), expected.size());
    EXPECT_TRUE(gathered() == expected);
    songs.free();
}
