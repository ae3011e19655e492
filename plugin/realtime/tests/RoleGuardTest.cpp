// Built with role guards on, whatever the tree (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "realtime/RoleGuard.h"
#include "realtime/SeqlockCell.h"
#include "realtime/SpscByteRing.h"
#include "realtime/SpscRing.h"

using ravelto::realtime::RoleGuard;
using ravelto::realtime::SpscByteRing;

static_assert(RoleGuard::kEnabled, "this test is built with role guards on");

namespace {

std::vector<std::string> gFailures;
void recordFailure(const char* side) { gFailures.emplace_back(side); }

// Counts failures instead of aborting, for the length of a test.
class RoleGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        gFailures.clear();
        ravelto::realtime::setRoleFailureHandler(&recordFailure);
    }
    void TearDown() override { ravelto::realtime::setRoleFailureHandler(nullptr); }
};

// Runs `inside` on a thread of its own, returns once it is under way, and
// lets it finish when the returned thread is joined after `release` is set.
template <class Inside>
std::thread holdOnAnotherThread(std::atomic<bool>& entered, std::atomic<bool>& release, Inside inside) {
    std::thread t([&entered, &release, inside]() mutable {
        inside([&] {
            entered = true;
            while (!release.load())
                std::this_thread::yield();
        });
    });
    while (!entered.load())
        std::this_thread::yield();
    return t;
}

}  // namespace

// A second producer while the first holds a reservation of the byte ring is
// caught; the first one's write is unharmed.
TEST_F(RoleGuardTest, ASecondProducerInsideTheByteRingAtOnceIsCaught) {
    SpscByteRing ring(256);
    std::atomic<bool> entered{false}, release{false};
    std::thread first = holdOnAnotherThread(entered, release, [&ring](auto wait) {
        std::uint64_t at = 0;
        EXPECT_TRUE(ring.reserve(8, at));
        const std::uint64_t value = 42;
        ring.put(at, &value, sizeof value);
        wait();
        ring.commit(at + sizeof value);
    });
    std::uint64_t at = 0;
    (void)ring.reserve(8, at);  // a second producer; it must not commit
    release = true;
    first.join();
    EXPECT_EQ(gFailures, std::vector<std::string>{"SpscByteRing producer"});
    EXPECT_EQ(ring.span().write, 8u);
}

// The guard itself: a side held by one thread refuses another, lets the
// holder in again (one call made of others), and is free once left.
TEST_F(RoleGuardTest, ASideHeldByOneThreadRefusesAnother) {
    RoleGuard guard;
    std::atomic<bool> entered{false}, release{false};
    std::thread holder = holdOnAnotherThread(entered, release, [&guard](auto wait) {
        const RoleGuard::Scope outer(guard, "test");
        const RoleGuard::Scope nested(guard, "test");
        wait();
    });
    { const RoleGuard::Scope second(guard, "test"); }
    EXPECT_EQ(gFailures, std::vector<std::string>{"test"});
    release = true;
    holder.join();
    { const RoleGuard::Scope after(guard, "test"); }
    EXPECT_EQ(gFailures.size(), 1u) << "free once the holder left, nested entry and all";
}

// Each side handed from thread to thread between calls, as a host moves its
// audio callback between workers, is legal: nothing is reported, with both
// sides busy at once on different threads.
TEST_F(RoleGuardTest, SidesMovingBetweenThreadsAreNotReported) {
    ravelto::realtime::SpscRing<int> items(64);
    ravelto::realtime::SeqlockCell<std::uint64_t> cell;
    SpscByteRing bytes(256);
    for (int block = 0; block < 50; ++block) {
        std::thread producer([&] {
            const int value = block;
            items.write(&value, 1);
            cell.publish(std::uint64_t(block));
            std::uint64_t at = 0;
            if (bytes.reserve(sizeof value, at)) {
                bytes.put(at, &value, sizeof value);
                bytes.commit(at + sizeof value);
            }
        });
        std::thread consumer([&] {
            int out = 0;
            items.read(&out, 1);
            const auto span = bytes.span();
            bytes.release(span.write);
        });
        producer.join();
        consumer.join();
    }
    EXPECT_EQ(gFailures, std::vector<std::string>{});
}

namespace {

void secondProducerOfAByteRing() {
    SpscByteRing bytes(64);
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::thread first = holdOnAnotherThread(entered, release, [&bytes](auto wait) {
        std::uint64_t at = 0;
        if (bytes.reserve(1, at))
            wait();
    });
    std::uint64_t at = 0;
    (void)bytes.reserve(1, at);
    release = true;
    first.join();
}

}  // namespace

// Without a handler, a second producer stops the program, saying which side.
TEST(RoleGuardDeathTest, TheDefaultIsToStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(secondProducerOfAByteRing(), "two threads at once in the SpscByteRing producer side");
}
