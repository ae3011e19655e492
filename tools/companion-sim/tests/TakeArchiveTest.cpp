// Takes saved as FLAC through the real codec-worker and checked with the
// reference flac tool; the stretches recorded per stem; the frame renumbering
// that joins the worker's per-request streams into one file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "bridge/WireFormat.h"
#include "companion-sim/FlacStream.h"
#include "companion-sim/RecordingRuns.h"
#include "companion-sim/StatsJson.h"
#include "companion-sim/TakeArchive.h"

namespace fs = std::filesystem;
using namespace ravelto::companion_sim;

namespace {

std::vector<std::uint8_t> floatBytes(const std::vector<float>& samples) {
    std::vector<std::uint8_t> out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// Feeds `blocks` stereo blocks of 512 frames at `position`, flagged recording.
void feed(RecordingRuns& runs, const std::string& stem, std::int64_t position, int blocks, double freq,
          bool rec = true) {
    for (int b = 0; b < blocks; ++b) {
        std::vector<float> block(1024);
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                block[std::size_t(2 * i + ch)] =
                    0.5f * float(std::sin(freq * double(position + b * 512 + i) / 48000.0 * 6.283185307 + ch));
        const std::vector<std::uint8_t> bytes = floatBytes(block);
        runs.note(stem, rec, position + b * 512, 48000, 2, 512, bytes.data());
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
    EXPECT_TRUE(list[0].samples.empty());                 // audio only when asked for
    runs.note("Bass", true, -1, 48000, 2, 512, nullptr);  // recording, but not placed: closes the run
    EXPECT_FALSE(runs.isOpen("Bass"));
    feed(runs, "Bass", 60512, 1, 100);
    EXPECT_EQ(runs.byStem().at("Bass").size(), 4u);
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

// STATS gives each stem's runs twice: as booked ("recRuns", a change of
// format splits them as the take files are split) and joined where one
// follows on from the other ("recordingRuns").
TEST(RecordingRuns, StatsGiveTheRunsAsBookedAndJoined) {
    LineOutput out(stdout);
    SimState state(Options{}, out);
    const auto frame = [&](std::int64_t position, std::uint32_t rate, bool recording) {
        StemFrameInfo info;
        info.stemId = "Bass";
        info.sampleRate = rate;
        info.frames = 512;
        info.channels = 2;
        info.hostPosition = position;
        info.sequenceWord = ravelto::wire::makeSequenceWord(0, true, recording);
        state.stems.record(info);
        state.recordings.note(info.stemId, recording, position, rate, 2, 512, nullptr);
    };
    frame(0, 48000, true);
    frame(512, 48000, true);
    frame(1024, 44100, true);
    frame(1536, 44100, false);
    frame(5000, 44100, true);
    const auto stats = nlohmann::json::parse(statsJson(state, {}));
    const auto& stem = stats["stems"][0];
    EXPECT_EQ(stem["recRuns"], nlohmann::json::parse("[[0,1024],[1024,1536],[5000,5512]]"));
    EXPECT_EQ(stem["recordingRuns"], nlohmann::json::parse("[[0,1536],[5000,5512]]"));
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
// Two takes on two stems, one take long enough to need several worker
// requests and frame numbers past one byte of coding.
TEST(TakeArchive, EveryTakeOfEveryStemIsSavedAndDecodesToWhatArrived) {
    if (!fs::exists("/usr/bin/flac"))
        GTEST_SKIP() << "the reference flac tool is not installed";
    char folder[] = "/tmp/rv-takes-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    Options options;
    options.takesDir = folder;
    options.codecWorker = COMPANION_SIM_CODEC_WORKER;
    LineOutput out(stdout);
    SimState state(options, out);
    feed(state.recordings, "Bass#1", 48000, 300, 110);  // 153600 frames: 19 requests, 150 FLAC frames
    feed(state.recordings, "Vox/../x", 48000, 300, 440);
    feed(state.recordings, "Bass#1", 500000, 10, 110, false);
    feed(state.recordings, "Bass#1", 960000, 20, 110);
    feed(state.recordings, "Vox/../x", 960000, 20, 440);

    // Only the second pass has a start edge (its punch a little late, as a
    // punch while rolling is): it names that stretch; the first keeps its own.
    state.takes.note(1, "rec",
                     {{"t", "rec"},
                      {"takeId", "K7Q2M9X4B1Z8"},
                      {"recording", true},
                      {"punchSamples", "964096"},
                      {"timeInSamples", "968000"}},
                     0);
    const std::vector<TakeSpan> spans = takeSpans(state);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].start, 48000);
    EXPECT_EQ(spans[0].takeId, "take1");
    EXPECT_EQ(spans[1].stop, 960000 + 20 * 512);
    EXPECT_EQ(spans[1].takeId, "K7Q2M9X4B1Z8");

    const std::vector<TakeFile> files = archiveTakes(state, folder, {COMPANION_SIM_CODEC_WORKER, "/usr/bin/flac"});
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(fs::path(files.back().path).filename().string().rfind("K7Q2M9X4B1Z8_", 0), 0u);
    for (const TakeFile& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_TRUE(f.verified) << f.error;
        EXPECT_EQ(fs::path(f.path).parent_path(), fs::path(folder));  // the stem id names no other folder
        EXPECT_GT(f.fileBytes, 0u);
        EXPECT_LT(f.fileBytes, f.pcmBytes);
    }
    fs::remove_all(folder);
}
#endif

}  // namespace
