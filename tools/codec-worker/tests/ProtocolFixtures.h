/*
 * Builds request payloads as little-endian byte vectors and turns reply payloads back into structs
 * for tests that talk to the worker. The small put functions append to a vector and the get
 * functions read at an offset; the larger builders and readers are made from them. A test
 * typically generates PCM, wraps it in a payload, sends it with matching request fields and passes
 * the reply to the reader for that request. The readers return nullopt unless the sizes add up to
 * exactly the payload's length, so leftover bytes count as an error too. No state is kept between
 * calls.
 */
#pragma once
// Test-side builders and readers for the worker's payloads, written apart
// from the worker's own code so that a fault there is not mirrored here.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "codec-worker/tests/WorkerProcess.h"

namespace ravelto::codec_worker::testing {

inline void putU16(ByteVector& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void putU32(ByteVector& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// at() throws std::out_of_range past the end; readBundle relies on that for its fixed-size fields.
inline std::uint16_t getU16(const ByteVector& in, std::size_t at) {
    return static_cast<std::uint16_t>(in.at(at) | (in.at(at + 1) << 8));
}
inline std::uint32_t getU32(const ByteVector& in, std::size_t at) {
    // Each byte is widened before the shift, because a top byte of 0x80 or more shifted as an int
    // would reach the sign bit.
    return std::uint32_t(in.at(at)) | (std::uint32_t(in.at(at + 1)) << 8) | (std::uint32_t(in.at(at + 2)) << 16) |
           (std::uint32_t(in.at(at + 3)) << 24);
}

// Keeps the low three bytes of the two's complement value, so -1 becomes FF FF FF. Values have to
// lie within -8388608 to 8388607, as the top byte is dropped.
inline void putSample24(ByteVector& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u >> 16));
}
inline std::int32_t getSample24(const ByteVector& in, std::size_t at) {
    const std::uint32_t u =
        std::uint32_t(in.at(at)) | (std::uint32_t(in.at(at + 1)) << 8) | (std::uint32_t(in.at(at + 2)) << 16);
    // Shifting up by 8 brings the 24-bit sign to the top bit, and the signed shift back copies it
    // down: 0xFFFFFF becomes 0xFFFFFF00 and then -1.
    return static_cast<std::int32_t>(u << 8) >> 8;
}

// Full-scale noise: the worst case for the encoder's output size.
inline ByteVector randomPcm(std::uint32_t frames, unsigned channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::int32_t> sample(-8388608, 8388607);
    ByteVector out;
    out.reserve(std::size_t(frames) * channels * 3);
    for (std::size_t i = 0; i < std::size_t(frames) * channels; ++i)
        putSample24(out, sample(rng));
    return out;
}

// A sine per channel (channel c at frequency * (c + 1)), starting at `firstFrame`.
inline ByteVector sinePcm(std::uint32_t frames, unsigned channels, double frequency, double rate, double amplitude,
                          std::uint64_t firstFrame = 0) {
    ByteVector out;
    out.reserve(std::size_t(frames) * channels * 3);
    // The phase follows from the absolute frame number, so blocks made with firstFrame 0, 960,
    // 1920 and so on form one unbroken sine.
    for (std::uint64_t n = firstFrame; n < firstFrame + frames; ++n) {
        for (unsigned c = 0; c < channels; ++c) {
            const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency * (c + 1) * double(n) / rate);
            // Scaling by 8388607 keeps an amplitude of 1.0 inside the positive 24-bit range.
            putSample24(out, static_cast<std::int32_t>(std::lround(v * 8388607.0)));
        }
    }
    return out;
}

// Laid out in bytes as a 16-bit cookie length, the cookie, the 32-bit pcmBytes, a 16-bit packet
// count, and then each packet behind its 32-bit size.
struct Bundle {
    ByteVector cookie;
    std::uint32_t pcmBytes = 0;
    std::vector<ByteVector> packets;
};

inline std::optional<Bundle> readBundle(const ByteVector& bytes) {
    try {
        Bundle b;
        std::size_t at = 0;
        const std::uint16_t cookieLength = getU16(bytes, at);
        at += 2;
        // Checked by hand because building a vector from iterators past the end does not throw as
        // at() does.
        if (at + cookieLength > bytes.size())
            return std::nullopt;
        b.cookie.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + cookieLength));
        at += cookieLength;
        b.pcmBytes = getU32(bytes, at);
        const std::uint16_t count = getU16(bytes, at + 4);
        at += 6;
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint32_t size = getU32(bytes, at);
            at += 4;
            if (at + size > bytes.size())
                return std::nullopt;
            b.packets.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
            at += size;
        }
        if (at != bytes.size())
            return std::nullopt;
        return b;
    } catch (const std::out_of_range&) {
        // Reached when the data stops inside a length, count or size field.
        return std::nullopt;
    }
}

