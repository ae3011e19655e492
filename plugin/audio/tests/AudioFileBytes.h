#pragma once

// Audio files as bytes, for the tests of collaborators' files: written here
// by hand (WAV, AIFF) or by the reference encoders (libFLAC, libvorbisenc),
// never by the decoder under test, and bent into the hostile shapes a
// collaborator's machine could send (frames too wide, headers that promise
// more than the file holds, files cut short).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelto::audio::test_files {

// Sample i of channel c of the test signal: a ramp that differs per channel
// and stays inside ±1.
float signal(std::int64_t i, int c);

// A WAV file, said field by field: Wav().channels(2).frames(480).bytes().
class Wav {
public:
    Wav& channels(int n) {
        channels_ = n;
        return *this;
    }
    Wav& rate(std::uint32_t hertz) {
        rate_ = hertz;
        return *this;
    }
    // 8, 16, 24, 32 (integer) or 32, 64 (float).
    Wav& bits(int n) {
        bits_ = n;
        return *this;
    }
    Wav& isFloat() {
        float_ = true;
        return *this;
    }
    Wav& frames(std::int64_t n) {
        frames_ = n;
        return *this;
    }
    // A bext chunk with this time reference.
    Wav& timeReference(std::uint64_t samples) {
        timeReference_ = samples;
        return *this;
    }
    // The data chunk's size field, when it lies.
    Wav& claimingDataBytes(std::uint32_t bytes) {
        claimedDataBytes_ = bytes;
        return *this;
    }
    std::string bytes() const;

private:
    int channels_ = 1;
    std::uint32_t rate_ = 48000;
    int bits_ = 16;
    bool float_ = false;
    std::int64_t frames_ = 0;
    std::optional<std::uint64_t> timeReference_;
    std::optional<std::uint32_t> claimedDataBytes_;
};

// An AIFF or AIFF-C file: Aiff().channels(2).frames(480).bytes().
class Aiff {
public:
    Aiff& channels(int n) {
        channels_ = n;
        return *this;
    }
    Aiff& rate(double hertz) {
        rate_ = hertz;
        return *this;
    }
    Aiff& bits(int n) {
        bits_ = n;
        return *this;
    }
    // "NONE", "sowt" or "fl32": an AIFF-C file.
    Aiff& compression(std::string type) {
        compression_ = std::move(type);
        return *this;
    }
    Aiff& frames(std::int64_t n) {
        frames_ = n;
        return *this;
    }
    // The common chunk's frame count, when it lies.
    Aiff& claimingFrames(std::uint32_t n) {
        claimedFrames_ = n;
        return *this;
    }
    std::string bytes() const;

private:
    int channels_ = 1;
    double rate_ = 48000.0;
    int bits_ = 16;
    std::string compression_;
    std::int64_t frames_ = 0;
    std::optional<std::uint32_t> claimedFrames_;
};

// 16-bit FLAC of `frames` frames of signal(), through libFLAC's encoder.
std::string flacBytes(int channels, std::uint32_t rate, std::int64_t frames);
// The same stream's header alone, saying it holds `frames` frames: 42 bytes,
// no frame after it.
std::string flacHeaderOnly(int channels, std::uint32_t rate, std::int64_t frames);

// Ogg Vorbis of `frames` frames of signal(), through libvorbisenc.
std::string oggVorbisBytes(int channels, std::uint32_t rate, std::int64_t frames);
// The same with its last page saying the stream is `frames` frames long
// (its checksum made right again), so the header promises more than there is.
std::string oggVorbisClaiming(const std::string& ogg, std::int64_t frames);

}  // namespace ravelto::audio::test_files
