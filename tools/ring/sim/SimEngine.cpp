/*
 * Moves frames between the two rings and a private scratch buffer. Consuming copies a chunk out,
 * offers it to the capture callback and then advances the read head; producing fills the buffer
 * with the chosen signal, copies it in and then advances the write head. Both directions share
 * scratch_ and counters_, so calls on one engine must not overlap. Either ring may be absent, in
 * which case its calls do nothing and return zero.
 */
#include "ring/sim/SimEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ravelto::ring::sim {

namespace {

// Size of the scratch buffer in frames; longer transfers go through it in pieces.
constexpr std::uint32_t kChunkFrames = 4096;

}  // namespace

std::optional<Signal> parseSignal(const char* text) {
    if (std::strcmp(text, "counter") == 0)
        return Signal::Counter;
    if (std::strcmp(text, "silence") == 0)
        return Signal::Silence;
    if (std::strcmp(text, "sine") == 0)
        return Signal::Sine;
    return std::nullopt;
}

SimEngine::SimEngine(std::optional<RingView> in, std::optional<RingView> out, Signal signal)
    : in_(in), out_(out), signal_(signal), scratch_(std::size_t{kChunkFrames} * kFrameBytes) {}

// Loads both heads again for each chunk, so frames the peer adds meanwhile are taken too, up to
// maxFrames. If 10000 frames are waiting and no more arrive, the chunks are 4096, 4096 and 1808,
// and the next pass finds zero and ends.
std::uint32_t SimEngine::consume(std::uint32_t maxFrames, const Capture& capture) {
    if (!in_)
        return 0;
    std::uint32_t taken = 0;
    while (taken < maxFrames) {
        // The heads live in shared memory; the remainder keeps any stored value inside the ring.
        const std::uint32_t writeHead = in_->loadWriteHead() % kRingFrames;
        const std::uint32_t readHead = in_->loadReadHead() % kRingFrames;
        const std::uint32_t frames = std::min({occupancy(writeHead, readHead), maxFrames - taken, kChunkFrames});
        if (frames == 0)
            break;
        in_->copyOut(readHead, scratch_.data(), frames);
        if (capture)
            capture(scratch_.data(), frames);
        // Stored only after the copy, because moving the read head gives the space back to the
        // writer, which may overwrite it at once.
        in_->storeReadHead(advance(readHead, frames));
        taken += frames;
    }
    counters_.consumedIn += taken;
    return taken;
}

// Numbers frames from producedOut, so the caller must add each chunk to that counter after filling
// it and before filling the next.
void SimEngine::fillSignal(std::uint8_t* frames, std::uint32_t count) {
    switch (signal_) {
        case Signal::Silence:
            std::memset(frames, 0, std::size_t{count} * kFrameBytes);
            return;
        case Signal::Counter:
            for (std::uint32_t f = 0; f < count; ++f) {
                // With 66 channels, frame 102 starts at 6732 and its channel 5 holds 6737. The
                // cast lets the numbering wrap at 32 bits.
                const auto base = static_cast<std::uint32_t>((counters_.producedOut + f) * kNumChannels);
                for (std::uint32_t c = 0; c < kNumChannels; ++c) {
                    const std::uint32_t sample = base + c;
                    std::memcpy(frames + std::size_t{f} * kFrameBytes + c * kSampleBytes, &sample, sizeof sample);
                }
            }
            return;
        case Signal::Sine:
            for (std::uint32_t f = 0; f < count; ++f) {
                // 48000 frames hold exactly 440 cycles, so the remainder wraps without a jump and
                // keeps the phase small and precise however long the run. The 48000 is fixed and
                // does not follow the pacing rate.
                const double phase =
                    2.0 * std::numbers::pi * 440.0 * static_cast<double>((counters_.producedOut + f) % 48000) / 48000.0;
                const float sample = static_cast<float>(0.25 * std::sin(phase));
                for (std::uint32_t c = 0; c < kNumChannels; ++c) {
                    std::memcpy(frames + std::size_t{f} * kFrameBytes + c * kSampleBytes, &sample, sizeof sample);
                }
            }
            return;
    }
}

std::uint32_t SimEngine::produceWhatFits(std::uint32_t maxFrames) {
    if (!out_)
        return 0;
    // One head store for everything written, as a driver period would do.
    const std::uint32_t writeHead = out_->loadWriteHead() % kRingFrames;
    const std::uint32_t readHead = out_->loadReadHead() % kRingFrames;
    const std::uint32_t frames = std::min(freeSpace(writeHead, readHead), maxFrames);
    std::uint32_t position = writeHead;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t chunk = std::min(frames - done, kChunkFrames);
        fillSignal(scratch_.data(), chunk);
        position = out_->copyIn(position, scratch_.data(), chunk);
        counters_.producedOut += chunk;
        done += chunk;
    }
    // The new head makes the frames visible to the reader, so it is stored only once all chunks
    // are in place.
    if (frames > 0)
        out_->storeWriteHead(position);
    return frames;
}

// With room for 300 of 512 frames, 300 are written and 212 are added to skippedOut.
std::uint32_t SimEngine::produce(std::uint32_t frames) {
    if (!out_)
        return 0;
    const std::uint32_t written = produceWhatFits(frames);
    counters_.skippedOut += frames - written;
    return written;
}

void SimEngine::stampOut(std::uint8_t version) {
    if (out_)
        out_->storeVersion(version);
}

// Zero means either an empty ring or none at all. The two heads are loaded one after the other, so
// with a running peer the result is only a snapshot.
std::uint32_t SimEngine::inOccupancy() const {
    return in_ ? occupancy(in_->loadWriteHead() % kRingFrames, in_->loadReadHead() % kRingFrames) : 0;
}

std::uint32_t SimEngine::outOccupancy() const {
    return out_ ? occupancy(out_->loadWriteHead() % kRingFrames, out_->loadReadHead() % kRingFrames) : 0;
}

}  // namespace ravelto::ring::sim
