#pragma once

// Builders for every bridge frame. Each writes into caller-provided memory
// (no allocation; returns the bytes written, or 0 when the input is out of
// range or the space is too small) and has an appending convenience form for
// code that may allocate (the message thread, the companion substitute).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ravelto::wire {

// --- AUC: one JSON message, both directions --------------------------------
std::size_t aucFrameSize(std::size_t payloadLength);
std::size_t writeAucFrame(std::uint8_t* out, std::size_t space, std::string_view json);
// Appends the frame; false (nothing appended) when the payload is empty or
// above the cap.
bool appendAucFrame(std::vector<std::uint8_t>& out, std::string_view json);

// --- AUS: one block of stem audio, plug-in to companion --------------------
struct StemFrameHeader {
    std::string_view stemId;           // 1..64 ASCII bytes
    std::uint32_t sampleRate = 48000;  // Hz
    std::uint32_t frames = 0;
    std::uint32_t channels = 2;      // 1 or 2
    std::int64_t hostPosition = -1;  // -1: the host gave none
    std::uint32_t sequenceWord = 0;  // see makeSequenceWord
};
// 0 when the id length or channel count is out of range.
std::size_t ausFrameSize(std::size_t stemIdLength, std::uint32_t frames, std::uint32_t channels);
// Writes only the header (magic to sequence word) after checking that the
// whole frame fits in `space`; returns the header length (29 + id length), so
// the audio path can interleave the samples straight into the frame.
std::size_t writeAusHeader(std::uint8_t* out, std::size_t space, const StemFrameHeader& header);
// `samples` holds frames × channels interleaved floats.
std::size_t writeAusFrame(std::uint8_t* out, std::size_t space, const StemFrameHeader& header, const float* samples);
bool appendAusFrame(std::vector<std::uint8_t>& out, const StemFrameHeader& header, const float* samples);

// --- AUL: live audio, companion to plug-in ---------------------------------
// Version 1 is mono; version 2 carries a channel count (0 is read as 1).
// `sampleCount` 16-bit samples, interleaved; `opaque` is the companion's own
// 32-bit value at offset 8.
bool appendAulFrame(std::vector<std::uint8_t>& out, int version, std::uint16_t channels, const std::int16_t* samples,
                    std::size_t sampleCount, std::uint32_t opaque = 0);

// --- RCV: a collaborator's file is ready, companion to plug-in -------------
// `name` is written as given (at most 255 bytes, else false).
bool appendRcvFrame(std::vector<std::uint8_t>& out, std::uint8_t slot, std::string_view name,
                    std::int64_t startSamples);

// --- APP: cloud link state, companion to plug-in ---------------------------
void appendAppFrame(std::vector<std::uint8_t>& out, bool linked);

}  // namespace ravelto::wire
