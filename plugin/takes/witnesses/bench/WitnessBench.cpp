// Cost of the whole per-block witness work (playhead observation, global
// recording edge, trace windows, input witness, frame-rate code) for a
// stereo block, against a memcpy of the same samples in the same run.
// Prints the median time per block of each and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "takes/witnesses/FrameRateCode.h"
#include "takes/witnesses/GlobalRecordingEdge.h"
#include "takes/witnesses/InputWitness.h"
#include "takes/witnesses/PlayheadObserver.h"
#include "takes/witnesses/TraceWindows.h"

using namespace ravelto;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlocksPerRound = 2000;
// Odd, so the median is one measured round: the 21st of 41 after sorting.
constexpr int kRounds = 41;
constexpr std::int32_t kSource = 1 << 18;  // samples of test input per channel

// One set of witnesses with the state they work on, kept for all rounds of a run so that history,
// counters and traces carry over from block to block as they would in a long session.
struct Witnesses {
    std::unique_ptr<diagnostics::BreadcrumbRing<512>> crumbs = std::make_unique<diagnostics::BreadcrumbRing<512>>();
    std::unique_ptr<ravelto::takes::SharedTakeState> global = std::make_unique<ravelto::takes::SharedTakeState>();
    witnesses::PlayheadObserver observer;
    witnesses::GlobalRecordingEdge edge;
    std::unique_ptr<witnesses::TraceWindows> trace = std::make_unique<witnesses::TraceWindows>();
    witnesses::InputWitness input;
    witnesses::FrameRateWatch frameRate;
    std::vector<float> history = std::vector<float>(2 * witnesses::InputWitness::kHistorySamples, 0.0f);
    witnesses::PlayheadInfo info;

    // Fixes everything the simulated host reports except the sample and quarter-note positions,
    // which block() moves on.
    Witnesses() {
        info.hasPosition = true;
        info.hasTimeInSamples = true;
        info.hasPpqPosition = true;
        info.hasBpm = true;
        info.bpm = 120.0;
        info.hasTimeSignature = true;
        info.hasFrameRate = true;
        info.frameRateBase = 25;
        info.isPlaying = true;
        info.isRecording = true;
        global->recording = true;
        trace->armTakeTrace();
    }

    void block(const float* left, const float* right, std::int32_t n, std::int64_t nowNs) {
        auto ask = [this] { return info; };
        witnesses::PlayheadSource source(ask);
        observer.observe(info, n, nowNs, *crumbs);
        edge.onBlock(source, *global);
        // The trace is full after 768 entries, that is 1536 blocks, which is less than one round
        // of 2000. Arming it again keeps the cost of its writes in every round instead of letting
        // later rounds skip them.
        if (trace->takeTraceCount() >= witnesses::TraceWindows::kTakeTraceEntries)
            trace->armTakeTrace();
        trace->onBlock(source);
        const float* channels[2] = {left, right};
        witnesses::InputWitness::Block b;
        b.channels = channels;
        b.channelCount = 2;
        b.numSamples = n;
        b.hostPosition = info.timeInSamples;
        b.hostRecording = info.isRecording;
        // Read after edge.onBlock above, so it reflects this block's call and not the previous
        // one.
        b.seenGlobalRecording = edge.seenGlobalRecording();
        b.sendRole = true;
        input.process(b, history.data(), *global);
        frameRate.onBlock(info, true);
        // Moved last, so the witnesses above all work from the same start position. 120 bpm with
        // 24000 samples per quarter note means 48 kHz; 512 frames add about 0.0213 quarter notes.
        info.timeInSamples += n;
        info.ppqPosition += double(n) / 24000.0;
    }
};

// Reads the clock only around the whole round and divides by the block count, so the cost of
// reading it is spread over 2000 blocks.
template <class Body>
double nsPerBlock(Body body) {
    const auto start = Clock::now();
    for (int i = 0; i < kBlocksPerRound; ++i)
        body(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBlocksPerRound;
}

// Takes its own copy because sorting reorders it. The list must not be empty; an even count would
// give the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Alternates a copy round with a witness round, so a slow drift in machine speed reaches both
// medians alike.
void run(const char* name, const std::vector<float>& left, const std::vector<float>& right, std::int32_t n) {
    auto w = std::make_unique<Witnesses>();
    std::vector<float> out(std::size_t(2 * n));
    std::int64_t now = 1'000'000'000;
    std::int32_t offset = 0;
    auto next = [&] {
        // Stays below kSource - n, so a block read from here never runs past the input. With n =
        // 4096 the modulus is 258048 and the offsets repeat after 63 blocks.
        offset = (offset + n) % (kSource - n);
        return offset;
    };
    std::vector<double> witnessNs, copyNs;
    for (int round = 0; round < kRounds; ++round) {
        copyNs.push_back(nsPerBlock([&](int) {
            const std::int32_t at = next();
            std::memcpy(out.data(), left.data() + at, std::size_t(n) * sizeof(float));
            std::memcpy(out.data() + n, right.data() + at, std::size_t(n) * sizeof(float));
            // Nothing reads the copied samples, so without this and the clobber the compiler could
            // drop the memcpy.
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }));
        witnessNs.push_back(nsPerBlock([&](int) {
            const std::int32_t at = next();
            w->block(left.data() + at, right.data() + at, n, now);
            // About 512 frames at 48 kHz, the same step for every block length.
            now += 10'666'667;
            benchmark::ClobberMemory();
        }));
    }
    const double witness = median(witnessNs);
    const double copy = median(copyNs);
    std::printf("witnesses %-32s %5d frames stereo: %8.1f ns/block, memcpy %7.1f ns/block, ratio %.2f\n", name, n,
                witness, copy, witness / copy);
}

}  // namespace

int main() {
    std::vector<float> left(kSource), right(kSource), silence(kSource, 0.0f);
    // The fixed seed gives repeated runs of one build the same noise.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (std::int32_t i = 0; i < kSource; ++i) {
        left[std::size_t(i)] = dist(rng);
        right[std::size_t(i)] = dist(rng);
    }
    for (const std::int32_t n : {64, 512, 4096})
        run("(noise input)", left, right, n);
    // Worst case: every block silent and an exact copy of the previous one,
    // so the silence and repeat scans read every sample.
    run("(silence: full scans)", silence, silence, 512);
    return 0;
}
