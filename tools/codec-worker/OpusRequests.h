#pragma once
// Request types 3 to 7: capabilities, and open, encode, decode and close of
// Opus streams.

#include "codec-worker/Reply.h"
#include "codec-worker/Request.h"

namespace ravelto::codec_worker {

constexpr std::uint32_t kMinOpusBitRate = 6000;
constexpr std::uint32_t kMaxOpusBitRate = 510000;
constexpr std::size_t kMaxOpusPacketBytes = 4096;

// Decode reply kinds.
constexpr std::uint8_t kDecodedPacket = 0;
constexpr std::uint8_t kConcealedByCodec = 1;
constexpr std::uint8_t kConcealedByFadeOut = 2;

Reply handleCapabilities(const Request& request);
Reply handleOpusOpen(const Request& request);
Reply handleOpusEncode(const Request& request);
Reply handleOpusDecode(const Request& request);
Reply handleOpusClose(const Request& request);

}  // namespace ravelto::codec_worker
