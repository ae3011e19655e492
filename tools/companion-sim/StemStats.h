#pragma once

// Per-stem bookkeeping of the AUS frames received over all connections:
// duplicates by sequence number (discarded when "stemSeq" was announced),
// sequence gaps, host-position jumps and counts. Where the recording frames
// lie on the timeline is RecordingRuns' job.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace ravelto::companion_sim {

struct StemFrameInfo {
    std::string stemId;
    std::uint32_t sampleRate = 0;
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    std::int64_t hostPosition = -1;
    std::uint32_t sequenceWord = 0;
    std::uint64_t bytes = 0;
};

// One stretch of a stem's accepted frames in one format (rate and channels),
// in the order of arrival: a host that changes its sample rate while
// streaming starts a new one, and what each stretch covers on the host's
// timeline shows whether the stream stayed whole across the change.
struct FormatRun {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    std::uint64_t samples = 0;
    std::int64_t firstPosition = -1;  // host position of its first positioned frame
    std::int64_t endPosition = -1;    // where its last positioned frame ended
    std::uint64_t positionJumps = 0;  // within the stretch
};

struct StemStats {
    std::uint64_t frames = 0;         // accepted frames
    std::uint64_t samples = 0;        // accepted sample frames (per channel)
    std::uint64_t bytes = 0;          // accepted frame bytes
    std::uint64_t gaps = 0;           // sequence numbers skipped and not received since
    std::uint64_t duplicates = 0;     // frames whose sequence number was already held
    std::uint64_t discarded = 0;      // duplicates dropped (only with stemSeq)
    std::uint64_t positionJumps = 0;  // host position not continuing the previous frame
    std::uint64_t replayed = 0;       // frames marked as replayed copies
    std::uint64_t recording = 0;      // accepted frames with the recording bit
    std::uint64_t unsequenced = 0;    // frames without a sequence number
    std::uint64_t late = 0;           // frames older than the newest that filled a gap
    std::int64_t firstSequence = -1;
    std::int64_t lastSequence = -1;  // newest accepted sequence number
    // The host timeline the positioned frames reach: where the first began
    // and where the furthest ended (-1: none yet). With no position jump,
    // `samples` equal to endPosition - firstPosition means no sample of the
    // stretch is missing.
    std::int64_t firstPosition = -1;
    std::int64_t endPosition = -1;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    // Stretches of one format, at most kMaxFormatRuns (a peer could change
    // format on every frame); later changes join the last and are counted.
    std::vector<FormatRun> formatRuns;
    std::uint64_t formatChangesNotBooked = 0;
    std::uint32_t lastRate = 0;  // the format of the newest frame
    std::uint32_t lastChannels = 0;

    // Dedup window and position tracking.
    std::unordered_set<std::uint32_t> seen;
    std::deque<std::uint32_t> seenOrder;
    std::int64_t nextPosition = -1;  // where the next frame should start
};

class StemBook {
public:
    explicit StemBook(bool discard) : discardDuplicates_(discard) {}

    // True when the frame is accepted (not a discarded duplicate).
    bool record(const StemFrameInfo& frame);

    const std::map<std::string, StemStats>& stems() const { return byId_; }
    std::uint64_t acceptedFrames() const { return totalAccepted_; }

    static constexpr std::size_t kDedupWindow = 65'536;
    static constexpr std::size_t kMaxFormatRuns = 64;

private:
    bool discardDuplicates_;
    std::map<std::string, StemStats> byId_;
    std::uint64_t totalAccepted_ = 0;
};

}  // namespace ravelto::companion_sim
