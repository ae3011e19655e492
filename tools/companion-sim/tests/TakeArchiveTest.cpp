// Takes saved as FLAC through the real codec-worker and checked with the
// reference flac tool; the stretches recorded per stem; the frame renumbering
// that joins the worker's per-request streams into one file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "bridge/WireFormat.h"
#include "companion-sim/ChildPipes.h"
#include "companion-sim/FlacStream.h"
#include "companion-sim/RecordingRuns.h"
#include "companion-sim/StatsJson.h"
#include "companion-sim/TakeArchive.h"
#include "companion-sim/tests/StemFeed.h"

namespace fs = std::filesystem;
using namespace ravelto::companion_sim;

namespace {

std::vector<std::uint8_t> floatBytes(const std::vector<float>& samples) {
    std::vector<std::uint8_t> out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// Feeds `blocks` stereo blocks of 512 frames at `position`, flagged recording,
// arriving at `arrivalMs` (the next 10 ms later each).
void feed(RecordingRuns& runs, const std::string& stem, std::int64_t position, int blocks, double freq, bool rec = true,
          long long arrivalMs = 0) {
    for (int b = 0; b < blocks; ++b) {
        std::vector<float> block(1024);
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                block[std::size_t(2 * i + ch)] =
                    0.5f * float(std::sin(freq * double(position + b * 512 + i) / 48000.0 * 6.283185307 + ch));
        const std::vector<std::uint8_t> bytes = floatBytes(block);
        RecordingFrame frame;
        frame.recording = rec;
        frame.hostPosition = position + b * 512;
        frame.sampleRate = 48000;
        frame.channels = 2;
        frame.frames = 512;
        frame.sampleBytes = bytes.data();
        frame.arrivalMs = arrivalMs + 10 * b;
        runs.note(stem, frame);
    }
}

TEST(RecordingRuns, ConsecutiveRecordingFramesFormOneRunPerTake) {
    RecordingRuns runs(false);
    feed(runs, "Bass", 0, 4, 100, false);
    feed(runs, "Bass", 2048, 10, 100);
    EXPECT_TRUE(runs.isOpen("Bass"));
    feed(runs, "Bass", 7168, 2, 100, false);
    EXPECT_FALSE(runs.isOpen("Bass"));
    feed(runs, "Bass", 48000, 3, 100);
    feed(runs, "Bass", 60000, 1, 100);  // a jump while recording starts a new run
    const auto& list = runs.byStem().at("Bass");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].start, 2048);
    EXPECT_EQ(list[0].end, 2048 + 10 * 512);
    EXPECT_EQ(list[1].start, 48000);
    EXPECT_EQ(list[1].end, 48000 + 3 * 512);
    EXPECT_EQ(list[2].start, 60000);
    EXPECT_TRUE(list[0].samples.empty());  // audio only when asked for
    RecordingFrame unplaced;
    unplaced.recording = true;  // recording, but not placed: closes the run
    runs.note("Bass", unplaced);
    EXPECT_FALSE(runs.isOpen("Bass"));
    feed(runs, "Bass", 60512, 1, 100);
    EXPECT_EQ(runs.byStem().at("Bass").size(), 4u);
}

// Whether a stretch follows on from the stem's previous one: only when the
// recording bit never went off between them, as far as anyone can tell.
TEST(RecordingRuns, AStretchFollowsOnOnlyWhileTheBitStaysOn) {
    RecordingRuns runs(false);
    feed(runs, "Bass", 48000, 4, 100);
    feed(runs, "Bass", 48000, 4, 100);  // a loop lap: back to the loop's start
    feed(runs, "Bass", 96000, 1, 100, false);
    feed(runs, "Bass", 48000, 4, 100);  // a new pass after a frame without the bit
    RecordingFrame unplaced;
    unplaced.recording = true;
    runs.note("Bass", unplaced);
    feed(runs, "Bass", 20000, 2, 100);  // the bit stayed on through a frame without a position
    RecordingFrame afterGap;
    afterGap.recording = true;
    afterGap.hostPosition = 90000;
    afterGap.sampleRate = 48000;
    afterGap.channels = 2;
    afterGap.frames = 512;
    afterGap.afterSkip = true;  // frames went missing: one of them may have been without the bit
    runs.note("Bass", afterGap);
    afterGap.sampleRate = 44100;  // the format changed mid-pass
    afterGap.afterSkip = false;
    afterGap.hostPosition += 512;
    runs.note("Bass", afterGap);
    std::vector<bool> followsOn;
    for (const RecordingRun& run : runs.byStem().at("Bass"))
        followsOn.push_back(run.followsOn);
    EXPECT_EQ(followsOn, (std::vector<bool>{false, true, false, true, false, true}));
}

