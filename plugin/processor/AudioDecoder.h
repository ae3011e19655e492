#pragma once

// Reading a collaborator's audio file into memory. The plug-in decodes with
// the framework's own readers (JuceAudioDecoder); the loading rules are
// tested against that and against fakes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelto::processor {

struct DecodedAudio {
    std::vector<float> left;
    std::vector<float> right;       // empty for a mono file
    std::int32_t fileChannels = 0;  // as the file says (only the first two are kept)
    double sampleRate = 0.0;
    std::int64_t frames = 0;
};

// The broadcast-wave time reference, and under which key it was found.
struct TimeReference {
    enum class Key { None, BwfTimeReference, BwavTimeReference } key = Key::None;
    std::int64_t value = 0;
};

class AudioDecoder {
public:
    enum class Status {
        Ok,
        CannotRead,  // no reader for it, or the data is not what the header says
        Empty,       // no frames or no channels
        TooLong,     // longer than `maxSeconds`
    };

    virtual ~AudioDecoder() = default;
    // Decodes the whole file, or nothing at all: a file that fails part of
    // the way never yields audio.
    virtual Status decode(const std::string& path, double maxSeconds, DecodedAudio& out) = 0;
    // Nothing when no reader opens the file.
    virtual std::optional<TimeReference> timeReference(const std::string& path) = 0;
};

}  // namespace ravelto::processor
