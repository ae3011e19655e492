// Receive playback costs, each as a ratio to a baseline measured in the same
// run:
//  - loading a 5-minute stereo 44.1 kHz file into a 48 kHz instance (open,
//    decode, publish) against decoding the same file with JUCE alone;
//  - the audio thread mixing eight receive files into a 64-frame block
//    against a plain add of the same samples, at the files' own rate and
//    resampled from 44.1 kHz as they play.

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/AudioFileDecoder.h"
#include "audio/ReceiveLoader.h"
#include "bridge/BridgeLog.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Log sink that drops every line, so printing adds nothing to the timed sections.
void quiet(const char*) {}

// Writes 13,230,000 frames of 16-bit stereo in 300 one-second chunks, so the whole signal never
// sits in memory. The caller deletes the file.
juce::File writeFiveMinuteFile() {
    const int rate = 44100, frames = rate * 300;
    juce::File file = juce::File::createTempFile(".wav");
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 16, {}, 0));
    // A created writer deletes the stream in its own destructor, so the unique_ptr has to let go
    // of it or it would be freed twice.
    stream.release();
    juce::AudioBuffer<float> chunk(2, 44100);
    for (int done = 0; done < frames; done += chunk.getNumSamples()) {
        // The phase runs on from the frames already written, so the sine has no step between
        // chunks; the second channel has twice the frequency of the first.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < chunk.getNumSamples(); ++i)
                chunk.setSample(c, i, 0.5f * std::sin(0.01f * float(done + i) * float(c + 1)));
        writer->writeFromAudioSampleBuffer(chunk, 0, std::min(chunk.getNumSamples(), frames - done));
    }
    // The writer is destroyed as the function returns, which completes the WAV header and closes
    // the file before the caller opens it.
    return file;
}

// Takes the fastest of three rounds for each side, which leaves out rounds slowed by other work on
// the machine. Both sides alternate within a round, so they run under much the same conditions.
void benchLoad() {
    const juce::File file = writeFiveMinuteFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    double bestJuce = 1e9, bestLoad = 1e9;
    for (int round = 0; round < 3; ++round) {
        {
            // The time covers opening the file, allocating the full buffer and decoding. It is
            // read before the closing brace, so freeing them is not counted.
            const auto start = Clock::now();
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
            juce::AudioBuffer<float> all(2, int(reader->lengthInSamples));
            reader->read(&all, 0, int(reader->lengthInSamples), 0, true, true);
            bestJuce = std::min(bestJuce, secondsSince(start));
        }
        {
            // A new decoder, list and loader in each round keep an earlier load from being reused;
            // they are built before the clock starts.
            ravelto::audio::AudioFileDecoder decoder;
            ravelto::audio::ReceiveFileList files;
            ravelto::audio::ReceiveLoader loader(decoder, files);
            const auto start = Clock::now();
            if (!loader.loadReceiveFile(file.getFullPathName().toStdString(), 0, 48000.0))
                std::printf("load failed\n");
            bestLoad = std::min(bestLoad, secondsSince(start));
        }
    }
    file.deleteFile();
    std::printf(
        "load 5 min stereo 44.1 kHz -> 48 kHz: loadReceiveFile %.1f ms, JUCE decode alone %.1f ms, ratio %.2f\n",
        bestLoad * 1e3, bestJuce * 1e3, bestLoad / bestJuce);
}

// Mixes eight hand-built files of 480,000 frames that all start at sample 0. At 48000 their rate
// equals the output rate; at 44100 the same frames have to be resampled while they play.
void benchMix(std::int32_t fileRate) {
    constexpr int kFiles = 8, kBlock = 64, kFrames = 48000 * 10, kBlocks = kFrames / kBlock;
    ravelto::audio::ReceiveFileSnapshot snapshot;
    for (int f = 0; f < kFiles; ++f) {
        auto file = std::make_shared<ravelto::audio::ReceiveFile>();
        file->startSample = 0;
        file->startRate = 48000.0;
        file->sourceSampleRate = fileRate;
        file->frames = kFrames;
        file->left.assign(kFrames, 0.01f * float(f + 1));
        file->right.assign(kFrames, -0.01f * float(f + 1));
        file->channels = 2;
        snapshot.push_back(file);
    }
    std::vector<float> out0(kBlock), out1(kBlock);
    double bestMix = 1e9, bestAdd = 1e9;
    for (int round = 0; round < 7; ++round) {
        // Every round starts with all eight files active, whatever the last one left in the flags.
        for (auto& file : snapshot)
            file->active.store(true);
        auto start = Clock::now();
        // Runs 7,499 blocks, which is 479,936 output samples. At 44.1 kHz these span about 440,941
        // source frames, so no file runs out during the measurement at either rate.
        for (int b = 0; b < kBlocks - 1; ++b)
            ravelto::audio::mixReceiveFiles(snapshot, out0.data(), out1.data(), kBlock, std::int64_t(b) * kBlock,
                                            48000.0);
        bestMix = std::min(bestMix, secondsSince(start) / (kBlocks - 1));

        start = Clock::now();
        // The baseline adds stored samples one to one whatever the file's rate, so at 44.1 kHz the
        // ratio includes the cost of resampling.
        for (int b = 0; b < kBlocks - 1; ++b)
            for (const auto& file : snapshot) {
                const float* l = file->left.data() + std::size_t(b) * kBlock;
                const float* r = file->right.data() + std::size_t(b) * kBlock;
                for (int i = 0; i < kBlock; ++i)
                    out0[std::size_t(i)] += l[i];
                for (int i = 0; i < kBlock; ++i)
                    out1[std::size_t(i)] += r[i];
            }
        bestAdd = std::min(bestAdd, secondsSince(start) / (kBlocks - 1));
    }
    // Printing a sample of out0 makes that buffer's contents count as used, so the compiler cannot
    // discard the sums that produced it.
    std::printf(
        "mix 8 stereo %d Hz files into a 64-frame block at 48 kHz: mixReceiveFiles %.1f ns, plain add %.1f ns, "
        "ratio %.2f (first sample %g)\n",
        int(fileRate), bestMix * 1e9, bestAdd * 1e9, bestMix / bestAdd, double(out0[0]));
}

}  // namespace

int main() {
    // The sink is set before the first measurement, so it covers all three benchmarks.
    ravelto::bridge::setBridgeLogSink(quiet);
    benchMix(48000);
    benchMix(44100);
    benchLoad();
    return 0;
}
