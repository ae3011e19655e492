// The take anchor is one consistent reading: at every recording start one
// audio thread is elected to capture the transport, and a reader never sees
// one instance's position with another instance's tempo.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "takes/watch/TakeEdges.h"
#include "takes/watch/tests/TakeTestDoubles.h"
#include "takes/witnesses/GlobalRecordingEdge.h"
#include "takes/witnesses/TransportSnapshot.h"

namespace ravelto {
namespace {

// What instance k's host playhead says: every item derived from k, so a
// capture mixing two instances shows.
witnesses::PlayheadInfo positionOf(int k) {
    witnesses::PlayheadInfo info;
    info.hasPosition = info.hasTimeInSamples = info.hasPpqPosition = info.hasBpm = info.hasTimeInSeconds = true;
    info.hasTimeSignature = true;
    info.timeInSamples = 1000 * (k + 1);
    info.ppqPosition = double(k + 1);
    info.bpm = 100.0 + k;
    info.timeInSeconds = 0.5 * (k + 1);
    info.timeSigNumerator = k + 2;
    info.timeSigDenominator = 4;
    return info;
}

bool fromOneInstance(const witnesses::TransportSnapshot& s) {
    const int k = int(s.ppqPosition) - 1;
    return k >= 0 && s.timeInSamples == 1000 * (k + 1) && s.bpm == 100.0 + k && s.timeInSeconds == 0.5 * (k + 1) &&
           s.timeSigNumerator == k + 2;
}

TEST(AnchorElection, OneWriterPerRecordingStartAndReadsAreNeverMixed) {
    constexpr int kInstances = 4;
    constexpr int kStarts = 60;
    auto state = std::make_unique<ravelto::takes::SharedTakeState>();
    std::vector<std::unique_ptr<witnesses::GlobalRecordingEdge>> edges;
    for (int k = 0; k < kInstances; ++k)
        edges.push_back(std::make_unique<witnesses::GlobalRecordingEdge>());

    std::atomic<bool> stop{false};
    std::atomic<long> mixed{0}, consistentReads{0};
    std::vector<std::thread> audio;
    for (int k = 0; k < kInstances; ++k)
        audio.emplace_back([&, k] {
            auto ask = [k] { return positionOf(k); };
            witnesses::PlayheadSource playhead(ask);
            while (!stop.load())
                edges[std::size_t(k)]->onBlock(playhead, *state);
        });
    std::thread reader([&] {
        while (!stop.load()) {
            const auto s = witnesses::readTransportSnapshot(*state);
            if (s.consistent && s.transportSeq > 0) {
                ++consistentReads;
                if (!fromOneInstance(s))
                    ++mixed;
            }
        }
    });

    const auto allSee = [&](bool recording) {
        for (;;) {
            bool all = true;
            for (const auto& e : edges)
                all = all && e->seenGlobalRecording() == recording;
            if (all)
                return;
            std::this_thread::yield();
        }
    };
    // Failures are collected, not asserted, so the threads are always joined.
    int wrongCaptures = 0, unreadable = 0, doubleRises = 0;
    for (int start = 1; start <= kStarts; ++start) {
        if (!witnesses::raiseGlobalRecording(*state) || witnesses::raiseGlobalRecording(*state))
            ++doubleRises;  // rose once, and not again while up
        allSee(true);
        // The elected writer counts the capture last, after its values and
        // the captured flag.
        while (state->transportSeq.load() < start)
            std::this_thread::yield();
        const auto s = witnesses::readTransportSnapshot(*state);
        if (!s.consistent)
            ++unreadable;
        else if (!fromOneInstance(s) || s.transportSeq != start)
            ++wrongCaptures;  // exactly one capture per recording start
        state->recording = false;
        state->transportCaptured = false;
        allSee(false);
    }
    stop = true;
    for (auto& t : audio)
        t.join();
    reader.join();
    EXPECT_EQ(doubleRises, 0);
    EXPECT_EQ(unreadable, 0);
    EXPECT_EQ(wrongCaptures, 0);
    EXPECT_EQ(state->transport.version(), std::uint64_t(kStarts));
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(consistentReads.load(), 0);
    EXPECT_EQ(state->transport.refusedWrites(), 0u);
}

// A start edge on the message thread that runs while the audio thread is
// between the stores of its capture (held there by the test) must still end
// up with this take's anchor: complete at once, or completed by the
// first-roll revision once the capture lands. Reading the capture count
// before the flag, and counting after setting it, leaves no window where
// the start records a count that no later capture changes.
class HeldCapture {
public:
    explicit HeldCapture(witnesses::CaptureStage at) : at_(at) {}

    // Audio thread: writes a capture, stopping at `at` until released.
    void write(ravelto::takes::SharedTakeState& state, const witnesses::PlayheadInfo& info) {
        (void)witnesses::writeTransportSnapshot(state, info, &HeldCapture::pause, this);
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static void pause(witnesses::CaptureStage stage, void* context) {
        auto* self = static_cast<HeldCapture*>(context);
        if (stage != self->at_)
            return;
        std::unique_lock lock(self->mutex_);
        self->held_ = true;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return self->released_; });
    }

    witnesses::CaptureStage at_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

struct AnyPunch final : takes::AnchorPunch {
    takes::PunchResult apply(takes::RecordingMeta&, std::optional<std::int64_t>) override { return {}; }
};

TEST(AnchorElection, AStartBetweenTheCapturesStoresStillGetsItsAnchor) {
    for (const auto stage : {witnesses::CaptureStage::ValuesPublished, witnesses::CaptureStage::CaptureFlagSet}) {
        SCOPED_TRACE(int(stage));
        auto state = std::make_unique<ravelto::takes::SharedTakeState>();
        takes::testing::RecordingLink link;
        takes::testing::RecordingLog log;
        takes::TakeEdges edges(*state, link, log);

        HeldCapture held(stage);
        std::thread audio([&] { held.write(*state, positionOf(3)); });
        held.waitUntilHeld();
        // The owner's start edge, on the message thread, while the capture
        // is half done.
        edges.beginAnchor();
        edges.sendRecordingState(true, true, false);
        held.release();
        audio.join();

        AnyPunch punch;
        edges.tickFirstRollCapture(punch);
        EXPECT_FALSE(edges.anchorPending()) << "the start recorded a capture count no capture will change";
        EXPECT_EQ(edges.anchor().timeInSamples, positionOf(3).timeInSamples);
        edges.sendRecordingState(false, true, false);
        EXPECT_EQ(link.bridge.back()["timeInSamples"], std::to_string(positionOf(3).timeInSamples));
    }
}

}  // namespace
}  // namespace ravelto
