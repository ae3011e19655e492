#pragma once
// Replies: u32 length (5 + payload), u32 id, u8 status, payload. A failure
// reply never carries a payload.

#include <array>
#include <cstdint>
#include <vector>

#include "codec-worker/Wire.h"

namespace ravelto::codec_worker {

constexpr std::uint8_t kStatusSuccess = 0;
constexpr std::uint8_t kStatusFailure = 1;
constexpr std::size_t kReplyHeaderBytes = 9;

struct Reply {
    std::uint8_t status = kStatusFailure;
    std::vector<std::uint8_t> payload;

    static Reply failure() { return {}; }
    static Reply success(std::vector<std::uint8_t> payload = {}) { return {kStatusSuccess, std::move(payload)}; }
};

std::array<std::uint8_t, kReplyHeaderBytes> replyHeader(std::uint32_t id, std::uint8_t status,
                                                        std::uint32_t payloadLength);

// Writes header and payload to `fd`, continuing after short writes. A write
// that fails is not retried: the reader is gone or broken, and the worker
// carries on with the next request regardless.
void respond(int fd, std::uint32_t id, std::uint8_t status, const std::uint8_t* payload, std::size_t length);

}  // namespace ravelto::codec_worker
