#include "takes/witnesses/InputWitness.h"

#include <bit>
#include <cstring>

namespace ravelto::witnesses {
namespace {

constexpr std::int32_t kHistory = InputWitness::kHistorySamples;

// Runs `f(offset, ringIndex, length)` over the ring stretch of `length`
// samples starting at ring index `start`, in at most two straight pieces.
template <class F>
bool forRingPieces(std::int32_t start, std::int32_t length, F f) {
    const std::int32_t first = length < kHistory - start ? length : kHistory - start;
    if (!f(0, start, first))
        return false;
    if (first < length)
        return f(first, 0, length - first);
    return true;
}

// Both scans look at the first sample alone (most blocks differ right
// there), then test fixed-size chunks without a branch per sample, which the
// compiler vectorises, stopping after the first chunk that fails. A ragged
// end is covered by one last chunk overlapping the previous one.
constexpr std::int32_t kScanChunk = 64;

template <class Fails>
bool everyChunkPasses(std::int32_t n, Fails chunkFails) {
    if (n < kScanChunk)
        return !chunkFails(0, n);
    std::int32_t i = 0;
    for (; i + kScanChunk <= n; i += kScanChunk) {
        if (chunkFails(i, kScanChunk))
            return false;
    }
    return i == n || !chunkFails(n - kScanChunk, kScanChunk);
}

bool samplesEqual(const float* a, const float* b, std::int32_t n) {
    if (n > 0 && a[0] != b[0])
        return false;
    return everyChunkPasses(n, [a, b](std::int32_t at, std::int32_t len) {
        unsigned differs = 0;
        if (len == kScanChunk) {
            for (std::int32_t k = 0; k < kScanChunk; ++k)
                differs |= unsigned(a[at + k] != b[at + k]);
        } else {
            for (std::int32_t k = 0; k < len; ++k)
                differs |= unsigned(a[at + k] != b[at + k]);
        }
        return differs != 0;
    });
}

bool allZero(const float* a, std::int32_t n) {
    if (n > 0 && a[0] != 0.0f)
        return false;
    return everyChunkPasses(n, [a](std::int32_t at, std::int32_t len) {
        unsigned nonZero = 0;
        if (len == kScanChunk) {
            for (std::int32_t k = 0; k < kScanChunk; ++k)
                nonZero |= unsigned(a[at + k] != 0.0f);
        } else {
            for (std::int32_t k = 0; k < len; ++k)
                nonZero |= unsigned(a[at + k] != 0.0f);
        }
        return nonZero != 0;
    });
}

void countEvent(std::atomic<std::uint64_t>& counter, std::atomic<std::int64_t>& first, std::uint64_t amount,
                std::int64_t position) {
    counter.fetch_add(amount, std::memory_order_relaxed);
    std::int64_t unset = ravelto::takes::SharedTakeState::kUnsetPosition;
    first.compare_exchange_strong(unset, position, std::memory_order_relaxed);
}

}  // namespace

void InputWitness::clearHistoryState() noexcept {
    total_ = 0;
    writeIndex_ = 0;
    prevLength_ = 0;
    prevRepeat_ = false;
    prevStale_ = false;
}

void InputWitness::clearAll() noexcept {
    clearHistoryState();
    mode_ = 0;
    silenceHistory_ = 0;
    countdown_ = 0;
    channelCount_ = 0;
    valid_ = false;
}

void InputWitness::appendToHistory(const Block& block, float* history) noexcept {
    for (std::int32_t c = 0; c < block.channelCount; ++c) {
        float* ring = history + std::size_t(c) * kHistory;
        const float* in = block.channels[c];
        forRingPieces(writeIndex_, block.numSamples, [&](std::int32_t offset, std::int32_t at, std::int32_t len) {
            std::memcpy(ring + at, in + offset, std::size_t(len) * sizeof(float));
            return true;
        });
    }
}

InputWitness::Outcome InputWitness::process(const Block& block, float* history,
                                            ravelto::takes::SharedTakeState& global) noexcept {
    Outcome out;
    const std::int32_t n = block.numSamples;
    const std::int32_t channels = block.channelCount;

    bool usable = n >= 1 && n <= kMaxBlock && block.channels != nullptr && channels >= 1 &&
                  channels <= kHistoryChannels && history != nullptr;
    for (std::int32_t c = 0; usable && c < channels; ++c)
        usable = block.channels[c] != nullptr;
    if (!usable) {
        clearAll();
        out.ignored = true;
        return out;
    }

    // 1. Mode, resets and channel-count changes.
    const std::uint32_t newMode = (block.hostRecording ? 1u : 0u) + (block.seenGlobalRecording ? 2u : 0u);
    bool modeChanged = false;
    const bool reset =
        resetRequested_.load(std::memory_order_relaxed) && resetRequested_.exchange(false, std::memory_order_acq_rel);
    if (reset) {
        clearAll();
        channelCount_ = channels;
    } else if (channels != channelCount_) {
        clearHistoryState();
        channelCount_ = channels;
    } else if (valid_) {
        modeChanged = newMode != mode_;
    }
    valid_ = true;
    mode_ = newMode;

    // 2. Silence.
    bool silent = true;
    for (std::int32_t c = 0; silent && c < channels; ++c)
        silent = allZero(block.channels[c], n);

    // 3. Repeat of the previous block. A host replaying its last buffer
    // verbatim is common and harmless to the take, so an exact copy is only
    // flagged; a copy whose last sample moved, right after a stale block, is
    // the signature of a host re-reading old input, and is reported.
    bool exactCopy = false;
    bool repeatReported = false;
    if (n > 1 && n == prevLength_) {
        const std::int32_t prevStart = (writeIndex_ - n + kHistory) % kHistory;
        bool headEqual = true;
        bool lastEqual = true;
        for (std::int32_t c = 0; headEqual && c < channels; ++c) {
            const float* ring = history + std::size_t(c) * kHistory;
            const float* in = block.channels[c];
            headEqual = forRingPieces(prevStart, n - 1, [&](std::int32_t offset, std::int32_t at, std::int32_t len) {
                return samplesEqual(in + offset, ring + at, len);
            });
            lastEqual = lastEqual && in[n - 1] == ring[(prevStart + n - 1) % kHistory];
        }
        if (headEqual && lastEqual) {
            exactCopy = true;
        } else if (headEqual) {
            repeatReported = block.sendRole && prevStale_ && !prevRepeat_;
        }
    }

    // 4. Lap-stale: the newest sample equals the one a full history earlier
    // on every channel (the slot it is about to overwrite), the input is not
    // silent there, and it is moving within the block.
    bool lapStale = false;
    if (n > 1 && !exactCopy && total_ + std::uint64_t(n) > std::uint64_t(kHistory)) {
        const std::int32_t lapIndex = (writeIndex_ + n - 1) % kHistory;
        bool same = true;
        bool nonZero = false;
        bool moving = false;
        for (std::int32_t c = 0; same && c < channels; ++c) {
            const float* in = block.channels[c];
            const float last = in[n - 1];
            same = last == history[std::size_t(c) * kHistory + std::size_t(lapIndex)];
            nonZero = nonZero || last != 0.0f;
            moving = moving || last != in[n - 2];
        }
        lapStale = same && nonZero && moving;
    }

    appendToHistory(block, history);

    if (repeatReported) {
        countEvent(instanceCounters_.repeatBlocks, instanceCounters_.firstRepeatAt, 1, block.hostPosition);
    }
    if (lapStale) {
        countEvent(instanceCounters_.lapStaleBlocks, instanceCounters_.firstLapStaleAt, 1, block.hostPosition);
    }

    // 5. Silence near a record-state change: the silent blocks among the 64
    // before it come from the history bits, the next 65 from the countdown.
    std::int32_t nearEdge = 0;
    if (modeChanged) {
        nearEdge = std::popcount(silenceHistory_);
        countdown_ = kNearEdgeBlocksAfter;
        silenceHistory_ = 0;
    } else {
        silenceHistory_ <<= 1;
    }
    if (silent) {
        if (countdown_ > 0) {
            ++nearEdge;
            --countdown_;
        } else {
            silenceHistory_ |= 1u;
        }
    } else if (countdown_ > 0) {
        --countdown_;
    }
    if (nearEdge > 0) {
        countEvent(instanceCounters_.nearEdgeSilentBlocks, instanceCounters_.firstNearEdgeAt, std::uint64_t(nearEdge),
                   block.hostPosition);
    }

    if (block.sendRole) {
        if (repeatReported)
            countEvent(global.inputRepeatBlocks, global.firstRepeatAt, 1, block.hostPosition);
        if (lapStale)
            countEvent(global.inputLapStaleBlocks, global.firstLapStaleAt, 1, block.hostPosition);
        if (nearEdge > 0) {
            countEvent(global.inputNearEdgeSilentBlocks, global.firstNearEdgeAt, std::uint64_t(nearEdge),
                       block.hostPosition);
        }
        global.sendBlocks.fetch_add(1, std::memory_order_relaxed);
    }

    prevLength_ = n;
    prevRepeat_ = exactCopy || repeatReported;
    prevStale_ = lapStale;
    total_ += std::uint64_t(n);
    writeIndex_ = (writeIndex_ + n) % kHistory;

    out.exactCopy = exactCopy;
    out.repeatReported = repeatReported;
    out.lapStale = lapStale;
    out.silent = silent;
    out.modeChanged = modeChanged;
    out.nearEdgeSilent = nearEdge;
    return out;
}

}  // namespace ravelto::witnesses
