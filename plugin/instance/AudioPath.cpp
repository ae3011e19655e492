// The audio thread's side of the instance: never blocks, never allocates in
// steady state, makes no system call and never logs. Everything slow is left
// to the tick, which reads what is published here.

#include <cmath>

#include "instance/Instance.h"

namespace ravelto::instance {

namespace {

constexpr std::int64_t kCrumbIntervalNs = 10'000'000'000;  // at most one block crumb per 10 s

// Zero means no crumb has been recorded yet, and a clock that stepped back also counts as due, so
// it cannot silence crumbs. With the last crumb at 5 s, 14 s is too early and 15 s is due.
bool crumbDue(std::int64_t lastNs, std::int64_t nowNs) {
    return lastNs == 0 || nowNs < lastNs || nowNs - lastNs >= kCrumbIntervalNs;
}

}  // namespace

void Instance::processBlock(const AudioBlock& block, witnesses::PlayheadSource playhead,
                            const witnesses::PlayheadInfo& position, std::int64_t nowNs) noexcept {
    audioCallbackCount_.fetch_add(1, std::memory_order_relaxed);
    const int length = block.length;

    recordBlockSizeCrumbs(length, nowNs);

    takeWatch_.observeBlock(playhead, position, length, nowNs, crumbs_);

    // Read once so that the capture, receiving and playback decisions below agree within this
    // block, even if the role changes meanwhile.
    const auto role = effectiveRole();
    if (role == model::Role::Send || (role == model::Role::Session && masterRecord()))
        captureStem(block, position);

    takeWatch_.observeFrameRate(position, session_.cloudLinkOpenForAudio());

    measureInputLevel(block);
    lastBlockSamples_.store(length, std::memory_order_relaxed);

    // Tells the bridge's reactor whether live audio is for this track.
    receivePlayer_.setReceiving(role == model::Role::Receive);
    // Playback comes after capture and level measurement because it is handed the same channel
    // buffers. Run earlier, it could put played audio into the stem and the input level.
    if (role == model::Role::Receive)
        playReceive(block, position);
}

void Instance::recordBlockSizeCrumbs(int length, std::int64_t nowNs) noexcept {
    // The first block only sets the baseline and does not count as a change.
    if (lastBlockLength_ == 0) {
        lastBlockLength_ = length;
    } else if (length != lastBlockLength_) {
        lastBlockLength_ = length;
        ++blockSizeChanges_;
    }
    // Changes inside the interval are counted, not lost. For first lengths 512, 256, 512, the
    // second block records a crumb of 256 with one change. The third block's change waits until
    // the interval has passed, and that crumb carries the length current by then.
    if (blockSizeChanges_ != 0 && crumbDue(lastBlockSizeCrumbNs_, nowNs)) {
        crumbs_.record(diagnostics::CrumbKind::BlockSize, diagnostics::CrumbThread::Audio, length,
                       std::int64_t(blockSizeChanges_));
        blockSizeChanges_ = 0;
        lastBlockSizeCrumbNs_ = nowNs;
    }
    const PreparedFormat format = preparedFormat();
    // Zero switches the check below off until the host has prepared the instance, so the default
    // block size is never taken for a declared one.
    const std::int32_t declared = format.prepared ? format.blockSize : 0;
    if (declared > 0 && length > declared && crumbDue(lastOverDeclaredCrumbNs_, nowNs)) {
        crumbs_.record(diagnostics::CrumbKind::BlockOverDeclared, diagnostics::CrumbThread::Audio, length, declared);
        lastOverDeclaredCrumbNs_ = nowNs;
    }
}

namespace {

// The socket client's stem lane as the streamer's sink.
struct RvStemLane final : audio::StemSink {
    explicit RvStemLane(bridge::SocketClient& client) : socket(client) {}
    bool takesStems() const noexcept override { return socket.takesStems(); }
    void pushStem(const void* frame, std::size_t length) noexcept override { (void)socket.pushStem(frame, length); }
    void countOversizedStem() noexcept override { socket.countOversizedStem(); }
    bridge::SocketClient& socket;
};

}  // namespace

void Instance::captureStem(const AudioBlock& block, const witnesses::PlayheadInfo& position) noexcept {
    const int length = block.length;
    if (!socket_.takesStems() || length <= 0)
        return;

    const bool hasSampleTime = position.hasSampleTime();
    // -1 marks an unknown position, since 0 is a real place on the timeline.
    const std::int64_t hostPosition = hasSampleTime ? position.timeInSamples : -1;
    const int busChannels = block.mainInputChannels;
    // Without a main input bus, the block's whole channel count decides instead. The result is
    // then held to mono or stereo: six channels give two, one gives one.
    const int available = busChannels >= 1 ? busChannels : block.numChannels;
    const int channels = available >= 2 ? 2 : 1;
    // The bus may claim more channels than the buffer holds, for example two against one. The
    // pointers then stay null, the input is not observed and the streamer is told of zero
    // channels.
    const bool haveChannels = block.numChannels >= channels;

    const float* channelData[2] = {nullptr, nullptr};
    if (haveChannels) {
        channelData[0] = block.channels[0];
        // For mono the second pointer repeats channel 0, so neither entry is null once channels
        // are present.
        channelData[1] = block.channels[channels > 1 ? 1 : 0];
        takeWatch_.observeInput(channelData, channels, length, hostPosition, position.isRecording,
                                effectiveRole() == model::Role::Send);
    }

    // The lane lives on the stack and only borrows the socket, so wrapping it for each block
    // allocates nothing.
    RvStemLane lane(socket_);
    stemStreamer_.stream({channelData, haveChannels ? std::uint32_t(channels) : 0u, length, hasSampleTime, hostPosition,
                          position.isRecording, audio::stemFrameRate(preparedFormat().sampleRate), identity_.stemId()},
                         lane);
}

void Instance::measureInputLevel(const AudioBlock& block) noexcept {
    const int length = block.length;
    const int channels = block.numChannels;
    // Returning early also keeps the division by length below away from zero.
    if (length <= 0 || channels <= 0 || block.cleared) {
        inputLevel_.store(0.0f, std::memory_order_relaxed);
        return;
    }
    // The level is the mean of the channels' RMS values, not the RMS of all samples together:
    // channels at 0.5 and 0.0 give 0.25.
    double sumOfRms = 0.0;
    for (int ch = 0; ch < channels; ++ch) {
        const float* samples = block.channels[ch];
        // Four running sums break the add chain so the loop vectorises.
        double squares[4] = {0.0, 0.0, 0.0, 0.0};
        int i = 0;
        for (; i + 4 <= length; i += 4)
            for (int k = 0; k < 4; ++k)
                squares[k] += double(samples[i + k]) * double(samples[i + k]);
        // Takes the samples left over from the groups of four. With a length of 10, the loop above
        // covers 0 to 7 and this one adds 8 and 9.
        for (; i < length; ++i)
            squares[0] += double(samples[i]) * double(samples[i]);
        sumOfRms += std::sqrt((squares[0] + squares[1] + squares[2] + squares[3]) / length);
    }
    inputLevel_.store(float(sumOfRms / std::max(channels, 1)), std::memory_order_relaxed);
}

void Instance::playReceive(const AudioBlock& block, const witnesses::PlayheadInfo& position) noexcept {
    if (block.numChannels < 1)
        return;
    // A null second output tells the player that the block is mono.
    float* out1 = block.numChannels >= 2 ? block.channels[1] : nullptr;
    receivePlayer_.play(block.channels[0], out1, block.length, position.hasSampleTime(), position.timeInSamples);
}

}  // namespace ravelto::instance
