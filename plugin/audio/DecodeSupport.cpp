/*
 * Reads a file's bytes by offset and gathers decoded frames into one float vector per kept
 * channel. A reader takes its header through FileBytes, has the facts checked by checkStreamFacts,
 * then builds a FrameCollector, appends audio piece by piece and calls finish once. The collector
 * stores in one of two ways, chosen by whether reserveExactly ran before the first append: vectors
 * of the final size, or a growing list of blocks that finish joins. A failure from any step is a
 * returned result, after which the collector is to be dropped, not continued.
 */
#include "audio/DecodeSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace ravelto::audio {

namespace {

// Rates outside this are no recording's: a header saying 0, 3 or a million
// hertz is a damaged or a hostile file (and would make an hour's cap mean
// nothing).
constexpr double kLowestRate = 1000.0;
constexpr double kHighestRate = 768000.0;

}  // namespace

std::size_t FileBytes::readSome(std::int64_t offset, void* out, std::size_t count) const {
    if (offset < 0 || offset >= size_ || count == 0)
        return 0;
    // Cut to what the file held when opened: with a size of 100, asking for 32 bytes at offset 90
    // reads 10.
    count = std::size_t(std::min<std::int64_t>(std::int64_t(count), size_ - offset));
    for (;;) {
        const ssize_t got = ::pread(fd_, out, count, off_t(offset));
        if (got >= 0)
            return std::size_t(got);
        // A signal that interrupts the call is no failure, so it is tried again. Other errors give
        // 0, which callers cannot tell from the end of the file.
        if (errno != EINTR)
            return 0;
    }
}

bool FileBytes::read(std::int64_t offset, void* out, std::size_t count) const {
    auto* to = static_cast<unsigned char*>(out);
    // pread may return less than asked, so the rest is fetched from where it stopped. On false,
    // `out` may already be partly overwritten.
    while (count > 0) {
        const std::size_t got = readSome(offset, to, count);
        if (got == 0)
            return false;
        to += got;
        offset += std::int64_t(got);
        count -= got;
    }
    return true;
}

DecodeResult decodeFailure(DecodeStatus status, std::string why) { return {status, std::move(why)}; }

