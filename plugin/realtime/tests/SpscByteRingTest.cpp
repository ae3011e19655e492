#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "realtime/SpscByteRing.h"

using ravelto::realtime::SpscByteRing;

namespace {

// One whole write: reserve, put, commit. False when it did not fit.
bool writeBytes(SpscByteRing& ring, const std::vector<std::uint8_t>& bytes) {
    std::uint64_t at = 0;
    if (!ring.reserve(bytes.size(), at))
        return false;
    ring.put(at, bytes.data(), bytes.size());
    ring.commit(at + bytes.size());
    return true;
}

std::vector<std::uint8_t> run(std::uint8_t first, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = std::uint8_t(first + i);
    return bytes;
}

// The bytes at `at`, gathered from the in-place pieces.
std::vector<std::uint8_t> gathered(const SpscByteRing& ring, std::uint64_t at, std::size_t length) {
    const auto p = ring.pieces(at, length);
    std::vector<std::uint8_t> out(p.first, p.first + p.firstLength);
    out.insert(out.end(), p.second, p.second + p.secondLength);
    return out;
}

}  // namespace

// Every byte of the capacity can be in use (the capacity need not be a power
// of two); one more is refused, and nothing is visible before commit.
TEST(SpscByteRing, FillsToTheLastByteAndRefusesMore) {
    SpscByteRing ring(100);
    std::uint64_t at = 0;
    ASSERT_TRUE(ring.reserve(60, at));
    EXPECT_EQ(at, 0u);
    const auto first = run(1, 60);
    ring.put(at, first.data(), first.size());
    EXPECT_TRUE(ring.span().empty()) << "nothing visible before commit";
    ring.commit(60);
    EXPECT_FALSE(ring.reserve(41, at));
    ASSERT_TRUE(writeBytes(ring, run(100, 40)));
    EXPECT_FALSE(ring.reserve(1, at));

    const auto span = ring.span();
    EXPECT_EQ(span.read, 0u);
    EXPECT_EQ(span.write, 100u);
    std::vector<std::uint8_t> out(100);
    ring.get(0, out.data(), 100);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 60), first);
    ring.release(60);  // a partial read frees only what was used
    EXPECT_TRUE(ring.reserve(60, at));
    EXPECT_FALSE(ring.reserve(61, at));
    EXPECT_EQ(at, 100u);
}

// Writes and reads that cross the end of the storage come back intact, and
// the in-place pieces split exactly at the end.
TEST(SpscByteRing, WrapsAroundTheEndIntact) {
    struct Case {
        std::uint64_t capacity;
        std::size_t write, read;  // bytes per write, bytes per partial read
    };
    for (const Case c : {Case{64, 7, 3}, Case{64, 13, 13}, Case{100, 33, 5}, Case{17, 16, 2}}) {
        SCOPED_TRACE(c.capacity * 1000 + c.write * 10 + c.read);
        SpscByteRing ring(c.capacity);
        std::uint8_t next = 0, expected = 0;
        std::size_t wraps = 0;
        for (int round = 0; round < 40; ++round) {
            // Keep one byte queued so that the ring never empties and never
            // starts a new lap: the positions walk all round the storage.
            while (true) {
                const auto bytes = run(next, c.write);
                if (!writeBytes(ring, bytes))
                    break;
                next = std::uint8_t(next + c.write);
            }
            auto span = ring.span();
            while (span.write - span.read > 1) {
                const std::size_t n = std::min<std::size_t>(c.read, span.write - span.read - 1);
                const auto p = ring.pieces(span.read, n);
                if (p.secondLength != 0) {
                    ++wraps;
                    EXPECT_EQ(p.first + p.firstLength, ring.storage() + c.capacity);
                    EXPECT_EQ(p.second, ring.storage());
                }
                std::vector<std::uint8_t> copied(n);
                ring.get(span.read, copied.data(), n);
                ASSERT_EQ(copied, gathered(ring, span.read, n));
                for (std::uint8_t b : copied)
                    ASSERT_EQ(b, expected++);
                ring.release(span.read + n);
                span = ring.span();
            }
        }
        EXPECT_GT(wraps, 0u) << "some reads crossed the end";
    }
}

