#pragma once

// Joins the FLAC bundles of codec-worker into one .flac file. The worker
// encodes every request as a stream of its own: each bundle's cookie is a
// complete stream header and its frames are numbered from 0. One file for a
// whole take needs the header once, with the take's length in it, and the
// frames numbered on: each frame's number is rewritten and both of its
// checksums (CRC-8 of the header, CRC-16 of the frame) computed again.

#include <cstdint>
#include <optional>
#include <vector>

namespace ravelto::companion_sim::flac {

std::uint8_t crc8(const std::uint8_t* data, std::size_t length);
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

// A frame of a fixed-block-size stream with its frame number replaced by
// `number`; nothing when `frame` is not such a frame (bad sync, a
// variable-block-size stream, a header that runs past the end or fails its
// CRC-8, a frame whose CRC-16 does not match).
std::optional<std::vector<std::uint8_t>> renumberFrame(const std::vector<std::uint8_t>& frame, std::uint64_t number);

// The stream header (cookie) with the total sample count set; nothing when
// it is not "fLaC" followed by a STREAMINFO block.
std::optional<std::vector<std::uint8_t>> headerWithLength(const std::vector<std::uint8_t>& cookie,
                                                          std::uint64_t totalSamples);

}  // namespace ravelto::companion_sim::flac
