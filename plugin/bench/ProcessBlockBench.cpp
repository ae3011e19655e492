// processBlock of a sending track (bridge connected to a local reader),
// against a baseline that only interleaves the block into a buffer, for 64-,
// 512- and 4096-frame stereo blocks.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "processor/PluginProcessor.h"
#include "tests/DrainingListener.h"

namespace {

// Reports a transport that is playing at the position the benchmark loop advances, so each block
// starts where the last one ended, as in steady playback.
class RollingHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setIsPlaying(true);
        return info;
    }
    juce::int64 position = 0;
};

// Writes channels 0 and 1 whatever the buffer holds, so it must have at least two; the second is
// the first shifted by one sample.
void fill(juce::AudioBuffer<float>& buffer) {
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, std::sin(0.001f * float(i + ch)));
}

void BM_InterleaveBaseline(benchmark::State& state) {
    const int frames = int(state.range(0));
    juce::AudioBuffer<float> buffer(2, frames);
    fill(buffer);
    std::vector<float> out(std::size_t(frames) * 2);
    for (auto _ : state) {
        const float* l = buffer.getReadPointer(0);
        const float* r = buffer.getReadPointer(1);
        for (int i = 0; i < frames; ++i) {
            out[std::size_t(2 * i)] = l[i];
            out[std::size_t(2 * i + 1)] = r[i];
        }
        // Nothing reads the interleaved samples, so without these two calls the compiler could
        // drop the stores and time an empty loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// All setup stays outside the timed loop. The processor is declared after the listener and the
// JUCE initialiser, so it is destroyed before either of them.
void BM_ProcessBlockSend(benchmark::State& state) {
    const int frames = int(state.range(0));
    juce::ScopedJuceInitialiser_GUI juce;
    DrainingListener companion;
    ravelto::processor::RaveltoProcessor p;
    RollingHead head;
    p.setPlayConfigDetails(2, 2, 48000.0, frames);
    p.prepareToPlay(48000.0, frames);
    p.setPlayHead(&head);
    juce::AudioProcessor::TrackProperties props;
    props.name = "Bass";
    p.updateTrackProperties(props);
    // After SkipWithError the loop below runs no iterations, so a run without a connection is
    // reported as an error and not as a timing.
    if (!p.instance().getSocketClient().connect("127.0.0.1", companion.port))
        state.SkipWithError("no bridge");
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    fill(buffer);
    for (auto _ : state) {
        // The buffer is not refilled, so whatever one call leaves in it is the next call's input.
        p.processBlock(buffer, midi);
        head.position += frames;
    }
    state.counters["dropStem"] = double(p.instance().getSocketClient().dropStem());
}

}  // namespace

BENCHMARK(BM_InterleaveBaseline)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_ProcessBlockSend)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_MAIN();
