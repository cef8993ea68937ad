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
        next = static_cast<unsigned char>(next - (putCount - std::min(putCount, room)));
        ASSERT_EQ(ringbuf_used(&ring), model.size());

        // A stretch from inside the buffer, past its end too.
        const size_t from = random() % (model.size() + 1);
        std::vector<unsigned char> stretch(random() % 400);
        EXPECT_EQ(ringbuf_peek_at(&ring, from, stretch.data(), stretch.size()),
                  from + stretch.size() > model.size() ? BUFFER_EMPTY : 0);
        for (size_t i = 0; from + i < model.size() && i < stretch.size(); ++i) {
            ASSERT_EQ(stretch[i], model[from + i]);
        }

        const size_t takeCount = random() % 400;
        std::vector<unsigned char> peeked(takeCount), out(takeCount);
        const int peekStatus = ringbuf_peek(&ring, peeked.data(), takeCount);
        const int takeStatus = ringbuf_take(&ring, out.data(), takeCount);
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
