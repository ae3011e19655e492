#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "realtime/SeqlockCell.h"

using ravelto::realtime::SeqlockCell;
using ravelto::realtime::SharedSeqlockCell;

namespace {

// Five words that all derive from one number, so a copy mixed from two
// writes is seen at once.
struct Linked {
    std::uint64_t n = 0;
    std::uint64_t inverse = ~std::uint64_t{0};
    std::uint64_t triple = 0;
    std::uint64_t shifted = 7;
    std::uint64_t mixed = 0x5555;

    static Linked of(std::uint64_t n) { return {n, ~n, n * 3, n + 7, n ^ 0x5555}; }
    bool whole() const { return *this == of(n); }
    bool operator==(const Linked&) const = default;
};

// Not a multiple of eight bytes: the last word is partly padding.
struct Odd {
    char text[13] = {};
    std::uint8_t tag = 0;
};

}  // namespace

TEST(SeqlockCell, ReadsBeforeAnyWriteSeeTheDefaultValue) {
    SeqlockCell<Linked> cell;
    Linked out = Linked::of(99);
    std::uint64_t version = 123;
    EXPECT_TRUE(cell.tryRead(out, version));
    EXPECT_EQ(out, Linked{});
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(cell.version(), 0u);
}

TEST(SeqlockCell, EachPublishIsReadBackWholeAndCounted) {
    SeqlockCell<Odd> cell;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        Odd value;
        for (char& c : value.text)
            c = char('a' + i);
        value.tag = i;
        cell.publish(value);
        Odd out;
        std::uint64_t version = 0;
        ASSERT_TRUE(cell.read(out, version));
        EXPECT_EQ(version, i);
        EXPECT_EQ(out.tag, i);
        EXPECT_EQ(out.text[12], char('a' + i));
    }
}

// A read that overlaps a write is refused and leaves the caller's copy
// alone; a second writer that overlaps a write is refused and counted.
// The overlap is made deterministic by reading and writing from inside
// the first writer's update.
TEST(SharedSeqlockCell, OverlappingReadsAndWritesAreRefused) {
    SharedSeqlockCell<Linked> cell;
    ASSERT_TRUE(cell.tryPublish(Linked::of(1)));
    bool innerRead = true, innerWrite = true, innerRetried = true;
    Linked seen = Linked::of(42);
    ASSERT_TRUE(cell.tryUpdate([&](Linked& value) {
        EXPECT_EQ(value, Linked::of(1));  // the writer starts from the current value
        innerRead = cell.tryRead(seen);
        std::uint64_t version = 0;
        innerRetried = cell.read(seen, version, 3);
        innerWrite = cell.tryPublish(Linked::of(5));
        value = Linked::of(2);
    }));
    EXPECT_FALSE(innerRead);
    EXPECT_FALSE(innerRetried);
    EXPECT_FALSE(innerWrite);
    EXPECT_EQ(cell.refusedWrites(), 1u);
    Linked out;
    ASSERT_TRUE(cell.tryRead(out));
    EXPECT_EQ(out, Linked::of(2));
    EXPECT_EQ(cell.version(), 2u);
}

// One writer, two readers: no reader ever keeps a mixed copy, and each
// reader sees the values in the order they were published, each with a
// version at least its own number.
TEST(SeqlockCellThreaded, ReadersNeverSeeATornOrOlderValue) {
    constexpr std::uint64_t kWrites = 200000;
    SeqlockCell<Linked> cell;
    std::atomic<bool> done{false};
    std::atomic<int> readersStarted{0};

    auto reader = [&] {
        std::uint64_t last = 0;
        readersStarted.fetch_add(1, std::memory_order_release);
        while (!done.load(std::memory_order_acquire)) {
            Linked out;
            std::uint64_t version = 0;
            if (!cell.tryRead(out, version))
                continue;
            ASSERT_TRUE(out.whole()) << "mixed copy at " << out.n;
            ASSERT_GE(out.n, last);
            ASSERT_GE(version, out.n);
            last = out.n;
        }
    };
    std::thread r1(reader), r2(reader);
    std::thread writer([&] {
        while (readersStarted.load(std::memory_order_acquire) < 2)
            std::this_thread::yield();
        for (std::uint64_t i = 1; i <= kWrites; ++i)
            cell.publish(Linked::of(i));
        done.store(true, std::memory_order_release);
    });
    writer.join();
    r1.join();
    r2.join();

    Linked out;
    std::uint64_t version = 0;
    ASSERT_TRUE(cell.read(out, version));
    EXPECT_EQ(out, Linked::of(kWrites));
    EXPECT_EQ(version, kWrites);
}

// Two writers updating the same cell: every update either lands whole or is
// refused, none is lost (the counter inside equals the successes), and the
// readers never see a mixed copy.
TEST(SeqlockCellThreaded, SharedWritersNeverLoseOrMixAnUpdate) {
    constexpr int kAttempts = 100000;
    SharedSeqlockCell<Linked> cell;
    std::atomic<int> writersLeft{2};
    std::atomic<std::uint64_t> successes{0};

    auto writer = [&] {
        for (int i = 0; i < kAttempts; ++i) {
            if (cell.tryUpdate([](Linked& v) { v = Linked::of(v.n + 1); }))
                successes.fetch_add(1, std::memory_order_relaxed);
        }
        writersLeft.fetch_sub(1, std::memory_order_release);
    };
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (writersLeft.load(std::memory_order_acquire) > 0) {
            Linked out;
            if (!cell.tryRead(out))
                continue;
            ASSERT_TRUE(out.whole());
            ASSERT_GE(out.n, last);
            last = out.n;
        }
    });
    std::thread w1(writer), w2(writer);
    w1.join();
    w2.join();
    reader.join();

    Linked out;
    ASSERT_TRUE(cell.tryRead(out));
    EXPECT_EQ(out.n, successes.load());
    EXPECT_EQ(cell.version(), successes.load());
    EXPECT_EQ(successes.load() + cell.refusedWrites(), 2u * kAttempts);
}
