/*
 * Checks the store of sent stem frames that can be replayed, and the reports that say how a replay
 * went. Frames built here are stored with the place and value of their sequence word, and read
 * back oldest first as copies marked as replayed. The tests push the store against its separate
 * limits, which are bytes, number of entries and distance in sequence numbers, and then change its
 * size. The report tests publish a report, take it through a reader, and compare the log line made
 * for each outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/FrameBuilders.h"
#include "bridge/ReplayReport.h"
#include "bridge/StemReplayHistory.h"
#include "bridge/WireFormat.h"

using ravelto::bridge::StemReplayHistory;
namespace wire = ravelto::wire;

namespace {

// Every sample holds the sequence number, so two frames differ in their audio as well as in the
// word, and a mixed-up copy is noticed. With the two-letter id a frame takes 31 + 8 × frames
// bytes, and its replay bit is clear.
std::vector<std::uint8_t> stemFrame(std::uint32_t sequence, std::uint32_t frames = 1) {
    std::vector<float> samples(2 * frames, float(sequence));
    std::vector<std::uint8_t> out;
    wire::appendAusFrame(out, {"st", 48000, frames, 2, -1, wire::makeSequenceWord(sequence, false, false)},
                         samples.data());
    return out;
}

// The history is told where the sequence word lies, so the offset is read from the frame first. A
// frame without a readable word is not stored.
bool store(ravelto::bridge::StemReplayHistory& history, const std::vector<std::uint8_t>& frame) {
    wire::StemSequence sequence;
    if (!wire::readStemSequence(frame.data(), frame.size(), sequence))
        return false;
    return history.store(frame.data(), frame.size(), sequence.wordOffset, sequence.word);
}

// Sequence numbers held, oldest first; every copy must carry the replay bit.
std::vector<std::uint32_t> held(ravelto::bridge::StemReplayHistory& history) {
    std::vector<std::uint32_t> out;
    history.forEach([&](const std::uint8_t* frame, std::size_t length) {
        wire::StemSequence sequence;
        EXPECT_TRUE(wire::readStemSequence(frame, length, sequence));
        EXPECT_NE(sequence.word & wire::kSeqReplayed, 0u);
        out.push_back(wire::sequenceNumberOf(sequence.word));
        return true;
    });
    return out;
}

}  // namespace

TEST(ReplayHistory, SizedForTwoSecondsAtTheLaneRate) {
    EXPECT_EQ(ravelto::bridge::StemReplayHistory().capacityBytes(), 851'968u);
}

TEST(ReplayHistory, KeepsAtMostTwelveThousandEntries) {
    // Room for bytes must not be the limit here: 12,005 entries of 39 + 4 bytes come to 516,215,
    // far below 8 MiB. Only the entry limit can drop the first five.
    ravelto::bridge::StemReplayHistory history(8 << 20);
    for (std::uint32_t i = 0; i < 12'005; ++i)
        ASSERT_TRUE(store(history, stemFrame(i)));
    EXPECT_EQ(history.entryCount(), 12'000);
    const auto seqs = held(history);
    EXPECT_EQ(seqs.front(), 5u);
    EXPECT_EQ(seqs.back(), 12'004u);
    EXPECT_EQ(history.evicted, 5u);
}

TEST(ReplayHistory, DropsEntriesTwelveThousandSequencesBehind) {
    ravelto::bridge::StemReplayHistory history(1 << 20);
    // Across the 28-bit wrap: 2^28 - 2 is 12,000 behind 11,998.
    const std::uint32_t start = wire::kSeqModulus - 2;
    ASSERT_TRUE(store(history, stemFrame(start)));
    ASSERT_TRUE(store(history, stemFrame(start + 1)));
    // 11,997 is 11,999 ahead of start, so start is still kept. The next number, 11,998, makes the
    // distance 12,000 and drops it, while start + 1 is then 11,999 behind and stays. A plain
    // comparison without the wrap would get this wrong.
    ASSERT_TRUE(store(history, stemFrame(11'997)));
    EXPECT_EQ(held(history), (std::vector<std::uint32_t>{start, start + 1, 11'997}));
    ASSERT_TRUE(store(history, stemFrame(11'998)));
    EXPECT_EQ(held(history), (std::vector<std::uint32_t>{start + 1, 11'997, 11'998}));
}

TEST(ReplayHistory, EvictsForRoomAndWrapsTheBufferEnd) {
    const auto frame = stemFrame(0, 8);  // 29 + 2 + 64 = 95 bytes, 99 with its length
    // Four entries of 99 bytes take 396 of the 400, so from the fifth on each store has to evict
    // one. Ten entries are 990 bytes, which takes the writing past the end of the buffer more than
    // once.
    ravelto::bridge::StemReplayHistory history(400);
    for (std::uint32_t i = 0; i < 10; ++i)
        ASSERT_TRUE(store(history, stemFrame(i, 8)));
    EXPECT_EQ(held(history), (std::vector<std::uint32_t>{6, 7, 8, 9}));
    // Each copy equals the frame except for the replay bit.
    history.forEach([&](const std::uint8_t* data, std::size_t length) {
        EXPECT_EQ(length, frame.size());
        std::vector<std::uint8_t> copy(data, data + length);
        // The sequence word starts at 25 + 2 = 27 with its low byte first, and the replay bit lies
        // in that byte. Once it is cleared, the copy must match a freshly built frame byte for
        // byte.
        copy[27] &= std::uint8_t(~wire::kSeqReplayed);
        EXPECT_EQ(copy, stemFrame(wire::sequenceNumberOf(wire::loadU32(data + 27)), 8));
        return true;
    });
    // With its 4-byte length the entry would need 401 bytes. The vector holds only 95, so the size
    // has to be refused before anything is copied.
    EXPECT_FALSE(history.store(frame.data(), 397, 27, 0));  // can never fit
    EXPECT_EQ(history.tooLarge, 1u);
}

TEST(ReplayHistory, ResizeCarriesTheNewestEntriesThatFit) {
    ravelto::bridge::StemReplayHistory history(1 << 16);
    for (std::uint32_t i = 0; i < 10; ++i)
        ASSERT_TRUE(store(history, stemFrame(i, 8)));
    history.resize(300);
    EXPECT_EQ(history.capacityBytes(), 300u);
    // 300 bytes hold three entries of 99, and the oldest ones go first. Growing again afterwards
    // brings none of them back.
    EXPECT_EQ(held(history), (std::vector<std::uint32_t>{7, 8, 9}));
    history.resize(1 << 16);
    EXPECT_EQ(held(history), (std::vector<std::uint32_t>{7, 8, 9}));
}

namespace {

TEST(ReplayReportReader, EveryPublicationIsTakenExactlyOnce) {
    ravelto::bridge::PublishedReplayReport published;
    ravelto::bridge::ReplayReportReader reader;
    ravelto::bridge::ReplayReport out;
    EXPECT_FALSE(reader.takeNew(published, out));  // nothing published yet
    for (std::uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ravelto::bridge::ReplayReport report;
        report.generation = n;
        report.packets = std::int32_t(10 * n);
        report.tooOld = n == 2;
        report.ageMs = 301'000;
        published.publish(report);
        // Each report is taken before the next is published. The second call must then return
        // false, though the published report is still there.
        ASSERT_TRUE(reader.takeNew(published, out));
        EXPECT_EQ(out.generation, n);
        EXPECT_FALSE(reader.takeNew(published, out));
    }
}

TEST(ReplayReportReader, LinesSayWhatTheReplayDid) {
    ravelto::bridge::ReplayReport sent;
    sent.generation = 4;
    sent.packets = 96;
    sent.bytes = 393'216;
    sent.oldestSequence = 1000;
    sent.newestSequence = 1095;
    EXPECT_EQ(ravelto::bridge::replayReportLine(sent),
              "REPLAY-SENT gen=4 packets=96 bytes=393216 oldestSeq=1000 newestSeq=1095");
    // The same report is changed and used again, so the counts and the newest number carry over
    // into the failed line.
    sent.failed = true;
    sent.oldestSequence = -1;
    EXPECT_EQ(ravelto::bridge::replayReportLine(sent),
              "REPLAY-SENT gen=4 packets=96 bytes=393216 oldestSeq=-1 newestSeq=1095 FAILED (socket died; history "
              "kept for the next re-dial)");
    ravelto::bridge::ReplayReport old;
    old.generation = 5;
    old.tooOld = true;
    // The age is kept in milliseconds and printed in whole seconds: 412,400 becomes 412.
    old.ageMs = 412'400;
    EXPECT_EQ(ravelto::bridge::replayReportLine(old),
              "REPLAY-SKIPPED gen=5: history 412 s old (> 300 s; the companion has forgotten this stem) — cleared, "
              "not replayed");
    ravelto::bridge::ReplayReport declined;
    declined.generation = 6;
    declined.declined = true;
    EXPECT_EQ(ravelto::bridge::replayReportLine(declined),
              "REPLAY-SKIPPED gen=6: the companion did not promise stemSeq on this connection — history not replayed");
    ravelto::bridge::ReplayReport unanswered;
    unanswered.generation = 7;
    unanswered.unanswered = true;
    EXPECT_EQ(ravelto::bridge::replayReportLine(unanswered),
              "REPLAY-SKIPPED gen=7: no answer to the hello in time — history not replayed");
}

}  // namespace
