#include "ring/BlockQueue.h"

#include <gtest/gtest.h>

#include <thread>

#include "ring/DrainRecord.h"

namespace ravelto::ring {
namespace {

std::vector<std::uint8_t> audioRecord(std::uint32_t frames, std::uint8_t fill) {
    std::vector<std::uint8_t> record(audioRecordBytes(frames), fill);
    putLittleEndianU32(record.data(), frames);
    return record;
}

TEST(RingBlockQueue, TotalsCountAudioFramesAndAllBytesAndKeepHighMarks) {
    BlockQueue queue;
    queue.push(audioRecord(512, 1));
    queue.push(makeGapMarker(1000));  // markers add bytes, never frames
    queue.push(audioRecord(3, 2));
    EXPECT_EQ(queue.totals().queuedFrames, 515u);
    EXPECT_EQ(queue.totals().queuedBytes, audioRecordBytes(512) + 4 + audioRecordBytes(3));

    ASSERT_TRUE(queue.waitPop());
    ASSERT_TRUE(queue.waitPop());
    EXPECT_EQ(queue.totals().queuedFrames, 3u);
    EXPECT_EQ(queue.totals().queuedBytes, audioRecordBytes(3));
    EXPECT_EQ(queue.highMarks().queuedFramesHigh, 515u);
    EXPECT_EQ(queue.highMarks().queuedBytesHigh, audioRecordBytes(512) + 4 + audioRecordBytes(3));
}

TEST(RingBlockQueue, CloseDeliversTheLastRecordThenEnds) {
    BlockQueue queue;
    queue.push(audioRecord(1, 9));
    queue.close(makeGapMarker(77));
    auto first = queue.waitPop();
    auto last = queue.waitPop();
    ASSERT_TRUE(first && last);
    EXPECT_EQ(getLittleEndianU32(first->data()), 1u);
    EXPECT_EQ(getLittleEndianU32(last->data()), gapMarkerHeader(77));
    EXPECT_FALSE(queue.waitPop());
    EXPECT_EQ(queue.totals().queuedBytes, 0u);
}

// The reader and writer threads of ring-drain, in miniature: every record
// arrives once, in order, and a writer waiting on an empty queue wakes up
// for both new records and the close.
TEST(RingBlockQueue, HandsRecordsAcrossThreadsInOrder) {
    BlockQueue queue;
    constexpr std::uint32_t kRecords = 2000;
    std::vector<std::uint32_t> seen;
    std::thread writer([&] {
        while (auto record = queue.waitPop())
            seen.push_back(getLittleEndianU32(record->data()));
    });
    for (std::uint32_t i = 1; i <= kRecords; ++i) {
        if (i % 100 == 0) {
            queue.push(makeGapMarker(i));
        } else {
            queue.push(audioRecord(i % 7 + 1, static_cast<std::uint8_t>(i)));
        }
        (void)queue.totals();  // the reader's overrun check runs concurrently with the writer
    }
    queue.close();
    writer.join();
    ASSERT_EQ(seen.size(), kRecords);
    for (std::uint32_t i = 1; i <= kRecords; ++i) {
        EXPECT_EQ(seen[i - 1], i % 100 == 0 ? gapMarkerHeader(i) : i % 7 + 1) << "record " << i;
    }
    EXPECT_EQ(queue.totals().queuedFrames, 0u);
    EXPECT_EQ(queue.totals().queuedBytes, 0u);
}

}  // namespace
}  // namespace ravelto::ring
