#pragma once

// Reading a collaborator's audio file into memory, from a descriptor that
// was opened once (OpenedFile). Everything in the file is outside input: the
// plug-in's decoder (AudioFileDecoder) takes no size from a header on
// trust, reads in bounded pieces, and stops at a time limit and at the
// memory budget. The loading rules are tested against it and against fakes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/ReceiveMemoryBudget.h"

namespace ravelto::audio {

// The broadcast-wave time reference (samples since midnight at the file's
// own rate), and under which key it was found.
struct TimeReference {
    enum class Key { None, BwfTimeReference, BwavTimeReference } key = Key::None;
    std::uint64_t value = 0;
};

struct DecodedAudio {
    std::vector<float> left;
    std::vector<float> right;       // empty for a mono file
    MemoryCharge memory;            // what left and right hold, charged to the budget
    std::int32_t fileChannels = 0;  // as the file says (only the first two are kept)
    double sampleRate = 0.0;
    std::int64_t frames = 0;
    TimeReference timeReference;
};

struct DecodeLimits {
    double maxSeconds = 3600.0;
    // Frames wider than this are refused before anything is read: nothing
    // plays more than two channels, and a very wide frame is a hostile file.
    std::int32_t maxChannels = 64;
    // The load gives up once this has passed (checked between pieces).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Where the decoded audio is charged; nullptr: nothing may be kept.
    ReceiveMemoryBudget* memory = nullptr;
};

class AudioDecoder {
public:
    enum class Status {
        Ok,
        NotAudio,    // no format we read
        Damaged,     // a header that contradicts itself, or data its format says is broken
        Truncated,   // the file ends before its header says
        TooWide,     // more channels than maxChannels
        BadRate,     // a sample rate no one records at
        Empty,       // no frames or no channels
        TooLong,     // longer than maxSeconds
        OverBudget,  // the process's memory budget has no room for it
        TooSlow,     // the deadline passed
    };
    struct Result {
        Status status = Status::Ok;
        std::string why;  // what was wrong, for the log line
    };

    virtual ~AudioDecoder() = default;
    // Decodes the whole file from `fd` (`size` bytes when opened), or
    // nothing at all: a file that fails part of the way never yields audio.
    virtual Result decode(int fd, std::int64_t size, const DecodeLimits& limits, DecodedAudio& out) = 0;
};

}  // namespace ravelto::audio
