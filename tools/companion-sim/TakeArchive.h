#pragma once

// Saves every take of every stem losslessly, the way the companion does:
// each stem's audio of the take goes through codec-worker's FLAC encoder into
// one .flac file named by take id and stem, and each file is checked by
// decoding it with the reference `flac` tool: the samples must equal what
// arrived (as the 24-bit PCM the worker takes).

#include <cstdint>
#include <string>
#include <vector>

#include "companion-sim/SimState.h"

namespace ravelto::companion_sim {

struct TakeSpan {
    std::string takeId;
    std::int64_t start = 0;  // host position of the take's first sample
    std::int64_t stop = 0;   // one past its last
};

// Where the takes are: the stretches of timeline in which the stems were
// flagged recording, merged over all stems, each named by the take id of the
// "rec" edge that started it (its stated start within one second), or
// "takeN" where no edge speaks for it.
std::vector<TakeSpan> takeSpans(const SimState& state);

struct TakeFile {
    std::string takeId;
    std::string stemId;
    std::string path;
    std::int64_t start = 0;  // host position of the stem's first recorded sample in the take
    std::uint64_t frames = 0;
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t fileBytes = 0;
    std::uint64_t pcmBytes = 0;  // the 24-bit PCM it encodes
    bool verified = false;
    std::string error;
};

struct ArchiveTools {
    std::string codecWorker;  // path of codec-worker
    std::string flacTool;     // path of the reference `flac` program
};

// Cuts, encodes, writes and verifies; one TAKE-FILE line per file on `out`.
std::vector<TakeFile> archiveTakes(const SimState& state, const std::string& folder, const ArchiveTools& tools);

// Float samples as the worker's wire PCM: signed 24-bit little-endian, the
// float scaled by 2^23, rounded and clamped.
std::vector<std::uint8_t> toPcm24(const float* samples, std::size_t count);

}  // namespace ravelto::companion_sim