// The bound on when a run's first frame was made reaches back no further
// than the late window, whatever a peer claims its audio lasted, and later
// frames stop tightening it once the window has passed.
TEST(RecordingRuns, MadeByReachesBackNoFurtherThanTheLateWindow) {
    RecordingRuns runs(false);
    RecordingFrame frame;
    frame.recording = true;
    frame.hostPosition = 0;
    frame.sampleRate = 48000;
    frame.channels = 1;
    frame.frames = 480;
    frame.arrivalMs = 50'000;
    runs.note("Vox", frame);
    EXPECT_EQ(runs.byStem().at("Vox")[0].madeByMs, 50'000);
    frame.hostPosition += 480;
    frame.arrivalMs = 50'005;  // 10 ms of audio in 5 ms: the first frame was made by 49,995
    runs.note("Vox", frame);
    EXPECT_EQ(runs.byStem().at("Vox")[0].madeByMs, 49'995);
    frame.sampleRate = 1;  // no host runs at this rate: the frame's length proves nothing
    frame.frames = 100'000;
    frame.hostPosition = -1;
    runs.note("Vox", frame);  // 20 ms of audio came before it: by 49,985
    frame.sampleRate = 48000;
    frame.frames = 480;
    frame.arrivalMs = 50'030;  // had the 100,000 s counted, this would reach back to the window's floor
    runs.note("Vox", frame);
    EXPECT_EQ(runs.byStem().at("Vox")[0].madeByMs, 49'985);
    frame.sampleRate = 8000;  // a minute of audio arriving at once
    frame.frames = 480'000;
    runs.note("Vox", frame);
    runs.note("Vox", frame);
    EXPECT_EQ(runs.byStem().at("Vox")[0].madeByMs, 50'000 - RecordingRuns::kLateWindowMs);

    RecordingRuns fresh(false);
    frame.sampleRate = 48000;
    frame.frames = 480;
    frame.hostPosition = 0;
    frame.arrivalMs = 0;
    fresh.note("Vox", frame);
    frame.frames = 48000 * 40;
    frame.arrivalMs = RecordingRuns::kLateWindowMs + 1;
    fresh.note("Vox", frame);
    frame.arrivalMs += 1;  // 40 s of audio before it, but too late to say anything about the first run
    fresh.note("Vox", frame);
    EXPECT_EQ(fresh.byStem().at("Vox")[0].madeByMs, 0);
}

TEST(RecordingRuns, AStemBooksAtMostTheCapOfRuns) {
    RecordingRuns runs(false);
    const auto cap = std::int64_t(RecordingRuns::kMaxRuns);
    for (std::int64_t i = 0; i < cap; ++i)
        feed(runs, "Keys", i * 10'000, 1, 100);
    feed(runs, "Keys", (cap - 1) * 10'000 + 512, 1, 100);  // the last one still grows
    EXPECT_TRUE(runs.isOpen("Keys"));
    feed(runs, "Keys", cap * 10'000, 1, 100);  // one more stretch: not booked
    EXPECT_FALSE(runs.isOpen("Keys"));
    const auto& list = runs.byStem().at("Keys");
    ASSERT_EQ(list.size(), RecordingRuns::kMaxRuns);
    EXPECT_EQ(list.back().end, (cap - 1) * 10'000 + 1024);
}

// STATS gives each stem's runs three times: as booked ("recRuns", a change of
// format splits them as the take files are split), joined where one follows
// on from the other on the timeline ("recordingRuns"), and as booked with
// when they came and the take each belongs to ("recStretches").
TEST(RecordingRuns, StatsGiveTheRunsAsBookedJoinedAndByTake) {
    LineOutput out(stdout);
    SimState state(Options{}, out);
    long long arrivalMs = 1'000;
    const auto frame = [&](std::int64_t position, std::uint32_t rate, bool recording) {
        StemFrameInfo info;
        info.stemId = "Bass";
        info.sampleRate = rate;
        info.frames = 512;
        info.channels = 2;
        info.hostPosition = position;
        info.sequenceWord = ravelto::wire::makeSequenceWord(0, true, recording);
        state.stems.record(info);
        RecordingFrame f;
        f.recording = recording;
        f.hostPosition = position;
        f.sampleRate = rate;
        f.channels = 2;
        f.frames = 512;
        f.arrivalMs = arrivalMs;
        arrivalMs += 20;
        state.recordings.note(info.stemId, f);
    };
    frame(0, 48000, true);
    frame(512, 48000, true);
    frame(1024, 44100, true);
    frame(1536, 44100, false);
    arrivalMs = 5'000;  // a pass after the take had stopped, with no edge of its own
    frame(5000, 44100, true);
    state.takes.note(1, "rec", tests::recEdge("K7Q2M9X4B1Z8", true), 1'100);
    state.takes.note(1, "rec", tests::recEdge("K7Q2M9X4B1Z8", false), 1'150);
    const auto stats = nlohmann::json::parse(statsJson(state, {}));
    const auto& stem = stats["stems"][0];
    EXPECT_EQ(stem["recRuns"], nlohmann::json::parse("[[0,1024],[1024,1536],[5000,5512]]"));
    EXPECT_EQ(stem["recordingRuns"], nlohmann::json::parse("[[0,1536],[5000,5512]]"));
    EXPECT_EQ(stem["recStretches"], nlohmann::json::parse(R"([
        {"start":0,"end":1024,"firstMs":1000,"lastMs":1020,"madeByMs":1000,"followsOn":false,
         "take":"K7Q2M9X4B1Z8","part":1},
        {"start":1024,"end":1536,"firstMs":1040,"lastMs":1040,"madeByMs":1040,"followsOn":true,
         "take":"K7Q2M9X4B1Z8","part":2},
        {"start":5000,"end":5512,"firstMs":5000,"lastMs":5000,"madeByMs":5000,"followsOn":false,
         "take":"take1","part":1}])"));
}

TEST(TakeArchive, PcmIsTheFloatScaledRoundedAndClamped) {
    const std::vector<float> in{0.0f, 1.0f, -1.0f, 2.0f, 0.5f, -0.25f, std::nanf("")};
    const std::vector<std::uint8_t> pcm = toPcm24(in.data(), in.size());
    const auto at = [&](std::size_t i) {
        const std::int32_t v = pcm[3 * i] | pcm[3 * i + 1] << 8 | pcm[3 * i + 2] << 16;
        return v >= 0x800000 ? v - 0x1000000 : v;
    };
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(1), 8388607);  // clamped
    EXPECT_EQ(at(2), -8388608);
    EXPECT_EQ(at(3), 8388607);
    EXPECT_EQ(at(4), 4194304);
    EXPECT_EQ(at(5), -2097152);
    EXPECT_EQ(at(6), 0);  // not a number: silence
}

TEST(FlacStream, RenumberingRefusesWhatIsNotAFixedBlockFrame) {
    std::vector<std::uint8_t> junk(32, 0);
    EXPECT_FALSE(flac::renumberFrame(junk, 1));
    junk[0] = 0xff;
    junk[1] = 0xf9;  // variable block size
    EXPECT_FALSE(flac::renumberFrame(junk, 1));
    std::vector<std::uint8_t> cookie(42, 0);
    EXPECT_FALSE(flac::headerWithLength(cookie, 10));
}

#ifdef COMPANION_SIM_CODEC_WORKER
// A session whose takes are saved into a fresh folder, its TAKE-FILE lines
// kept; skips when the reference decoder is missing.
class Archive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/flac"))
            GTEST_SKIP() << "the reference flac tool is not installed";
        ASSERT_NE(::mkdtemp(folder_), nullptr);
        ASSERT_NE(lines_, nullptr);
        options_.takesDir = folder_;
        options_.codecWorker = COMPANION_SIM_CODEC_WORKER;
        state_ = std::make_unique<SimState>(options_, out_);
    }
    void TearDown() override {
        if (folder_[std::strlen(folder_) - 1] != 'X')
            fs::remove_all(folder_);
        if (lines_ != nullptr)
            std::fclose(lines_);
    }

    std::vector<TakeFile> archive() {
        return archiveTakes(*state_, folder_, {COMPANION_SIM_CODEC_WORKER, "/usr/bin/flac"});
    }
    std::vector<std::string> takeFileLines() {
        std::fflush(lines_);
        std::rewind(lines_);
        std::vector<std::string> found;
        char line[4096];
        while (std::fgets(line, sizeof line, lines_) != nullptr)
            if (std::strncmp(line, "TAKE-FILE ", 10) == 0)
                found.emplace_back(line, std::strcspn(line, "\n"));
        return found;
    }
    // The reference decoder's reading of a saved file, set against the
    // stem's sound over the stretch the file says it holds.
    static void expectHolds(const TakeFile& file, const tests::StemFeed& stem) {
        ChildPipes flac;
        std::string error;
        ASSERT_TRUE(flac.start({"/usr/bin/flac", "--decode", "--silent", "--stdout", "--force-raw-format",
                                "--endian=little", "--sign=signed", file.path},
                               error))
            << error;
        const std::vector<std::uint8_t> decoded = flac.readToEnd();
        EXPECT_EQ(flac.finish(), 0);
        std::vector<float> expected;
        for (std::uint64_t i = 0; i < file.frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                expected.push_back(stem.sample(file.start + std::int64_t(i), ch));
        EXPECT_TRUE(decoded == toPcm24(expected.data(), expected.size())) << file.path << " holds other audio";
    }

    char folder_[32] = "/tmp/rv-takes-XXXXXX";
    std::FILE* lines_ = std::tmpfile();
    LineOutput out_{lines_};
    Options options_;
    std::unique_ptr<SimState> state_;
};

// Two takes on two stems, one take long enough to need several worker
// requests and frame numbers past one byte of coding; the stem ids name no
// other folder.
TEST_F(Archive, EveryTakeOfEveryStemIsSavedAndDecodesToWhatArrived) {
    RecordingRuns& runs = state_->recordings;
    feed(runs, "Bass#1", 48000, 300, 110, true, 1'000);  // 153600 frames: 19 requests, 150 FLAC frames
    feed(runs, "Vox/../x", 48000, 300, 440, true, 1'000);
    feed(runs, "Bass#1", 500000, 10, 110, false, 4'000);
    feed(runs, "Vox/../x", 500000, 10, 440, false, 4'000);
    feed(runs, "Bass#1", 960000, 20, 110, true, 9'000);
    feed(runs, "Vox/../x", 960000, 20, 440, true, 9'000);
    // Only the second pass has a start edge: it names that pass; the first
    // keeps an id of its own.
    state_->takes.note(1, "rec", tests::recEdge("K7Q2M9X4B1Z8", true), 9'100);

    const std::vector<TakeFile> files = archive();
    ASSERT_EQ(files.size(), 4u);
    std::vector<std::string> names;
    for (const TakeFile& f : files) {
        SCOPED_TRACE(f.path);
        names.push_back(fs::path(f.path).filename().string());
        EXPECT_TRUE(f.verified) << f.error;
        EXPECT_EQ(fs::path(f.path).parent_path(), fs::path(folder_));
        EXPECT_GT(f.fileBytes, 0u);
        EXPECT_LT(f.fileBytes, f.pcmBytes);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"take1_Bass_1.flac", "take1_Vox_.._x.flac", "K7Q2M9X4B1Z8_Bass_1.flac",
                                               "K7Q2M9X4B1Z8_Vox_.._x.flac"}));
    EXPECT_EQ(files[0].frames, 300u * 512);
}

// A redo over the same bars: each pass its own file on each stem, holding
// its own audio (the second pass used to be saved under the first's id,
// over the first's files).
TEST_F(Archive, OverlappingPassesWithTwoIdsGiveTwoFilesPerStem) {
    std::map<std::string, tests::StemFeed> stems{{"Bass", {state_->recordings, "Bass", 110}},
                                                 {"Keys", {state_->recordings, "Keys", 330}}};
    for (auto& [id, stem] : stems) {
        stem.play(1'000, false);
        stem.locate(48'000);
        stem.play(3'000, true);
        stem.play(4'000, false);
        stem.locate(72'000);
        stem.play(6'000, true);
        stem.play(6'500, false);
    }
    tests::noteTake(state_->takes, "passOne00001", 1'100, 3'100);
    tests::noteTake(state_->takes, "passTwo00002", 4'100, 6'100);

    const std::vector<TakeFile> files = archive();
    ASSERT_EQ(files.size(), 4u);
    std::set<std::string> paths;
    for (const TakeFile& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_TRUE(f.verified) << f.error;
        EXPECT_EQ(fs::path(f.path).filename().string(), f.takeId + "_" + f.stemId + ".flac");
        EXPECT_EQ(f.start, f.takeId == "passOne00001" ? 48'000 : 72'000);
        paths.insert(f.path);
        expectHolds(f, stems.at(f.stemId));
    }
    EXPECT_EQ(paths.size(), 4u);
}

// A loop take of three laps: one take, a file per lap in order of arrival,
// and the TAKE-FILE lines say which lap each holds. Two stem ids that reduce
// to the same file name still get a file each.
TEST_F(Archive, LoopLapsAreOneTakeWithAFilePerLap) {
    std::map<std::string, tests::StemFeed> stems{{"Keys/1", {state_->recordings, "Keys/1", 220}},
                                                 {"Keys:1", {state_->recordings, "Keys:1", 550}}};
    for (auto& [id, stem] : stems) {
        stem.play(1'000, false);
        for (const double lapEnd : {2'000.0, 3'000.0, 4'000.0}) {
            stem.locate(96'000);
            stem.play(lapEnd, true);
        }
        stem.play(5'000, false);
    }
    tests::noteTake(state_->takes, "loopTake0001", 1'100, 4'100);

    const std::vector<TakeFile> files = archive();
    ASSERT_EQ(files.size(), 6u);
    std::vector<std::string> names;
    for (const TakeFile& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_TRUE(f.verified) << f.error;
        EXPECT_EQ(f.takeId, "loopTake0001");
        EXPECT_EQ(f.start, 96'000);
        EXPECT_EQ(f.parts, 3);
        names.push_back(fs::path(f.path).filename().string());
        expectHolds(f, stems.at(f.stemId));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"loopTake0001_Keys_1_1.flac", "loopTake0001_Keys_1_2.flac",
                                               "loopTake0001_Keys_1_3.flac", "loopTake0001_Keys_1_1-2.flac",
                                               "loopTake0001_Keys_1_2-2.flac", "loopTake0001_Keys_1_3-2.flac"}));
    const std::vector<std::string> lines = takeFileLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[1].find("take=loopTake0001 stem=Keys/1 part=2 parts=3 start=96000 "), std::string::npos)
        << lines[1];
}

// A take id is whatever text the edge carried: a long one still names a file
// the file system takes.
TEST_F(Archive, ALongTakeIdStillNamesAFile) {
    tests::StemFeed stem(state_->recordings, "Vox", 440);
    stem.play(1'000, false);
    stem.play(2'000, true);
    stem.play(2'500, false);
    const std::string longId(1'000, 'k');
    tests::noteTake(state_->takes, longId, 1'100, 2'100);
    const std::vector<TakeFile> files = archive();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].takeId, longId);
    EXPECT_TRUE(files[0].verified) << files[0].error;
    EXPECT_EQ(fs::path(files[0].path).filename().string(), std::string(64, 'k') + "_Vox.flac");
}
#endif

}  // namespace
