/*
 * Checks the ring from its arithmetic up to its shared memory. Occupancy, free space and wrapping
 * copies are tested on plain numbers and an in-memory segment. The segment tests open real shared
 * memory under names of their own and look at it again through separate descriptors, to see the
 * size, mode and contents another process would find.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ring/RingLayout.h"
#include "ring/RingSegment.h"
#include "ring/tests/ChildProcess.h"
#include "ring/tests/RingTestSupport.h"

namespace ravelto::ring {
namespace {

using testing::MemorySegment;
using testing::ScopedSegmentName;

struct HeadsCase {
    std::uint32_t writeHead;
    std::uint32_t readHead;
    std::uint32_t occupancy;
    std::uint32_t free;
};

TEST(RingArithmetic, OccupancyAndFreeSpaceAlwaysLeaveOneSlot) {
    // The distance from read head to write head is taken around the ring: heads 40 and 100 give 40
    // - 100 + 48000 = 47940 frames held and 47999 - 47940 = 59 free. Equal heads mean empty, which
    // is why a full ring must keep one slot unused.
    const HeadsCase cases[] = {
        {0, 0, 0, 47999},          // empty
        {12345, 12345, 0, 47999},  // empty anywhere
        {9, 10, 47999, 0},         // full: the producer is one slot behind the consumer
        {47999, 0, 47999, 0},      // full across the wrap
        {100, 40, 60, 47939},     {40, 100, 47940, 59}, {0, 47999, 1, 47998},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "writeHead=" << c.writeHead << " readHead=" << c.readHead);
        EXPECT_EQ(occupancy(c.writeHead, c.readHead), c.occupancy);
        EXPECT_EQ(freeSpace(c.writeHead, c.readHead), c.free);
        EXPECT_EQ(occupancy(c.writeHead, c.readHead) + freeSpace(c.writeHead, c.readHead), kRingFrames - 1);
    }
}

TEST(RingView, CopiesWrapAtTheEndOfTheRing) {
    MemorySegment memory;
    RingView ring = memory.view();
    const auto frames = testing::patternFrames(10, 7);
    // Returns the slot after the last frame, 47995 + 10 - 48000 = 5. Copying does not publish the
    // frames: the write head stays where it was until a caller stores it.
    EXPECT_EQ(ring.copyIn(47995, frames.data(), 10), 5u);
    // The first five frames sit at the end, the rest at the start.
    EXPECT_EQ(std::memcmp(ring.slot(47995), frames.data(), 5 * kFrameBytes), 0);
    EXPECT_EQ(std::memcmp(ring.slot(0), frames.data() + 5 * kFrameBytes, 5 * kFrameBytes), 0);
    // The header is untouched.
    EXPECT_EQ(ring.loadWriteHead(), 0u);
    EXPECT_EQ(ring.loadVersion(), 0u);

    std::vector<std::uint8_t> back(10 * kFrameBytes);
    EXPECT_EQ(ring.copyOut(47995, back.data(), 10), 5u);
    EXPECT_EQ(back, frames);
}

// Opens without O_CREAT, so asking for the size cannot create the segment. If opening fails, the
// zeroed st gives 0.
off_t segmentSize(const char* name) {
    const int fd = shm_open(name, O_RDONLY, 0);
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    return st.st_size;
}

TEST(RingSegment, CreatesSizesAndSharesANewSegment) {
    ScopedSegmentName name("layout");
    {
        // The inner scope ends this mapping, so the value read at the end of the test must come
        // from the segment itself.
        MappedSegment segment = MappedSegment::open(name.c_str());
        ASSERT_TRUE(segment.mapped());
        RingView(segment.base()).storeWriteHead(4242);
    }
    EXPECT_EQ(segmentSize(name.c_str()), static_cast<off_t>(kSegmentBytes));
    // The driver runs as another user: the full mode survives the umask.
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // The contents outlive the mapping: segments are never unlinked by us.
    MappedSegment again = MappedSegment::open(name.c_str());
    ASSERT_TRUE(again.mapped());
    EXPECT_EQ(RingView(again.base()).loadWriteHead(), 4242u);
}

TEST(RingSegment, LeavesALargerSegmentItsSize) {
    ScopedSegmentName name("large");
    const off_t larger = static_cast<off_t>(kSegmentBytes) + 4096;
    // The test creates the segment itself, one 4096-byte step larger than needed, so that opening
    // it meets an existing size. Cutting it down would take memory from a process that has mapped
    // the larger size.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, larger), 0);
    close(fd);
    MappedSegment segment = MappedSegment::open(name.c_str());
    ASSERT_TRUE(segment.mapped());
    EXPECT_EQ(segmentSize(name.c_str()), larger);
}

TEST(RingSegment, ReportsTheFailedStep) {
    MappedSegment segment = MappedSegment::open("/no/such/dir");
    EXPECT_FALSE(segment.mapped());
    // The failed step and the error number are kept in the object, so a caller can report them
    // after open has returned.
    EXPECT_EQ(segment.failedStep(), SegmentStep::ShmOpen);
    EXPECT_STREQ(segmentStepName(segment.failedStep()), "shm_open");
    EXPECT_NE(segment.error(), 0);
}

}  // namespace
}  // namespace ravelto::ring
