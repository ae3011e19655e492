#pragma once

// What all connections of companion-sim share: options, counters, the stem
// book, the WAV folder and the line output.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "companion-sim/Options.h"
#include "companion-sim/RecordingRuns.h"
#include "companion-sim/StemStats.h"
#include "companion-sim/TakeBook.h"
#include "companion-sim/WavWriter.h"

namespace ravelto::companion_sim {

struct Counters {
    std::uint64_t connections = 0;
    std::uint64_t hellos = 0;
    std::uint64_t badHellos = 0;  // hello fields missing, mistyped or out of range
    std::uint64_t badHeartbeats = 0;
    std::uint64_t badTestimonies = 0;  // playback testimony with a field missing or mistyped
    std::uint64_t controlMessages = 0;
    std::uint64_t badJson = 0;  // AUC payloads that are not a JSON object
    std::uint64_t badAucHeaders = 0;
    std::uint64_t badAusHeaders = 0;
    std::uint64_t resyncBytes = 0;  // bytes that started no frame
    std::uint64_t bytesIn = 0;
    std::uint64_t wavFormatChanges = 0;             // frames not written: the stem's format changed
    std::map<std::string, std::uint64_t> messages;  // control messages by "t"
};

// Machine-readable lines on standard output, flushed one by one so that a
// parent process can follow them.
class LineOutput {
public:
    explicit LineOutput(std::FILE* stream) : out_(stream) {}
    void line(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fputc('\n', out_);
        std::fflush(out_);
    }

private:
    std::FILE* out_;
};

struct SimState {
    SimState(Options o, LineOutput& output) : options(std::move(o)), stems(options.announces("stemSeq")), out(output) {
        if (!options.wavDir.empty())
            wav = std::make_unique<WavFolder>(options.wavDir);
    }
    // Milliseconds since companion-sim started: when a control message or a
    // stem frame arrived. Take edges and recording frames are booked on this
    // one clock so that the archive can tell which take a stretch of audio
    // came in with.
    long long nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    }

    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    Options options;
    StemBook stems;
    TakeBook takes;
    RecordingRuns recordings{!options.takesDir.empty()};
    Counters counters;
    std::unique_ptr<WavFolder> wav;
    LineOutput& out;
    int openConnections = 0;
};

}  // namespace ravelto::companion_sim
