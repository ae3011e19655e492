#pragma once

// The audio thread's side of the punch witness: applies one block with a
// sample time to the witness and publishes the result, so that another
// thread can copy a whole, consistent witness at any moment.

#include <cstdint>

#include "realtime/SeqlockCell.h"
#include "takes/witnesses/PlayheadInfo.h"
#include "takes/witnesses/PunchWitness.h"

namespace ravelto::witnesses {

class PunchWitnessFeed {
public:
    // More than this since the previous playing block means the stream was
    // interrupted (the host stopped calling us) rather than rolled.
    static constexpr std::int64_t kResumeGapNs = 1'000'000'001;

    // Audio thread, on a block whose position has a sample time.
    void onBlock(const PlayheadInfo& info, std::int32_t numSamples, std::int64_t nowNs) noexcept;

    // Any thread. False when the copy overlapped writes on every attempt.
    bool read(PunchWitness& out) const noexcept {
        std::uint64_t version = 0;
        return published_.read(out, version);
    }
    // Audio thread (or tests): the witness as last written.
    const PunchWitness& current() const noexcept { return witness_; }

private:
    void apply(const PlayheadInfo& info, std::int32_t numSamples, std::int64_t nowNs) noexcept;

    PunchWitness witness_;
    SeqlockCell<PunchWitness> published_;
};

}  // namespace ravelto::witnesses
