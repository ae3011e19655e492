#include <gtest/gtest.h>

#include <utility>

#include "bridge/WireFormat.h"
#include "companion-sim/StemStats.h"

using ravelto::companion_sim::StemBook;
using ravelto::companion_sim::StemFrameInfo;
namespace wire = ravelto::wire;

namespace {
StemFrameInfo frame(std::uint32_t sequence, std::int64_t position = -1, std::uint32_t frames = 128) {
    StemFrameInfo f{"s"};  // constructed, not assigned: GCC 12 warns wrongly (-Wrestrict) on the assignment
    f.frames = frames;
    f.channels = 2;
    f.sampleRate = 48000;
    f.hostPosition = position;
    f.sequenceWord = wire::makeSequenceWord(sequence, position >= 0, false);
    return f;
}
}  // namespace

TEST(StemBook, GapsCloseWhenLateFramesArrive) {
    StemBook book(true);
    for (std::uint32_t s : {1u, 2u, 5u})
        book.record(frame(s));
    EXPECT_EQ(book.stems().at("s").gaps, 2u);
    book.record(frame(3));
    EXPECT_EQ(book.stems().at("s").gaps, 1u);
    EXPECT_EQ(book.stems().at("s").late, 1u);
    EXPECT_FALSE(book.record(frame(3)));  // now a duplicate
    EXPECT_EQ(book.stems().at("s").lastSequence, 5);
}

TEST(StemBook, SequenceNumbersWrapAtTwentyEightBits) {
    StemBook book(true);
    book.record(frame(wire::kSeqModulus - 1));
    book.record(frame(0));
    book.record(frame(1));
    const auto& s = book.stems().at("s");
    EXPECT_EQ(s.gaps, 0u);
    EXPECT_EQ(s.frames, 3u);
    EXPECT_EQ(s.lastSequence, 1);
}

TEST(StemBook, PositionJumpsOnlyBetweenPositionedFrames) {
    StemBook book(false);
    book.record(frame(1, 0));
    book.record(frame(2, 128));
    book.record(frame(3));  // no position: nothing to compare
    book.record(frame(4, 9999));
    book.record(frame(5, 10127));  // continues 9999 + 128
    book.record(frame(6, 0));      // loop back: a jump
    EXPECT_EQ(book.stems().at("s").positionJumps, 1u);
    // The stretch the positions reach: from the first frame's start to the
    // furthest end, however the frames came.
    EXPECT_EQ(book.stems().at("s").firstPosition, 0);
    EXPECT_EQ(book.stems().at("s").endPosition, 10'127 + 128);
}

// A stem that lost a frame covers less of its stretch than it spans.
TEST(StemBook, SamplesShortOfTheSpannedStretchShowAHole) {
    StemBook book(true);
    const std::pair<std::uint32_t, std::int64_t> arrived[] = {{1, 1000}, {2, 1128}, {4, 1384}};  // 1256 never came
    for (const auto& [sequence, position] : arrived)
        book.record(frame(sequence, position));
    const auto& s = book.stems().at("s");
    EXPECT_EQ(s.endPosition - s.firstPosition, 512);
    EXPECT_EQ(s.samples, 384u);
    EXPECT_EQ(s.positionJumps, 1u);
}

// A host that changes its rate restarts its timeline: the stream is cut into
// one stretch per format, and only a jump inside a stretch is a hole.
TEST(StemBook, EachFormatIsAStretchOfItsOwnWithItsOwnHoles) {
    StemBook book(true);
    std::uint32_t sequence = 1;
    const auto at = [&](std::uint32_t rate, std::int64_t position) {
        StemFrameInfo f = frame(sequence++, position);
        f.sampleRate = rate;
        book.record(f);
    };
    at(44100, 5000);
    at(44100, 5128);
    at(48000, 0);  // the host's timeline starts again at the new rate
    at(48000, 128);
    at(48000, 512);  // 128 frames missing
    const auto& s = book.stems().at("s");
    ASSERT_EQ(s.formatRuns.size(), 2u);
    EXPECT_EQ(s.formatRuns[0].sampleRate, 44100u);
    EXPECT_EQ(s.formatRuns[0].frames, 2u);
    EXPECT_EQ(s.formatRuns[0].firstPosition, 5000);
    EXPECT_EQ(s.formatRuns[0].endPosition, 5256);
    EXPECT_EQ(s.formatRuns[0].positionJumps, 0u);
    EXPECT_EQ(s.formatRuns[1].sampleRate, 48000u);
    EXPECT_EQ(s.formatRuns[1].samples, 384u);
    EXPECT_EQ(s.formatRuns[1].firstPosition, 0);
    EXPECT_EQ(s.formatRuns[1].endPosition, 640);
    EXPECT_EQ(s.formatRuns[1].positionJumps, 1u);
    EXPECT_EQ(s.positionJumps, 2u);

    // A peer that changes format on every frame books a bounded list.
    for (int i = 0; i < 100; ++i)
        at(i % 2 == 0 ? 44100 : 48000, -1);
    EXPECT_EQ(s.formatRuns.size(), StemBook::kMaxFormatRuns);
    EXPECT_EQ(s.formatChangesNotBooked, 100u - (StemBook::kMaxFormatRuns - 2));
}

namespace {

// The frame of frame() with the recording bit set.
StemFrameInfo recordingFrame(std::uint32_t sequence, std::int64_t position) {
    static const StemFrameInfo plain = frame(0, 0);
    StemFrameInfo f = plain;
    f.hostPosition = position;
    f.sequenceWord = wire::makeSequenceWord(sequence, position >= 0, true);
    return f;
}

// Where they lie on the timeline is RecordingRuns' (TakeArchiveTest).
TEST(StemBook, RecordingFramesAreCountedWithOrWithoutAPosition) {
    StemBook book(true);
    book.record(frame(1, 0));
    book.record(recordingFrame(2, 128));
    book.record(recordingFrame(3, 256));
    book.record(frame(4, 384));
    book.record(recordingFrame(5, 10'000));
    book.record(recordingFrame(6, 20'000));
    book.record(recordingFrame(7, -1));
    EXPECT_EQ(book.stems().at("s").recording, 5u);
    EXPECT_EQ(book.stems().at("s").frames, 7u);
}

}  // namespace
