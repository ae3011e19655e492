#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "realtime/BusyFlag.h"

using ravelto::realtime::BusyFlag;

TEST(BusyFlag, ASecondClaimIsRefusedUntilRelease) {
    BusyFlag flag;
    EXPECT_FALSE(flag.isClaimed());
    ASSERT_TRUE(flag.tryClaim());
    EXPECT_TRUE(flag.isClaimed());
    EXPECT_FALSE(flag.tryClaim());
    {
        BusyFlag::Claim claim(flag);
        EXPECT_FALSE(claim);  // a refused scope does not release the holder's flag
    }
    EXPECT_TRUE(flag.isClaimed());
    flag.release();
    {
        BusyFlag::Claim claim(flag);
        EXPECT_TRUE(claim);
        EXPECT_FALSE(flag.tryClaim());
    }
    EXPECT_FALSE(flag.isClaimed());
}

// Two threads entering the same section through the flag: a plain counter
// inside it is never touched by both at once (ThreadSanitizer would say), and
// every entry was either a claim or a refusal.
TEST(BusyFlagThreaded, ClaimsExcludeEachOther) {
    constexpr int kTries = 200000;
    BusyFlag flag;
    std::uint64_t inside = 0;  // deliberately not atomic
    std::atomic<std::uint64_t> claims{0}, refusals{0};
    auto worker = [&] {
        for (int i = 0; i < kTries; ++i) {
            BusyFlag::Claim claim(flag);
            if (!claim) {
                refusals.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            ++inside;
            claims.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(inside, claims.load());
    EXPECT_EQ(claims.load() + refusals.load(), 2u * kTries);
    EXPECT_FALSE(flag.isClaimed());
}
