/*
 * Exercises the building blocks of the audio path one at a time, on one thread and with plain
 * buffers. On the sending side, a stem frame is packed from a channel array, a position and a
 * sequence word, then read back field by field. On the receiving side, samples pass through the
 * monitor ring, or files are added to an output block according to its host position. The ring,
 * the continuity tracker and each receive file keep state between calls, so the order of calls
 * within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/MonitorRing.h"
#include "audio/ReceiveFile.h"
#include "audio/StemCapture.h"
#include "bridge/WireFormat.h"

namespace {

using ravelto::wire::loadI64;
using ravelto::wire::loadU32;

TEST(StemFrame, StereoBlockLayoutAndSequenceBits) {
    std::vector<float> l(128), r(128);
    for (int i = 0; i < 128; ++i) {
        // Left rises and right falls, so swapped or repeated channels show up in the interleaved
        // samples. These values are exact in float, which allows comparison with EXPECT_EQ.
        l[std::size_t(i)] = float(i) * 0.5f;
        r[std::size_t(i)] = -float(i);
    }
    const float* channels[2] = {l.data(), r.data()};
    ravelto::audio::StemFrameBuilder builder;
    builder.reserve();
    const std::string id = "Bass#3f0a_abcdef";  // 16 bytes
    ASSERT_EQ(id.size(), 16u);

    struct Case {
        bool position, recording;
        // Bit 3 is set in all three cases, bit 1 follows position and bit 0 follows recording, so
        // both flags together give 0b1011.
        std::uint32_t lowBits;
    };
    for (const auto& c : {Case{true, false, 0b1010}, Case{false, false, 0b1000}, Case{true, true, 0b1011}}) {
        const auto word = ravelto::audio::stemSequenceWord(12345, c.position, c.recording);
        const auto n =
            builder.build(id, ravelto::audio::stemFrameRate(44100.0), 128, channels, 2, c.position ? 4096 : -1, word);
        // 29 fixed bytes, 16 for the id and 128 x 2 x 4 = 1024 bytes of samples.
        ASSERT_EQ(n, 1069u);
        const std::uint8_t* f = builder.data();
        EXPECT_EQ(std::memcmp(f, "AUS\x01", 4), 0);
        EXPECT_EQ(f[4], 16);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 5), 16), id);
        // Four magic bytes, the length byte and the id put the fixed fields at 4 + 1 + 16 = 21;
        // the samples follow 24 bytes later.
        const std::uint8_t* p = f + 21;
        EXPECT_EQ(loadU32(p), 44100u);
        EXPECT_EQ(loadU32(p + 4), 128u);
        EXPECT_EQ(loadU32(p + 8), 2u);
        EXPECT_EQ(loadI64(p + 12), c.position ? 4096 : -1);
        EXPECT_EQ(loadU32(p + 20) & 0xF, c.lowBits);
        EXPECT_EQ(loadU32(p + 20) >> 4, 12345u);
        float s[4];
        std::memcpy(s, p + 24, sizeof s);
        EXPECT_EQ(s[0], l[0]);
        EXPECT_EQ(s[1], r[0]);
        EXPECT_EQ(s[2], l[1]);
        EXPECT_EQ(s[3], r[1]);
        float last[2];
        std::memcpy(last, f + n - 8, 8);
        EXPECT_EQ(last[0], l[127]);
        EXPECT_EQ(last[1], r[127]);
    }
}

TEST(StemFrame, MonoFrameAndRateFallback) {
    std::vector<float> mono(64, 0.25f);
    const float* channels[1] = {mono.data()};
    ravelto::audio::StemFrameBuilder builder;
    builder.reserve();
    const auto n = builder.build("m#1234", ravelto::audio::stemFrameRate(0.0), 64, channels, 1, 0, 8);
    EXPECT_EQ(n, 29u + 6u + 256u);
    // The six-byte id moves the fixed fields to 4 + 1 + 6 = 11. The rate passed in was 0, so the
    // fallback is what gets written.
    EXPECT_EQ(loadU32(builder.data() + 11), 48000u);  // rate
    EXPECT_EQ(loadU32(builder.data() + 19), 1u);      // channels
}

TEST(StemFrame, SequenceCounterWrapsAt28Bits) {
    // The word is counter × 16 modulo 2^32, so the counter's low 28 bits survive.
    const std::uint32_t counter = (1u << 28) - 1;
    EXPECT_EQ(ravelto::audio::stemSequenceWord(counter, false, false) >> 4, (1u << 28) - 1);
    // 2^28 x 16 is 2^32, which is 0 in 32 bits; only flag bits remain, and the shift drops them.
    EXPECT_EQ(ravelto::audio::stemSequenceWord(counter + 1, false, false) >> 4, 0u);
    // The counter has come round to 1: 16 for it, 8 for the constant bit and 2 for the position
    // flag.
    EXPECT_EQ(ravelto::audio::stemSequenceWord(counter + 2, true, false), 16u + 8u + 2u);
}

TEST(StemFrame, ScratchIsSizedOnceForTheLargestFrameAndNeverGrows) {
    ravelto::audio::StemFrameBuilder builder;
    builder.reserve();
    EXPECT_EQ(builder.capacity(), 524'288u);
    const std::string id(64, 'x');
    // Longer than the 131,049 frames of the longest case, so even a build that wrongly went ahead
    // would read inside the vectors.
    std::vector<float> l(140'000), r(140'000);
    const float* channels[2] = {l.data(), r.data()};
    struct Case {
        std::uint32_t frames, channels;
        std::size_t length;  // 0: refused
    };
    // 29 + 64 + 4 x frames x channels bytes, at most 524,288.
    for (const auto& c : {Case{4096, 2, 32'861}, Case{65'524, 2, 524'285}, Case{65'525, 2, 0},
                          Case{131'048, 1, 524'285}, Case{131'049, 1, 0}, Case{70'000, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " x " << c.channels);
        // The overhead here is 93 bytes. 65,524 stereo frames take 524,192 + 93 = 524,285; one
        // more frame adds 8 and passes the limit. In mono, 131,049 frames come to 524,289, a
        // single byte too many.
        EXPECT_EQ(builder.build(id, 48000, c.frames, channels, c.channels, 0, 8), c.length);
        EXPECT_EQ(builder.tooLarge(id.size(), c.frames, c.channels), c.length == 0);
        EXPECT_EQ(builder.capacity(), 524'288u);
    }
}

TEST(StreamContinuity, CountsJumpsByKind) {
    ravelto::audio::StreamJumpCounters jumps;
    ravelto::audio::StreamContinuity c;
    // A block is due at the previous start plus the previous length. After the second block at 512
    // that is 1024, so a start at 1536 is exactly one block of 512 late.
    c.observe(0, 512, true, jumps);
    c.observe(512, 512, true, jumps);     // continues
    c.observe(512, 512, true, jumps);     // same start again: not a jump
    c.observe(1536, 512, true, jumps);    // one block missing
    c.observe(100, 512, true, jumps);     // backwards
    c.observe(100000, 512, true, jumps);  // other
    c.observe(-1, 512, false, jumps);     // no position: forget
    c.observe(7, 512, true, jumps);       // nothing to compare with
    EXPECT_EQ(jumps.total.load(), 3u);
    EXPECT_EQ(jumps.oneBlock.load(), 1u);
    EXPECT_EQ(jumps.back.load(), 1u);
    EXPECT_EQ(jumps.other.load(), 1u);
}

TEST(MonitorRing, PlaysWhatIsBufferedAndResyncsAfterMute) {
    ravelto::audio::MonitorRing ring;
    std::vector<float> in(100);
    for (int i = 0; i < 100; ++i)
        in[std::size_t(i)] = float(i + 1);
    ring.write(in.data(), nullptr, 100);

    std::vector<float> out0(64, 0.0f), out1(64, 0.0f);
    // The null right channel makes the write mono, and both outputs get it: sample 64 at level 0.5
    // is the 32 expected in out1.
    EXPECT_EQ(ring.play(out0.data(), out1.data(), 64, 0.5f), 64);
    EXPECT_FLOAT_EQ(out0[0], 0.5f);
    EXPECT_FLOAT_EQ(out1[63], 32.0f);

    // Muted: nothing plays, and the 36 buffered samples are skipped on unmute.
    std::vector<float> quiet(64, 0.0f);
    EXPECT_EQ(ring.play(quiet.data(), nullptr, 64, 0.0005f), 0);
    EXPECT_EQ(quiet[0], 0.0f);
    const float fresh[3] = {7.0f, 8.0f, 9.0f};
    ring.write(fresh, fresh, 3);
    ring.write(fresh, fresh, 3);
    std::vector<float> after(64, 0.0f);
    // The resync jumps to the write index as of now: everything buffered so far goes.
    EXPECT_EQ(ring.play(after.data(), nullptr, 64, 1.0f), 0);
    // The resync dropped 42 samples, the 36 left over and two writes of 3, so only samples written
    // from here on are heard.
    ring.write(fresh, fresh, 3);
    EXPECT_EQ(ring.play(after.data(), nullptr, 64, 1.0f), 3);
    EXPECT_EQ(after[0], 7.0f);
    EXPECT_EQ(after[3], 0.0f);  // short ring: the rest of the block stays silent
}

TEST(MonitorRing, WrapsAroundTheRingEnd) {
    ravelto::audio::MonitorRing ring;
    std::vector<float> chunk(40000, 1.0f), out(40000, 0.0f);
    ring.write(chunk.data(), nullptr, 40000);
    // Has to come before the second write: the ring holds at most 65,535 samples, so 80,000
    // unplayed ones would not fit.
    ring.play(out.data(), nullptr, 40000, 1.0f);
    ring.write(chunk.data(), nullptr, 40000);  // crosses index 65,536
    // Without this, ones left from the first play could pass for the second.
    std::fill(out.begin(), out.end(), 0.0f);
    EXPECT_EQ(ring.play(out.data(), nullptr, 40000, 1.0f), 40000);
    EXPECT_EQ(out[39999], 1.0f);
}

// The source rate equals the host rate the tests pass to the mixer, so file and host samples match
// one to one. The sample vectors are left for the caller to fill.
std::shared_ptr<ravelto::audio::ReceiveFile> receiveFile(std::int64_t start, std::int64_t frames) {
    auto file = std::make_shared<ravelto::audio::ReceiveFile>();
    file->startSample = start;
    file->sourceSampleRate = 48000;
    file->frames = frames;
    return file;
}

TEST(ReceiveMix, FileStartingInsideTheBlockLandsAtItsOffset) {
    auto file = receiveFile(1000, 2000);
    file->left.resize(2000);
    for (int i = 0; i < 2000; ++i)
        file->left[std::size_t(i)] = float(i + 1);
    const ravelto::audio::ReceiveFileSnapshot files{file};

    std::vector<float> out0(512, 0.0f), out1(512, 0.0f);
    // The block covers 768 to 1279, so the file enters at 1000 - 768 = 232 and has room for 512 -
    // 232 = 280 samples.
    EXPECT_TRUE(ravelto::audio::mixReceiveFiles(files, out0.data(), out1.data(), 512, 768, 48000.0));
    EXPECT_EQ(out0[231], 0.0f);
    EXPECT_EQ(out0[232], 1.0f);    // file sample 0 at block offset 232
    EXPECT_EQ(out0[511], 280.0f);  // 280 samples added
    EXPECT_EQ(out1[232], 1.0f);    // mono file feeds both channels
    EXPECT_EQ(file->firstPlayedAt.load(), 1000);

    // The block on the last sample: played, then the file is deactivated.
    std::vector<float> tail(512, 0.0f);
    // The file ends before 1000 + 2000 = 3000, so only the first slot of this block receives a
    // sample.
    ravelto::audio::mixReceiveFiles(files, tail.data(), nullptr, 512, 2999, 48000.0);
    EXPECT_FALSE(file->active.load());
    EXPECT_EQ(tail[0], 2000.0f);
    EXPECT_EQ(file->completedAt.load(), -1);
    // The next block past the end still records the completion, so the
    // companion hears "completed" even when a block started on the last sample.
    ravelto::audio::mixReceiveFiles(files, tail.data(), nullptr, 512, 3511, 48000.0);
    EXPECT_EQ(file->completedAt.load(), 3511);
}

TEST(ReceiveMix, StoppedTransportRepeatsTheSameStretch) {
    auto file = receiveFile(0, 1000);
    file->left.assign(1000, 0.5f);
    file->right.assign(1000, -0.5f);
    const ravelto::audio::ReceiveFileSnapshot files{file};
    for (int pass = 0; pass < 3; ++pass) {
        // Fresh zeroed buffers for each pass, because the mixer adds to what the output already
        // holds.
        std::vector<float> out0(256, 0.0f), out1(256, 0.0f);
        ravelto::audio::mixReceiveFiles(files, out0.data(), out1.data(), 256, 100, 48000.0);
        EXPECT_EQ(out0[0], 0.5f);
        EXPECT_EQ(out1[255], -0.5f);
    }
    EXPECT_EQ(file->completedAt.load(), -1);
}

TEST(ReceiveMix, ShortSampleVectorsAreNeverReadPastTheirEnd) {
    auto file = receiveFile(0, 1000);  // declares more than it holds
    file->left.assign(10, 1.0f);
    const ravelto::audio::ReceiveFileSnapshot files{file};
    std::vector<float> out(512, 0.0f);
    // The mix must stop at the 10 samples held, not at the 1000 declared, and leave the rest of
    // the block silent.
    ravelto::audio::mixReceiveFiles(files, out.data(), nullptr, 512, 0, 48000.0);
    EXPECT_EQ(out[9], 1.0f);
    EXPECT_EQ(out[10], 0.0f);
}

}  // namespace
