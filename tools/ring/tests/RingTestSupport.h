// Small pieces shared by the ring tests: an in-memory segment, a fake clock,
// a sink that keeps lines, frame patterns and a parser of ring-drain's
// output stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ring/DrainRecord.h"
#include "ring/LineSink.h"
#include "ring/RingClock.h"
#include "ring/RingLayout.h"

namespace ravelto::testing {

using ring::kFrameBytes;
using ring::kNumChannels;

// A zeroed segment in ordinary memory, aligned like a mapping.
class MemorySegment {
public:
    MemorySegment() : storage_(ring::kSegmentBytes / 8 + 1, 0) {}
    ring::RingView view() { return ring::RingView(reinterpret_cast<std::uint8_t*>(storage_.data())); }
    void setHeads(std::uint32_t writeHead, std::uint32_t readHead) {
        view().storeWriteHead(writeHead);
        view().storeReadHead(readHead);
    }

private:
    std::vector<std::uint64_t> storage_;
};

class FakeClock final : public ring::Clock {
public:
    std::uint64_t nowMs() override { return now; }
    std::uint64_t now = 1000000;
};

class LineCollector final : public ring::LineSink {
public:
    void line(const char* text) override { lines.emplace_back(text); }
    std::size_t countContaining(const std::string& needle) const {
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l.find(needle) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;
};

// Frames whose every byte depends on the frame's number and `seed`, so that
// misplaced, repeated or torn frames show.
inline std::vector<std::uint8_t> patternFrames(std::uint32_t frames, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(std::size_t{frames} * kFrameBytes);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// One ring-feed input record: the u32 frame count and the frames.
inline std::string feedRecord(const std::vector<std::uint8_t>& frames) {
    std::string record(4, '\0');
    ring::putLittleEndianU32(reinterpret_cast<std::uint8_t*>(record.data()),
                             static_cast<std::uint32_t>(frames.size() / kFrameBytes));
    record.append(reinterpret_cast<const char*>(frames.data()), frames.size());
    return record;
}

inline std::string feedHeaderOnly(std::uint32_t blockFrames) {
    std::string record(4, '\0');
    ring::putLittleEndianU32(reinterpret_cast<std::uint8_t*>(record.data()), blockFrames);
    return record;
}

// The number the driver simulator's counter signal puts in a frame
// (sample c of frame n holds n * 66 + c): returns n, or -1 when the frame is
// not a well-formed counter frame.
inline std::int64_t counterFrameNumber(const std::uint8_t* frame) {
    std::uint32_t first = 0;
    std::memcpy(&first, frame, 4);
    for (std::uint32_t c = 1; c < kNumChannels; ++c) {
        std::uint32_t sample = 0;
        std::memcpy(&sample, frame + c * 4, 4);
        if (sample != first + c)
            return -1;
    }
    if (first % kNumChannels != 0)
        return -1;
    return first / kNumChannels;
}

// One record of ring-drain's output.
struct DrainRecord {
    bool gap = false;
    std::uint32_t frames = 0;           // audio frames, or frames dropped for a gap
    std::vector<std::uint8_t> payload;  // audio only
};

// Splits a complete output stream (after "READY\n") into records; stops at a
// torn record and reports it through `complete`.
inline std::vector<DrainRecord> parseDrainStream(const std::string& bytes, bool* complete = nullptr) {
    std::vector<DrainRecord> records;
    std::size_t at = 0;
    bool whole = true;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            whole = false;
            break;
        }
        const std::uint32_t header = ring::getLittleEndianU32(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
        at += 4;
        DrainRecord record;
        if (ring::isGapMarker(header)) {
            record.gap = true;
            record.frames = ring::gapMarkerFrames(header);
        } else {
            record.frames = header;
            const std::size_t size = std::size_t{header} * kFrameBytes;
            if (bytes.size() - at < size) {
                whole = false;
                break;
            }
            record.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        records.push_back(std::move(record));
    }
    if (complete != nullptr)
        *complete = whole;
    return records;
}

}  // namespace ravelto::testing
