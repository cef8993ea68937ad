/*
 * Runs the ring buffer through thousands of random operations beside a std::deque that holds the
 * bytes it should contain. The first test copies bytes in and out, and the second also writes and
 * reads them in place. The byte values count upward, so a lost, repeated or misplaced byte shows
 * up as a mismatch. The random seeds are fixed, so a failing round can be repeated.
 */
#include "engine/rip_errors.h"
#include "engine/ring_buffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

using namespace orvane::engine;

TEST(RingBuffer, KeepsOrderAcrossWrapAround)
{
    RingBuffer ring;
    ASSERT_EQ(ringbuf_init(&ring, 1000), 0);
    std::deque<unsigned char> model;
    std::mt19937 random(3);
    unsigned char next = 0;
    for (int round = 0; round < 2000; ++round) {
        const size_t putCount = random() % 400;
        std::vector<unsigned char> in(putCount);
        for (auto& byte : in) {
            byte = next++;
        }
        const size_t room = ringbuf_free_space(&ring);
        const int putStatus = ringbuf_put(&ring, in.data(), in.size());
        EXPECT_EQ(putStatus, putCount > room ? BUFFER_FULL : 0);
        // What fitted went in; the rest was refused.
        model.insert(model.end(), in.begin(), in.begin() + static_cast<long>(std::min(putCount, room)));
        // Takes back the values of the refused bytes, so the next round goes on where the stored
        // ones end. With room for 100 of 300 bytes, next steps back by 200, modulo 256.
        next = static_cast<unsigned char>(next - (putCount - std::min(putCount, room)));
        ASSERT_EQ(ringbuf_used(&ring), model.size());

        // A stretch from inside the buffer, past its end too.
        const size_t from = random() % (model.size() + 1);
        std::vector<unsigned char> stretch(random() % 400);
        // from may equal the number of bytes held, and then even one byte is too many. A stretch
        // running past the end reports BUFFER_EMPTY but still copies the bytes that are there,
        // which the loop below compares.
        EXPECT_EQ(ringbuf_peek_at(&ring, from, stretch.data(), stretch.size()),
                  from + stretch.size() > model.size() ? BUFFER_EMPTY : 0);
        for (size_t i = 0; from + i < model.size() && i < stretch.size(); ++i) {
            ASSERT_EQ(stretch[i], model[from + i]);
        }

        const size_t takeCount = random() % 400;
        std::vector<unsigned char> peeked(takeCount), out(takeCount);
        const int peekStatus = ringbuf_peek(&ring, peeked.data(), takeCount);
        const int takeStatus = ringbuf_take(&ring, out.data(), takeCount);
        // Kept before the loop, because pop_front shrinks model while the loop still needs the old
        // count. A request for more than this takes all that is held and reports BUFFER_EMPTY.
        const size_t held = model.size();
        EXPECT_EQ(takeStatus, takeCount > held ? BUFFER_EMPTY : 0);
        EXPECT_EQ(peekStatus, takeStatus);
        for (size_t i = 0; i < std::min(takeCount, held); ++i) {
            ASSERT_EQ(out[i], model.front());
            ASSERT_EQ(peeked[i], out[i]);
            model.pop_front();
        }
        ASSERT_EQ(ringbuf_used(&ring), model.size());
    }
    ringbuf_release(&ring);
    EXPECT_EQ(ringbuf_size(&ring), 0u);
}

// Blocks written in place and handed out where they lie hold the same bytes
// as those put and taken by copy; the buffer answers nullptr exactly when the
// stretch is not there in one piece.
TEST(RingBuffer, InPlaceWritesAndReadsMatchCopies)
{
    constexpr size_t kSize = 700;
    RingBuffer ring;
    ASSERT_EQ(ringbuf_init(&ring, kSize), 0);
    // A length of zero gets nullptr from both calls, even though nothing stands in its way.
    EXPECT_EQ(ringbuf_write_room(&ring, 0), nullptr);
    EXPECT_EQ(ringbuf_oldest(&ring, 0), nullptr);
    std::deque<unsigned char> model;
    // The test works out positions from this, so it relies on the buffer using all kSize bytes and
    // not moving back to the start when it runs empty.
    size_t readIndex = 0;  // where the oldest byte lies, kept by hand
    std::mt19937 random(5);
    unsigned char next = 0;
    for (int round = 0; round < 3000; ++round) {
        const size_t count = 1 + random() % 300;
        const size_t write = (readIndex + model.size()) % kSize;
        // The block must fit both the free space and the stretch up to the end of the storage.
        // With readIndex 600 and 50 bytes held, writing starts at 650: a block of 60 gets nullptr
        // although 650 bytes are free, and goes in through ringbuf_put below, which can split it.
        const bool fits = count <= kSize - model.size() && count <= kSize - write;
        unsigned char* room = ringbuf_write_room(&ring, count);
        ASSERT_EQ(room != nullptr, fits) << "round " << round;
        if (room != nullptr) {
            // Only what is committed counts: a short block leaves the rest.
            const size_t committed = random() % 4 == 0 ? count / 2 : count;
            for (size_t i = 0; i < count; ++i) {
                room[i] = static_cast<unsigned char>(next + i);
            }
            // next moves on only by the committed count, so the uncommitted values are used again
            // for the following block.
            ringbuf_commit(&ring, committed);
            for (size_t i = 0; i < committed; ++i) {
                model.push_back(next++);
            }
        } else if (count <= kSize - model.size()) {
            std::vector<unsigned char> in(count);
            for (auto& byte : in) {
                byte = next++;
            }
            ASSERT_EQ(ringbuf_put(&ring, in.data(), in.size()), 0);
            model.insert(model.end(), in.begin(), in.end());
        }
        ASSERT_EQ(ringbuf_used(&ring), model.size());

        const size_t take = random() % 350;
        const unsigned char* oldest = ringbuf_oldest(&ring, take);
        // With readIndex 600, a take of 150 crosses the end at 700 and gets nullptr even if all
        // 150 bytes are held.
        const bool inOnePiece = take > 0 && take <= model.size() && take <= kSize - readIndex;
        ASSERT_EQ(oldest != nullptr, inOnePiece) << "round " << round;
        std::vector<unsigned char> copied(take);
        ringbuf_peek(&ring, copied.data(), take);
        for (size_t i = 0; oldest != nullptr && i < take; ++i) {
            ASSERT_EQ(oldest[i], model[i]);
        }
        const size_t taken = std::min(take, model.size());
        // A null destination discards the bytes. It has to come after the comparison above, while
        // oldest still points at bytes the buffer holds, and it removes no more than is there.
        ringbuf_take(&ring, nullptr, take);
        for (size_t i = 0; i < taken; ++i) {
            ASSERT_EQ(copied[i], model.front());
            model.pop_front();
        }
        readIndex = (readIndex + taken) % kSize;
    }
    ringbuf_release(&ring);
}
