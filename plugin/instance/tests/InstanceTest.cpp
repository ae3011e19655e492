// An instance driven through its two ports alone: the companion's bytes in
// as the reactor hands them over, the host's blocks and ticks in as the
// glue forwards them, and what the instance says read back from the outbox.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/tests/AudioFileBytes.h"
#include "bridge/FrameBuilders.h"
#include "diagnostics/CrumbClock.h"
#include "instance/Instance.h"
#include "instance/tests/FakePorts.h"
#include "tests/ScopedHome.h"

namespace ravelto::instance {
namespace {

using model::Role;

// Wraps JSON text in the frame that the tests feed to the reactor callback. A failed append is
// recorded as a test failure but does not stop the test, so the frame is returned either way.
std::vector<std::uint8_t> controlFrame(const std::string& json) {
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(wire::appendAucFrame(frame, json));
    return frame;
}

// Writes a two-channel WAV of 4800 frames into a folder that must already exist. The unnamed
// stream is destroyed at the end of its statement, so the file is flushed and closed before the
// path is returned.
std::string writeTake(const std::string& folder) {
    const std::string path = folder + "/take.wav";
    std::ofstream(path, std::ios::binary) << audio::test_files::Wav().channels(2).frames(4800).bytes();
    return path;
}

// The path goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string routeTo(const std::string& path, std::int64_t start) {
    return R"({"t":"route","file":")" + path + R"(","startSamples":)" + std::to_string(start) + "}";
}

TEST(Instance, AControlMessageIsAnsweredThroughTheOutboxOnTheMessageThread) {
    ScopedHome sandbox;
    FakeHostPort host;
    FakeOutbox outbox;
    Instance instance(host, &outbox);
    instance.prepare(48000.0, 512);
    instance.chooseRole(Role::Receive);
    const std::string take = writeTake(sandbox.path);

    // The reactor hands the bytes over; nothing happens until the message
    // thread runs what it posted.
    const auto reactor = instance.makeBridgeReceiveCallback();
    const auto route = controlFrame(routeTo(take, 48000));
    reactor(route.data(), route.size());
    EXPECT_TRUE(outbox.bridge.empty());
    // runPosted() returns how many jobs it ran, so this also shows that one frame posts exactly
    // one job.
    EXPECT_EQ(host.runPosted(), 1);

    const auto testimony = outbox.ofType("testimony");
    ASSERT_EQ(testimony.size(), 1u);
    EXPECT_EQ(testimony[0]["event"], "queued");
    EXPECT_EQ(testimony[0]["file"], "take.wav");
    // The route carried the start as a number, but the testimony gives it back as text, and the
    // file as its bare name without the folder.
    EXPECT_EQ(testimony[0]["start"], "48000");
    EXPECT_EQ(instance.queuedFiles(), 1);

    // A sending instance refuses the same route and says nothing.
    instance.chooseRole(Role::Send);
    reactor(route.data(), route.size());
    // The frame is still posted as a job; the refusal comes when that job runs. The counts below
    // stay at 1 from the first route, so switching the role did not empty the queue either.
    EXPECT_EQ(host.runPosted(), 1);
    EXPECT_EQ(outbox.ofType("testimony").size(), 1u);
    EXPECT_EQ(instance.queuedFiles(), 1);
}

TEST(Instance, WorkPostedForAnInstanceThatHasGoneDoesNothing) {
    ScopedHome sandbox;
    FakeHostPort host;
    FakeOutbox outbox;
    auto instance = std::make_unique<Instance>(host, &outbox);
    instance->chooseRole(Role::Receive);
    const auto reactor = instance->makeBridgeReceiveCallback();
    const auto route = controlFrame(routeTo(writeTake(sandbox.path), 48000));
    reactor(route.data(), route.size());

    // The posted job sits in the host's queue, which outlives the instance, so it is still there
    // to run after this.
    instance.reset();
    EXPECT_EQ(host.runPosted(), 1);  // it runs, and finds the gate closed
    EXPECT_TRUE(outbox.bridge.empty());
}

TEST(Instance, ARecordingPlayheadBecomesATakeWhoseEdgesLeaveThroughTheOutbox) {
    ScopedHome sandbox;
    FakeHostPort host;
    FakeOutbox outbox;
    Instance instance(host, &outbox);
    instance.prepare(48000.0, 512);
    instance.hostNamedTrack("Bass");

    std::vector<float> left(512, 0.25f), right(512, -0.25f);
    float* channels[2] = {left.data(), right.data()};
    const AudioBlock block{channels, 2, 512, false, 2};
    std::int64_t position = 480'000;
    bool rolling = false;
    // Captures by reference, so each call reports the position and rolling state of that moment.
    // At the start, 480000 samples at 48 kHz read as 10.0 seconds.
    auto reading = [&] {
        witnesses::PlayheadInfo info;
        info.hasPosition = info.hasTimeInSamples = info.hasTimeInSeconds = info.hasBpm = true;
        info.timeInSamples = position;
        info.timeInSeconds = double(position) / 48000.0;
        info.bpm = 120.0;
        info.isPlaying = info.isRecording = rolling;
        return info;
    };
    // Counts the edges of one kind: each comparison adds 1 for a match and 0 otherwise.
    const auto recEdges = [&](bool recording) {
        int n = 0;
        for (const auto& m : outbox.ofType("rec"))
            n += m["recording"] == recording;
        return n;
    };
    // Three blocks to a tick, as at 512 frames and 48 kHz.
    const auto tickUntil = [&](const std::function<bool()>& done) {
        // Gives up after 200 ticks, which is 600 blocks or 307200 samples, 6.4 seconds of audio.
        // The condition is checked before each tick, so a call whose condition already holds
        // processes nothing.
        for (int t = 0; t < 200 && !done(); ++t) {
            for (int b = 0; b < 3; ++b) {
                instance.processBlock(block, witnesses::PlayheadSource(reading), reading(),
                                      diagnostics::crumbSteadyNowNs());
                // Moves on only after the block is processed, so the first rolling block still
                // reads 480000, the punch position expected below.
                if (rolling)
                    position += 512;
            }
            instance.tick();
        }
        // Asked once more so that an edge sent by the very last tick still counts.
        return done();
    };

    ASSERT_FALSE(tickUntil([&] { return recEdges(true) > 0; }));  // parked: no take
    rolling = true;
    ASSERT_TRUE(tickUntil([&] { return recEdges(true) > 0; }));
    const auto start = outbox.ofType("rec").front();
    EXPECT_EQ(start["punchSamples"], "480000");
    EXPECT_EQ(start["punchSource"], "host-flag");
    // The take state is shared beyond this instance, so the owner is compared by address.
    EXPECT_EQ(takes::sharedTakeState().recordingOwner.load(), &instance);

    rolling = false;
    ASSERT_TRUE(tickUntil([&] { return recEdges(false) > 0; }));
    // The stop edge must carry the start edge's takeId, which is what pairs the two.
    const auto edges = outbox.ofType("rec");
    EXPECT_EQ(edges.back()["takeId"], start["takeId"]);
}

}  // namespace
}  // namespace ravelto::instance