// The inverse of readBundle. The cookie size and the packet count are narrowed to 16 bits, so
// neither may exceed 65535.
inline ByteVector writeBundle(const Bundle& b) {
    std::size_t size = 2 + b.cookie.size() + 4 + 2;
    for (const ByteVector& p : b.packets)
        size += 4 + p.size();
    ByteVector out;
    out.reserve(size);
    putU16(out, static_cast<std::uint16_t>(b.cookie.size()));
    out.insert(out.end(), b.cookie.begin(), b.cookie.end());
    putU32(out, b.pcmBytes);
    putU16(out, static_cast<std::uint16_t>(b.packets.size()));
    for (const ByteVector& p : b.packets) {
        putU32(out, static_cast<std::uint32_t>(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// --- Opus requests ---------------------------------------------------------

inline RequestFields opusFields(std::uint8_t type, std::uint32_t id, std::uint8_t channels) {
    // 960 frames at 48000 Hz are the 20 ms block that the Opus requests use.
    return RequestFields{type, id, channels, 24, 48000, 960};
}

inline ByteVector openPayload(std::uint32_t streamId, std::uint8_t direction, std::uint32_t bitRate) {
    ByteVector out;
    out.reserve(16);
    putU32(out, streamId);
    out.push_back(direction);
    putU32(out, bitRate);
    return out;
}

// readOpenReply fills this by position, so the order of the members has to match the order of its
// initialisers.
struct OpenReply {
    std::uint32_t priming = 0, framesPerPacket = 0, bitrate = 0, maxPacketBytes = 0;
    std::uint8_t cbr = 0;
    std::int32_t align = 0;
};

inline std::optional<OpenReply> readOpenReply(const ByteVector& p) {
    // Five 32-bit fields and the one-byte cbr flag: 5 * 4 + 1 = 21. The flag sits at offset 16,
    // which puts align at 17.
    if (p.size() != 21)
        return std::nullopt;
    return OpenReply{getU32(p, 0),  getU32(p, 4), getU32(p, 8),
                     getU32(p, 12), p[16],        static_cast<std::int32_t>(getU32(p, 17))};
}

// The PCM follows the id without a length of its own, so the frame and channel counts in the
// request fields have to agree with it.
inline ByteVector encodePayload(std::uint32_t streamId, const ByteVector& pcm) {
    ByteVector out;
    out.reserve(8 + pcm.size());
    putU32(out, streamId);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

// Reads a 16-bit count, then each packet behind its 16-bit size. One 320-byte packet makes a reply
// of 2 + 2 + 320 = 324 bytes; a count of zero gives an empty list, not nullopt.
inline std::optional<std::vector<ByteVector>> readEncodeReply(const ByteVector& p) {
    if (p.size() < 2)
        return std::nullopt;
    std::vector<ByteVector> packets;
    std::size_t at = 2;
    for (std::uint16_t i = 0; i < getU16(p, 0); ++i) {
        if (at + 2 > p.size())
            return std::nullopt;
        const std::uint16_t size = getU16(p, at);
        at += 2;
        if (at + size > p.size())
            return std::nullopt;
        packets.emplace_back(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    if (at != p.size())
        return std::nullopt;
    return packets;
}

// The packet bytes are appended even when lost is set, which lets a test send both together.
inline ByteVector decodePayload(std::uint32_t streamId, bool lost, const ByteVector& packet) {
    ByteVector out;
    out.reserve(8 + packet.size());
    putU32(out, streamId);
    out.push_back(lost ? 1 : 0);
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

struct DecodeReply {
    // Starts at a value outside the kinds 0 to 2 that the tests expect, so an unfilled reply
    // cannot pass for a real one.
    std::uint8_t kind = 0xFF;
    std::uint32_t frames = 0;
    std::vector<std::int32_t> samples;
};

inline std::optional<DecodeReply> readDecodeReply(const ByteVector& p, unsigned channels) {
    if (p.size() < 5)
        return std::nullopt;
    DecodeReply r{p[0], getU32(p, 1), {}};
    // The reply carries a frame count but no channel count, so the caller has to supply it. For
    // 960 stereo frames the size is 5 + 960 * 2 * 3 = 5765; passing 1 channel would give nullopt.
    // The check also ensures that the loop below reads whole samples.
    if (p.size() != 5 + std::size_t(r.frames) * channels * 3)
        return std::nullopt;
    for (std::size_t at = 5; at < p.size(); at += 3)
        r.samples.push_back(getSample24(p, at));
    return r;
}

}  // namespace ravelto::codec_worker::testing
