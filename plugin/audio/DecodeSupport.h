#pragma once

// The pieces every format's reader in AudioFileDecoder shares: bounded reads
// from the opened descriptor, and a collector of decoded frames that charges
// the memory budget before it allocates and never trusts a header's length.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioDecoder.h"

namespace ravelto::audio {

// Reads of the file's bytes by offset (pread: the descriptor's own position
// is never used, so nothing else can move it), within the size it had when
// it was opened.
class FileBytes {
public:
    FileBytes(int fd, std::int64_t size) : fd_(fd), size_(size < 0 ? 0 : size) {}
    // Exactly `count` bytes at `offset`, or false.
    bool read(std::int64_t offset, void* out, std::size_t count) const;
    // Up to `count` bytes; 0 at the end or on an error.
    std::size_t readSome(std::int64_t offset, void* out, std::size_t count) const;
    std::int64_t size() const noexcept { return size_; }

private:
    int fd_;
    std::int64_t size_;
};

using DecodeResult = AudioDecoder::Result;
using DecodeStatus = AudioDecoder::Status;

inline DecodeResult decodeOk() { return {}; }
DecodeResult decodeFailure(DecodeStatus status, std::string why);
// printf into a string, for the reasons the log lines give.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Checks shared by every format once its header is read: channel count,
// rate, and a length the header claims (0 when it claims none).
DecodeResult checkStreamFacts(std::int64_t channels, double rate, std::uint64_t claimedFrames,
                              const DecodeLimits& limits);

// The first one or two channels of the decoded frames, kept in blocks of a
// fixed size while the length is not known (each block charged before it is
// allocated), and joined into one vector per channel at the end. With a
// length known from bytes that are really there (uncompressed audio), the
// vectors are made to measure at once instead.
class FrameCollector {
public:
    FrameCollector(std::int32_t keepChannels, double rate, const DecodeLimits& limits);

    // Uncompressed audio: `frames` are present in the file; allocates them.
    DecodeResult reserveExactly(std::int64_t frames);
    // Appends `count` frames of one or two planar channels (`right` unused
    // for a mono file). Non-finite samples become silence: a NaN would
    // poison every bus the host mixes it into.
    DecodeResult append(const float* left, const float* right, std::size_t count);
    // Whether the deadline has passed, checked between pieces.
    DecodeResult checkTime() const;

    std::int64_t frames() const noexcept { return frames_; }
    // Moves the audio into `out` (charged exactly) and sets its frame count.
    DecodeResult finish(DecodedAudio& out);

    static constexpr std::size_t kBlockFrames = std::size_t(1) << 18;

private:
    DecodeResult charge(std::size_t bytes);

    std::int32_t keep_;
    double rate_;
    const DecodeLimits& limits_;
    std::int64_t maxFrames_;
    std::int64_t frames_ = 0;
    MemoryCharge memory_;
    bool exact_ = false;
    std::vector<float> exactChannels_[2];
    std::vector<std::vector<float>> blocks_[2];
};

// Each format's reader, called once its magic bytes were seen.
DecodeResult decodeWav(const FileBytes& bytes, const DecodeLimits& limits, DecodedAudio& out);
DecodeResult decodeAiff(const FileBytes& bytes, const DecodeLimits& limits, DecodedAudio& out);
DecodeResult decodeFlac(const FileBytes& bytes, const DecodeLimits& limits, DecodedAudio& out);
DecodeResult decodeOggVorbis(const FileBytes& bytes, const DecodeLimits& limits, DecodedAudio& out);

}  // namespace ravelto::audio
