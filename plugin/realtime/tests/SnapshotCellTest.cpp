#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "realtime/SnapshotCell.h"

using ravelto::realtime::SnapshotCell;

namespace {

// Counts its own destruction, so a test sees exactly when the writer frees.
struct Tracked {
    explicit Tracked(int v = 0, std::atomic<int>* freed = nullptr) : value(v), freedCount(freed) {}
    ~Tracked() {
        if (freedCount != nullptr)
            freedCount->fetch_add(1);
    }
    int value;
    std::atomic<int>* freedCount;
};

TEST(SnapshotCell, AValueTheReaderHoldsIsFreedOnlyAfterItMovesOn) {
    std::atomic<int> freed{0};
    SnapshotCell<Tracked> cell(std::make_unique<const Tracked>(1, &freed));
    {
        SnapshotCell<Tracked>::Read held(cell);
        cell.publish(std::make_unique<const Tracked>(2, &freed));
        cell.publish(std::make_unique<const Tracked>(3, &freed));
        // The second value was never read: freed at once. The first is held.
        EXPECT_EQ(freed.load(), 1);
        EXPECT_EQ(held->value, 1);
        EXPECT_EQ(cell.reclaim(), 1u);
        EXPECT_EQ(cell.current().value, 3);
    }
    EXPECT_EQ(cell.reclaim(), 0u);
    EXPECT_EQ(freed.load(), 2);
    SnapshotCell<Tracked>::Read next(cell);
    EXPECT_EQ(next->value, 3);
}

TEST(SnapshotCell, DestroyingTheCellFreesEverything) {
    std::atomic<int> freed{0};
    {
        SnapshotCell<Tracked> cell(std::make_unique<const Tracked>(1, &freed));
        SnapshotCell<Tracked>::Read held(cell);
        cell.publish(std::make_unique<const Tracked>(2, &freed));
        EXPECT_EQ(freed.load(), 0);
    }
    EXPECT_EQ(freed.load(), 2);
}

// A reader that checks every value it sees is whole (all its elements carry
// the same generation, which only grows) while the writer replaces it as
// fast as it can. Under AddressSanitizer a freed value read here would be
// reported; under ThreadSanitizer a missing barrier.
TEST(SnapshotCellThreaded, TheReaderAlwaysSeesAWholeLiveValue) {
    using Value = std::vector<std::uint64_t>;
    SnapshotCell<Value> cell(std::make_unique<const Value>(64, 0));
    std::atomic<bool> done{false};
    std::uint64_t torn = 0, backwards = 0;
    std::atomic<std::uint64_t> reads{0};
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done.load(std::memory_order_relaxed)) {
            SnapshotCell<Value>::Read read(cell);
            const std::uint64_t generation = read->front();
            for (std::uint64_t v : *read)
                torn += v != generation;
            backwards += generation < last;
            last = generation;
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // At least 20,000 values, and on until the reader has been busy a while.
    for (std::uint64_t g = 1; g <= 20000 || reads.load() < 2000; ++g) {
        cell.publish(std::make_unique<const Value>(64, g));
        if (g % 64 == 0)
            std::this_thread::yield();
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_GE(reads.load(), 2000u);
    EXPECT_EQ(cell.reclaim(), 0u);  // the reader has left: nothing stays retired
}

}  // namespace
