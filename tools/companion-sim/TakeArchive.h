#pragma once

// Saves every take of every stem losslessly, the way the companion does:
// each stretch a stem recorded goes, as the take it belongs to
// (TakeStretches.h), through codec-worker's FLAC encoder into one .flac file
// named by take id and stem, and each file is checked by decoding it with the
// reference `flac` tool: the samples must equal what arrived (as the 24-bit
// PCM the worker takes).

#include <cstdint>
#include <string>
#include <vector>

#include "companion-sim/SimState.h"

namespace ravelto::companion_sim {

struct TakeFile {
    std::string takeId;
    std::string stemId;
    int part = 1;   // which of the take's stretches on this stem (loop laps), from 1 in order of arrival
    int parts = 1;  // how many it has
    std::string path;
    std::int64_t start = 0;  // host position of the stretch's first recorded sample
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

// One file per take, stem and stretch: `<take>_<stem>.flac` when the take
// has one stretch on the stem, `<take>_<stem>_<n>.flac` for each of several
// (n from 1, in order of arrival); both reduced to safe file-name characters,
// and a name two stretches would share (ids differing only in unsafe
// characters) gets `-2`, `-3`, ... before `.flac`, so no file is written
// twice. Encodes, writes and verifies; one TAKE-FILE line per file on `out`.
std::vector<TakeFile> archiveTakes(const SimState& state, const std::string& folder, const ArchiveTools& tools);

// Float samples as the worker's wire PCM: signed 24-bit little-endian, the
// float scaled by 2^23, rounded and clamped.
std::vector<std::uint8_t> toPcm24(const float* samples, std::size_t count);

}  // namespace ravelto::companion_sim
