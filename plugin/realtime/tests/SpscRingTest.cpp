#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "realtime/SpscRing.h"

using ravelto::realtime::SpscRing;

TEST(SpscRing, CapacityIsAPowerOfTwoWithOneSlotKeptFree) {
    struct Case {
        std::size_t asked, capacity;
    };
    for (const Case c : {Case{0, 2}, Case{2, 2}, Case{3, 4}, Case{8, 8}, Case{1000, 1024}, Case{65536, 65536}}) {
        SCOPED_TRACE(c.asked);
        SpscRing<int> ring(c.asked);
        EXPECT_EQ(ring.capacity(), c.capacity);
        EXPECT_EQ(ring.maxItems(), c.capacity - 1);
        std::vector<int> in(c.capacity + 3);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = int(i);
        EXPECT_EQ(ring.write(in.data(), in.size()), c.capacity - 1);  // full: the rest is refused
        EXPECT_EQ(ring.freeSpace(), 0u);
        EXPECT_EQ(ring.write(in.data(), 1), 0u);
        EXPECT_EQ(ring.available(), c.capacity - 1);
        std::vector<int> out(in.size(), -1);
        EXPECT_EQ(ring.read(out.data(), out.size()), c.capacity - 1);
        for (std::size_t i = 0; i + 1 < c.capacity; ++i)
            ASSERT_EQ(out[i], int(i));
        EXPECT_EQ(out[c.capacity - 1], -1);
        EXPECT_EQ(ring.read(out.data(), 1), 0u);  // empty
        EXPECT_EQ(ring.freeSpace(), c.capacity - 1);
    }
}

// Runs that cross the end of the storage come back in order, and the
// in-place views split exactly there.
TEST(SpscRing, WrapsAroundTheEndInOrder) {
    SpscRing<int> ring(8);
    int next = 0, expected = 0;
    for (int round = 0; round < 20; ++round) {
        int in[5];
        for (int& v : in)
            v = next++;
        ASSERT_EQ(ring.write(in, 5), 5u);
        int out[5] = {};
        ASSERT_EQ(ring.read(out, 5), 5u);
        for (int v : out)
            ASSERT_EQ(v, expected++);
    }
    // Read index now at 100 % 8 == 4: four items fit straight, the rest wrap.
    auto room = ring.writable(6);
    EXPECT_EQ(room.firstCount, 4u);
    EXPECT_EQ(room.secondCount, 2u);
    for (std::size_t i = 0; i < room.size(); ++i)
        room[i] = 1000 + int(i);
    EXPECT_EQ(ring.available(), 0u);  // nothing visible before commit
    ring.commit(room.size());
    const auto items = ring.readable(10);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items.secondCount, 2u);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i], 1000 + int(i));
    ring.consume(2);
    EXPECT_EQ(ring.available(), 4u);
    EXPECT_EQ(ring.size(), 4u);
}

TEST(SpscRing, DiscardAllDropsOnlyWhatIsQueued) {
    SpscRing<int> ring(16);
    const int in[3] = {1, 2, 3};
    ring.write(in, 3);
    ring.discardAll();
    EXPECT_EQ(ring.available(), 0u);
    EXPECT_EQ(ring.freeSpace(), 15u);
    ring.write(in + 2, 1);
    int out = 0;
    EXPECT_EQ(ring.read(&out, 1), 1u);
    EXPECT_EQ(out, 3);
}

namespace {
struct Item {
    std::uint64_t sequence;
    std::uint64_t check;  // ~sequence: a torn item shows
};
}  // namespace

// A producer and a consumer on a small ring, with ragged chunk sizes so that
// every position of the wrap is crossed many times: every item arrives once,
// whole and in order.
TEST(SpscRingThreaded, EveryItemArrivesOnceWholeAndInOrder) {
    constexpr std::uint64_t kItems = 300000;
    SpscRing<Item> ring(16);
    std::thread producer([&] {
        std::uint64_t next = 0;
        std::size_t chunk = 1;
        while (next < kItems) {
            Item batch[7];
            const std::size_t n = std::min<std::uint64_t>(chunk, kItems - next);
            for (std::size_t i = 0; i < n; ++i)
                batch[i] = {next + i, ~(next + i)};
            const std::size_t taken = ring.write(batch, n);
            next += taken;
            if (taken == 0)
                std::this_thread::yield();
            chunk = chunk % 7 + 1;
        }
    });
    std::uint64_t expected = 0;
    std::size_t chunk = 3;
    while (expected < kItems) {
        Item batch[5];
        const std::size_t got = ring.read(batch, chunk);
        for (std::size_t i = 0; i < got; ++i) {
            ASSERT_EQ(batch[i].sequence, expected);
            ASSERT_EQ(batch[i].check, ~expected);
            ++expected;
        }
        if (got == 0)
            std::this_thread::yield();
        chunk = chunk % 5 + 1;
    }
    producer.join();
    EXPECT_EQ(ring.available(), 0u);
}
