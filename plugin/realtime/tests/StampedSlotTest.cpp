#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "realtime/StampedSlot.h"

using ravelto::realtime::StampedSlot;

namespace {

// Sixteen words, each holding the record's sequence number in its own way:
// a copy mixed from two records cannot pass whole(). Long enough for a copy
// to overlap the next write now and then.
struct Record {
    std::uint64_t words[16] = {};
};
Record recordOf(std::uint64_t s) {
    Record r;
    for (std::uint64_t i = 0; i < 16; ++i)
        r.words[i] = s * (i + 1) ^ (i << 56);
    return r;
}
bool whole(const Record& r, std::uint64_t s) {
    for (std::uint64_t i = 0; i < 16; ++i) {
        if (r.words[i] != (s * (i + 1) ^ (i << 56)))
            return false;
    }
    return true;
}

using Slot = StampedSlot<Record>;
using Read = Slot::Read;

}  // namespace

// What a reader of one sequence number gets in each state of the slot, and
// which claims are refused.
TEST(StampedSlot, ReadsAndClaimsFollowTheStamp) {
    Slot slot;
    Record out = recordOf(99);
    EXPECT_EQ(slot.tryRead(0, out), Read::Pending) << "never written";
    EXPECT_TRUE(whole(out, 99)) << "left untouched";

    ASSERT_TRUE(slot.claim(3));
    EXPECT_EQ(slot.tryRead(3, out), Read::Pending) << "in flight";
    EXPECT_EQ(slot.tryRead(1, out), Read::Lost) << "an older record's slot is taken";
    EXPECT_FALSE(slot.claim(5)) << "a second writer while one is under way";
    slot.commit(3, recordOf(3));

    struct Case {
        std::uint64_t sequence;
        Read expected;
    };
    for (const Case c : {Case{3, Read::Copied}, Case{1, Read::Lost}, Case{4, Read::Pending}, Case{7, Read::Pending}}) {
        SCOPED_TRACE(c.sequence);
        out = Record{};
        EXPECT_EQ(slot.tryRead(c.sequence, out), c.expected);
        if (c.expected == Read::Copied) {
            EXPECT_TRUE(whole(out, c.sequence));
        }
    }
    EXPECT_FALSE(slot.claim(3)) << "the same record twice";
    EXPECT_FALSE(slot.claim(2)) << "an older record";
    ASSERT_TRUE(slot.claim(7)) << "a later record, gaps allowed";
    slot.commit(7, recordOf(7));
    EXPECT_EQ(slot.tryRead(3, out), Read::Lost);
    EXPECT_EQ(slot.tryRead(7, out), Read::Copied);
    EXPECT_TRUE(whole(out, 7));
}

// A writer fills one slot with ever later records while a reader asks for
// the newest ones. The reader gets a whole record of the sequence number it
// asked for, or none: never a mix. Both keep going until each has done its
// share, however the threads are scheduled; how often a copy overlaps a
// write is up to the scheduler. ThreadSanitizer checks the barriers.
TEST(StampedSlot, ARacingReaderGetsAWholeRecordOrNone) {
    Slot slot;
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load(std::memory_order_relaxed)) {
            const std::uint64_t s = next.fetch_add(1, std::memory_order_relaxed);
            if (slot.claim(s))
                slot.commit(s, recordOf(s));
            // A short pause, so that the slot mostly holds a committed
            // record and the next write starts at any point of a copy.
            for (int i = 0; i < 64 && !done.load(std::memory_order_relaxed); ++i) {
            }
        }
    });
    const Record untouched = recordOf(~std::uint64_t(0));
    std::uint64_t mixed = 0, changed = 0, copied = 0;
    while (copied < 100'000 || next.load(std::memory_order_relaxed) < 200'000) {
        // The newest records: the one in the slot is often among them.
        const std::uint64_t s = next.load(std::memory_order_relaxed);
        for (const std::uint64_t wanted : {s < 2 ? 0 : s - 2, s == 0 ? 0 : s - 1, s}) {
            Record out = untouched;
            if (slot.tryRead(wanted, out) == Read::Copied) {
                ++copied;
                mixed += !whole(out, wanted);
            } else {
                changed += !whole(out, ~std::uint64_t(0));
            }
        }
    }
    done = true;
    writer.join();
    EXPECT_EQ(mixed, 0u) << "copies mixed from two records";
    EXPECT_EQ(changed, 0u) << "refused reads that changed the copy";

    // The last record written is there, whole.
    const std::uint64_t lastSequence = next.load() - 1;
    Record last;
    ASSERT_EQ(slot.tryRead(lastSequence, last), Read::Copied);
    EXPECT_TRUE(whole(last, lastSequence));
}
