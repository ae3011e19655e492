#pragma once

// Test helpers: a stem's frames and a take's edges as a plug-in sends them,
// on companion-sim's arrival clock, with the connection dropping when asked.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion-sim/RecordingRuns.h"
#include "companion-sim/TakeBook.h"

namespace ravelto::companion_sim::tests {

// One stem as the plug-in streams it: stereo blocks of 512 frames at 48 kHz,
// a sine of its own frequency, one block made every 10.67 ms. A block arrives
// as it is made; one made while the connection is down arrives, in order with
// the others held back, when the connection is up again.
class StemFeed {
public:
    static constexpr std::uint32_t kRate = 48'000;
    static constexpr std::uint32_t kBlock = 512;

    StemFeed(RecordingRuns& runs, std::string stemId, double frequency)
        : runs_(&runs), stem_(std::move(stemId)), frequency_(frequency) {}

    void dropConnection(double fromMs, double untilMs) {
        downFrom_ = fromMs;
        downUntil_ = untilMs;
    }
    // The host jumps to `position` (a locate, or a loop's return to its start).
    void locate(std::int64_t position) { position_ = position; }
    // Blocks until `untilMs` of made time, flagged recording or not.
    void play(double untilMs, bool recording) {
        while (madeMs_ < untilMs)
            block(recording);
    }

    double madeMs() const { return madeMs_; }
    std::int64_t position() const { return position_; }
    // What the stem sounds like at a host position (what a test expects back).
    float sample(std::int64_t position, int channel) const {
        return 0.5f * float(std::sin(frequency_ * double(position) / kRate * 6.283185307 + channel));
    }

private:
    void block(bool recording) {
        std::vector<float> audio(2 * kBlock);
        for (std::uint32_t i = 0; i < kBlock; ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio[2 * i + std::size_t(ch)] = sample(position_ + i, ch);
        std::vector<std::uint8_t> bytes(audio.size() * sizeof(float));
        std::memcpy(bytes.data(), audio.data(), bytes.size());
        RecordingFrame frame;
        frame.recording = recording;
        frame.hostPosition = position_;
        frame.sampleRate = kRate;
        frame.channels = 2;
        frame.frames = kBlock;
        frame.sampleBytes = bytes.data();
        const bool held = madeMs_ >= downFrom_ && madeMs_ < downUntil_;
        frame.arrivalMs = static_cast<long long>(std::floor(held ? downUntil_ : madeMs_));
        runs_->note(stem_, frame);
        position_ += kBlock;
        madeMs_ += 1000.0 * kBlock / kRate;
    }

    RecordingRuns* runs_;
    std::string stem_;
    double frequency_;
    std::int64_t position_ = 0;
    double madeMs_ = 0;
    double downFrom_ = -1, downUntil_ = -1;
};

inline nlohmann::json recEdge(const std::string& takeId, bool recording) {
    return {{"t", "rec"}, {"recording", recording}, {"takeId", takeId}, {"timeInSamples", "0"}};
}

// A take's edges as the record owner sends them: the start a little after the
// first recorded block (the start is debounced), a heartbeat every 2 s, the
// stop a little after the last block and its two re-sends a second apart.
// Edges said before `lostUntilMs` are lost (the owner's connection was down:
// the plug-in drops a control message it cannot send).
inline void noteTake(TakeBook& book, const std::string& takeId, long long startMs, long long stopMs,
                     long long lostUntilMs = -1) {
    for (long long at = startMs; at < stopMs; at += 2'000)
        if (at >= lostUntilMs)
            book.note(1, "rec", recEdge(takeId, true), at);
    for (long long at = stopMs; at <= stopMs + 2'000; at += 1'000)
        if (at >= lostUntilMs)
            book.note(1, "rec", recEdge(takeId, false), at);
}

}  // namespace ravelto::companion_sim::tests