// A ring found empty starts again at its first byte (the next lap), so a
// ring drained as it fills keeps to its first pages.
TEST(SpscByteRing, AnEmptiedRingStartsTheNextLapAtItsFirstByte) {
    SpscByteRing ring(1000);
    for (int i = 0; i < 50; ++i) {
        std::uint64_t at = 0;
        ASSERT_TRUE(ring.reserve(30, at));
        EXPECT_EQ(at % 1000, 0u) << "write " << i;
        ring.commit(at + 30);
        const auto span = ring.span();
        EXPECT_EQ(span.write - span.read, 30u);
        ring.release(span.write);
    }
    EXPECT_GE(ring.writePosition(), 49'000u);
}

// A write larger than the whole ring is refused without touching the
// positions, even by the empty ring's move to the next lap: what follows is
// queued and read as usual.
TEST(SpscByteRing, AWriteLargerThanTheRingLeavesItAsItWas) {
    SpscByteRing ring(64);
    ASSERT_TRUE(writeBytes(ring, run(0, 10)));
    ring.release(ring.span().write);  // empty, in the middle of the lap
    std::uint64_t at = 0;
    EXPECT_FALSE(ring.reserve(65, at));
    const auto bytes = run(50, 60);
    ASSERT_TRUE(writeBytes(ring, bytes));
    const auto span = ring.span();
    ASSERT_EQ(span.write - span.read, 60u);
    EXPECT_EQ(gathered(ring, span.read, 60), bytes);
    EXPECT_FALSE(ring.reserve(5, at)) << "only 4 bytes are free";
}

TEST(SpscByteRing, StorageIsReplacedOnlyWhenEmpty) {
    SpscByteRing ring(64);
    ASSERT_TRUE(writeBytes(ring, run(0, 10)));
    auto fresh = std::make_unique<std::uint8_t[]>(128);
    const std::uint8_t* freshBytes = fresh.get();
    EXPECT_FALSE(ring.replaceIfEmpty(fresh, 128));
    EXPECT_EQ(fresh.get(), freshBytes);
    EXPECT_EQ(ring.capacity(), 64u);

    ring.release(ring.span().write);
    const std::uint8_t* oldBytes = ring.storage();
    EXPECT_TRUE(ring.replaceIfEmpty(fresh, 128));
    EXPECT_EQ(fresh.get(), oldBytes) << "the old storage comes back to be freed";
    EXPECT_EQ(ring.storage(), freshBytes);
    EXPECT_EQ(ring.capacity(), 128u);
    EXPECT_EQ(ring.writePosition(), 0u);
    std::uint64_t at = 1;
    EXPECT_TRUE(ring.reserve(128, at));
    EXPECT_EQ(at, 0u);
}

// A producer and a consumer on their own threads, the consumer reading in
// pieces of other sizes than the writes, and emptying the ring often enough
// for the producer's lap move to race the consumer's span. Every byte comes
// out once, in order; ThreadSanitizer checks the barriers.
TEST(SpscByteRing, ProducerAndConsumerThreadsPassEveryByteInOrder) {
    SpscByteRing ring(1021);
    constexpr std::uint64_t kTotal = 2'000'000;
    std::thread producer([&] {
        std::uint64_t sent = 0;
        std::uint8_t buffer[97];
        while (sent < kTotal) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(1 + sent % 97, kTotal - sent));
            std::uint64_t at = 0;
            if (!ring.reserve(n, at)) {
                std::this_thread::yield();
                continue;
            }
            for (std::size_t i = 0; i < n; ++i)
                buffer[i] = std::uint8_t((sent + i) * 7);
            ring.put(at, buffer, n);
            ring.commit(at + n);
            sent += n;
        }
    });
    std::uint64_t received = 0;
    std::uint8_t buffer[61];
    while (received < kTotal) {
        const auto span = ring.span();
        ASSERT_LE(span.write - span.read, 1021u);
        if (span.empty()) {
            std::this_thread::yield();
            continue;
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(sizeof buffer, span.write - span.read));
        ring.get(span.read, buffer, n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(buffer[i], std::uint8_t((received + i) * 7)) << "byte " << received + i;
        ring.release(span.read + n);
        received += n;
    }
    producer.join();
    EXPECT_TRUE(ring.span().empty());
}