std::string printed(const char* format, ...) {
    // A longer message is cut to 191 characters, because vsnprintf keeps the last byte for the
    // terminator.
    char text[192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

DecodeResult checkStreamFacts(std::int64_t channels, double rate, std::uint64_t claimedFrames,
                              const DecodeLimits& limits) {
    if (channels <= 0)
        return decodeFailure(DecodeStatus::Empty, "no channels");
    if (channels > limits.maxChannels)
        return decodeFailure(DecodeStatus::TooWide, printed("%lld channels; at most %d are read",
                                                            static_cast<long long>(channels), int(limits.maxChannels)));
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused as well.
    if (!(rate >= kLowestRate && rate <= kHighestRate))
        return decodeFailure(DecodeStatus::BadRate, printed("a sample rate of %g Hz", rate));
    // Compared in frames, so nothing is divided: a cap of 3,600 seconds at 48,000 Hz allows
    // 172,800,000 frames. A claim of 0 passes, and append then enforces the cap on the real audio.
    if (double(claimedFrames) > limits.maxSeconds * rate)
        return decodeFailure(DecodeStatus::TooLong, "its header says so");
    return decodeOk();
}

// Keeps a reference to `limits`, which must therefore outlive the collector. Channels past the
// second are never stored, whatever count is passed in.
FrameCollector::FrameCollector(std::int32_t keepChannels, double rate, const DecodeLimits& limits)
    : keep_(keepChannels >= 2 ? 2 : 1),
      rate_(rate),
      limits_(limits),
      maxFrames_(std::int64_t(std::floor(limits.maxSeconds * rate))),
      memory_(limits.memory != nullptr ? MemoryCharge(*limits.memory) : MemoryCharge()) {}

DecodeResult FrameCollector::charge(std::size_t bytes) {
    // Having no budget counts as a refusal, so no audio is stored unless something accounts for
    // it.
    if (limits_.memory == nullptr || !memory_.grow(bytes))
        return decodeFailure(DecodeStatus::OverBudget,
                             printed("the collaborators' files of this process would hold more than %zu MiB",
                                     limits_.memory != nullptr ? limits_.memory->limit() >> 20 : std::size_t(0)));
    return decodeOk();
}

DecodeResult FrameCollector::checkTime() const {
    if (std::chrono::steady_clock::now() >= limits_.deadline)
        return decodeFailure(DecodeStatus::TooSlow, "reading it took longer than a load may");
    return decodeOk();
}

DecodeResult FrameCollector::reserveExactly(std::int64_t frames) {
    if (frames > maxFrames_)
        return decodeFailure(DecodeStatus::TooLong, "its header says so");
    // Charged before the resize: 48,000 stereo frames come to 384,000 bytes. The vectors start
    // zero-filled, and finish checks that append really filled them.
    if (auto charged = charge(std::size_t(frames) * std::size_t(keep_) * sizeof(float));
        charged.status != DecodeStatus::Ok)
        return charged;
    for (int c = 0; c < keep_; ++c)
        exactChannels_[c].resize(std::size_t(frames));
    exact_ = true;
    return decodeOk();
}

DecodeResult FrameCollector::append(const float* left, const float* right, std::size_t count) {
    if (count == 0)
        return decodeOk();
    // Subtracting from the cap, rather than adding to the frame count, keeps the comparison free
    // of overflow.
    if (std::int64_t(count) > maxFrames_ - frames_)
        return decodeFailure(DecodeStatus::TooLong, "its audio says so");
    const float* from[2] = {left, right != nullptr ? right : left};
    if (exact_) {
        if (frames_ + std::int64_t(count) > std::int64_t(exactChannels_[0].size()))
            return decodeFailure(DecodeStatus::Damaged, "more audio than its header says");
        for (int c = 0; c < keep_; ++c) {
            float* to = exactChannels_[c].data() + frames_;
            for (std::size_t i = 0; i < count; ++i)
                to[i] = std::isfinite(from[c][i]) ? from[c][i] : 0.0f;
        }
        frames_ += std::int64_t(count);
        return decodeOk();
    }
    std::size_t done = 0;
    while (done < count) {
        // The write position comes from frames_ alone, so 0 means that there is no block yet or
        // the last one is full. With 262,000 frames held, appending 1,000 puts 144 into the first
        // block and 856 into a new one.
        const std::size_t inBlock = std::size_t(frames_) % kBlockFrames;
        if (inBlock == 0) {
            if (auto charged = charge(kBlockFrames * std::size_t(keep_) * sizeof(float));
                charged.status != DecodeStatus::Ok)
                return charged;
            for (int c = 0; c < keep_; ++c)
                blocks_[c].emplace_back(kBlockFrames);
        }
        const std::size_t n = std::min(count - done, kBlockFrames - inBlock);
        for (int c = 0; c < keep_; ++c) {
            float* to = blocks_[c].back().data() + inBlock;
            const float* in = from[c] + done;
            for (std::size_t i = 0; i < n; ++i)
                to[i] = std::isfinite(in[i]) ? in[i] : 0.0f;
        }
        done += n;
        frames_ += std::int64_t(n);
    }
    return decodeOk();
}

DecodeResult FrameCollector::finish(DecodedAudio& out) {
    if (frames_ <= 0)
        return decodeFailure(DecodeStatus::Empty, "no audio");
    std::vector<float> channels[2];
    if (exact_) {
        if (frames_ != std::int64_t(exactChannels_[0].size()))
            return decodeFailure(DecodeStatus::Truncated, "less audio than its header says");
        for (int c = 0; c < keep_; ++c)
            channels[c] = std::move(exactChannels_[c]);
    } else {
        // Joined to measure: the blocks are let go one by one as they are
        // copied, so the file never holds more than its length plus a block.
        const std::size_t total = std::size_t(frames_);
        // The joined vectors are charged on top of the blocks, which give their share back only as
        // they are copied. A file whose blocks all fitted can therefore still be refused here.
        if (auto charged = charge(total * std::size_t(keep_) * sizeof(float)); charged.status != DecodeStatus::Ok)
            return charged;
        for (int c = 0; c < keep_; ++c) {
            channels[c].resize(total);
            std::size_t at = 0;
            for (auto& block : blocks_[c]) {
                // The last block is usually part full: 300,000 frames are copied as 262,144 and
                // then 37,856.
                const std::size_t n = std::min(kBlockFrames, total - at);
                std::copy_n(block.data(), n, channels[c].data() + at);
                at += n;
                // Swapping with an empty vector frees the storage, where clear would keep its
                // capacity. The charge given back is one channel's part of what append took for
                // this block.
                std::vector<float>().swap(block);
                memory_.shrink(kBlockFrames * sizeof(float));
            }
            blocks_[c].clear();
        }
    }
    out.left = std::move(channels[0]);
    out.right = keep_ == 2 ? std::move(channels[1]) : std::vector<float>();
    // The charge moves along with the samples, so the budget counts them for as long as the result
    // holds it.
    out.memory = std::move(memory_);
    out.frames = frames_;
    out.sampleRate = rate_;
    return decodeOk();
}

}  // namespace ravelto::audio
