#pragma once
// Request framing: a u32 length prefix, then a 15-byte header and the
// payload. Parsing is pure so that it can be tested and fuzzed apart from
// the pipes.

#include <cstdint>
#include <optional>

#include "codec-worker/Wire.h"

namespace ravelto::codec_worker {

constexpr std::uint32_t kRequestHeaderBytes = 15;
constexpr std::uint32_t kMinRequestLength = kRequestHeaderBytes;
constexpr std::uint32_t kMaxRequestLength = 32u * 1024 * 1024;
constexpr std::uint8_t kRequiredBits = 24;
constexpr std::uint32_t kMaxFrames = 8192;

enum RequestType : std::uint8_t {
    kFlacEncode = 1,
    kFlacDecode = 2,
    kCapabilities = 3,
    kOpusOpen = 4,
    kOpusEncode = 5,
    kOpusDecode = 6,
    kOpusClose = 7,
};

struct RequestHeader {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::uint8_t channels = 0;
    std::uint8_t bits = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t frames = 0;
};

struct Request {
    RequestHeader header;
    Bytes payload;  // points into the body it was parsed from
};

// Whether a length prefix announces a request; any other value ends the
// worker without a reply.
constexpr bool requestLengthValid(std::uint32_t length) {
    return length >= kMinRequestLength && length <= kMaxRequestLength;
}

// Splits a request body (the bytes after the length prefix) into header and
// payload; fails only when the body is shorter than the header.
std::optional<Request> parseRequestBody(Bytes body);

// The check every request type shares: 24-bit audio of 1..8192 frames.
bool passesCommonCheck(const RequestHeader& header);

}  // namespace ravelto::codec_worker
