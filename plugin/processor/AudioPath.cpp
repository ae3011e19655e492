// The audio thread's side of the processor: never blocks, never allocates in
// steady state, makes no system call and never logs. Everything slow is left
// to the tick, which reads what is published here.

#include <cmath>

#include "processor/PluginProcessor.h"

namespace ravelto::processor {

namespace {

constexpr std::int64_t kCrumbIntervalNs = 10'000'000'000;  // at most one block crumb per 10 s

// Zero stands for "nothing recorded yet". A clock reading below the last one also counts as due,
// so crumbs are not held back until it catches up. With a crumb at 5 s, 14.9 s is too early and 15
// s is due.
bool crumbDue(std::int64_t lastNs, std::int64_t nowNs) {
    return lastNs == 0 || nowNs < lastNs || nowNs - lastNs >= kCrumbIntervalNs;
}

// Flattens the host's optional values into a plain struct. A value the host leaves out stays at
// its default and its flag is not set here, so readers must test the flag before the number.
ravelto::witnesses::PlayheadInfo rvPlayheadInfo(juce::AudioPlayHead* playHead) noexcept {
    ravelto::witnesses::PlayheadInfo out;
    if (playHead == nullptr)
        return out;
    const auto info = playHead->getPosition();
    if (!info.hasValue())
        return out;
    out.hasPosition = true;
    if (const auto sig = info->getTimeSignature(); sig.hasValue()) {
        out.hasTimeSignature = true;
        out.timeSigNumerator = sig->numerator;
        out.timeSigDenominator = sig->denominator;
    }
    if (const auto v = info->getTimeInSeconds(); v.hasValue()) {
        out.hasTimeInSeconds = true;
        out.timeInSeconds = *v;
    }
    if (const auto v = info->getPpqPosition(); v.hasValue()) {
        out.hasPpqPosition = true;
        out.ppqPosition = *v;
    }
    if (const auto v = info->getBpm(); v.hasValue()) {
        out.hasBpm = true;
        out.bpm = *v;
    }
    if (const auto v = info->getTimeInSamples(); v.hasValue()) {
        out.hasTimeInSamples = true;
        out.timeInSamples = *v;
    }
    if (const auto rate = info->getFrameRate(); rate.hasValue()) {
        out.hasFrameRate = true;
        out.frameRateBase = rate->getBaseRate();
        out.frameRatePullDown = rate->isPullDown();
        out.frameRateDrop = rate->isDrop();
    }
    out.isPlaying = info->getIsPlaying();
    out.isRecording = info->getIsRecording();
    out.isLooping = info->getIsLooping();
    return out;
}

}  // namespace

void RaveltoProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    audioCallbackCount_.fetch_add(1, std::memory_order_relaxed);
    const juce::ScopedNoDenormals noDenormals;
    const int length = buffer.getNumSamples();
    const std::int64_t nowNs = ravelto::diagnostics::crumbSteadyNowNs();

    recordBlockSizeCrumbs(length, nowNs);

    // The playhead is asked once here and again only where the steps need a
    // fresh reading (the recording rise, the trace cadence).
    auto ask = [this] { return rvPlayheadInfo(getPlayHead()); };
    ravelto::witnesses::PlayheadSource playhead(ask);
    const ravelto::witnesses::PlayheadInfo position = ask();
    // `playhead` and the lambda behind it live on this stack frame, so the watch may ask again
    // during the call but must not keep the source afterwards.
    takeWatch_.observeBlock(playhead, position, length, nowNs, crumbs_);

    const auto role = effectiveRole();
    if (role == ravelto::model::Role::Send || (role == ravelto::model::Role::Session && masterRecord_.load()))
        captureStem(buffer, position);

    takeWatch_.observeFrameRate(position, session_.cloudLinkOpenForAudio());

    // Has to come before playReceive, which writes through the same buffer; measured later, the
    // level would include the received audio.
    measureInputLevel(buffer);
    lastBlockSamples_.store(length, std::memory_order_relaxed);

    // Tells the bridge writer whether live audio is for this track.
    receivePlayer_.setReceiving(role == ravelto::model::Role::Receive);
    if (role == ravelto::model::Role::Receive)
        playReceive(buffer, position);
}

void RaveltoProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    bypassedCallbackCount_.fetch_add(1, std::memory_order_relaxed);
    // A buffer already marked as cleared is silent in every channel, so there is nothing to wipe.
    if (buffer.hasBeenCleared())
        return;
    // Outputs that carry no input (the remote buses) fall silent; the track's
    // own channels pass untouched.
    const int first = getBusCount(true) > 0 ? getMainBusNumInputChannels() : 0;
    // The buffer may hold fewer channels than the layout declares, hence the smaller of the two.
    // With a stereo main input and six outputs, channels 2 to 5 are cleared; without an input bus,
    // clearing starts at 0.
    const int last = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int ch = first; ch < last; ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
}

void RaveltoProcessor::recordBlockSizeCrumbs(int length, std::int64_t nowNs) noexcept {
    // Zero means no block has been seen, so the first length becomes the baseline and is not
    // counted as a change.
    if (lastBlockLength_ == 0) {
        lastBlockLength_ = length;
    } else if (length != lastBlockLength_) {
        lastBlockLength_ = length;
        ++blockSizeChanges_;
    }
    // Changes add up until a crumb is due, and the crumb then carries their number and the current
    // length. For 512, 256, 512 within a second, the first change is recorded at once if no crumb
    // came before, and the second waits for the interval to pass.
    if (blockSizeChanges_ != 0 && crumbDue(lastBlockSizeCrumbNs_, nowNs)) {
        crumbs_.record(ravelto::diagnostics::CrumbKind::BlockSize, ravelto::diagnostics::CrumbThread::Audio, length,
                       std::int64_t(blockSizeChanges_));
        blockSizeChanges_ = 0;
        lastBlockSizeCrumbNs_ = nowNs;
    }
    const PreparedFormat format = preparedFormat();
    // An unprepared format gives zero, which switches off the comparison below, as there is no
    // declared size to exceed.
    const std::int32_t declared = format.prepared ? format.blockSize : 0;
    if (declared > 0 && length > declared && crumbDue(lastOverDeclaredCrumbNs_, nowNs)) {
        crumbs_.record(ravelto::diagnostics::CrumbKind::BlockOverDeclared, ravelto::diagnostics::CrumbThread::Audio,
                       length, declared);
        lastOverDeclaredCrumbNs_ = nowNs;
    }
}

namespace {

// The socket client's stem lane as the streamer's sink.
struct RvStemLane final : ravelto::processor::StemSink {
    explicit RvStemLane(bridge::SocketClient& client) : socket(client) {}
    bool takesStems() const noexcept override { return socket.takesStems(); }
    void pushStem(const void* frame, std::size_t length) noexcept override { (void)socket.pushStem(frame, length); }
    void countOversizedStem() noexcept override { socket.countOversizedStem(); }
    ravelto::bridge::SocketClient& socket;
};

}  // namespace

void RaveltoProcessor::captureStem(const juce::AudioBuffer<float>& buffer,
                                   const ravelto::witnesses::PlayheadInfo& position) noexcept {
    const int length = buffer.getNumSamples();
    // Checked first so that a socket that takes no stems costs neither the input watch nor the
    // streamer any work.
    if (!socket_.takesStems() || length <= 0)
        return;

    const bool hasSampleTime = position.hasSampleTime();
    const std::int64_t hostPosition = hasSampleTime ? position.timeInSamples : -1;
    // The buffer can be wider than the input because outputs share it, so the first input bus
    // decides the width and the buffer's own count is the fallback. A bus of six channels is
    // captured as two, a mono bus as one.
    const int busChannels = getBusCount(true) > 0 ? getChannelCountOfBus(true, 0) : 0;
    const int available = busChannels >= 1 ? busChannels : buffer.getNumChannels();
    const int channels = available >= 2 ? 2 : 1;
    // A buffer narrower than the chosen width is not read. The streamer is still called, with zero
    // channels and null pointers, so it must accept that.
    const bool haveChannels = buffer.getNumChannels() >= channels;

    const float* channelData[2] = {nullptr, nullptr};
    if (haveChannels) {
        channelData[0] = buffer.getReadPointer(0);
        // For mono both entries point at channel 0, so neither is null once the channels are
        // there.
        channelData[1] = buffer.getReadPointer(channels > 1 ? 1 : 0);
        takeWatch_.observeInput(channelData, channels, length, hostPosition, position.isRecording,
                                effectiveRole() == ravelto::model::Role::Send);
    }

    RvStemLane lane(socket_);
    stemStreamer_.stream(
        {channelData, haveChannels ? std::uint32_t(channels) : 0u, length, hasSampleTime, hostPosition,
         position.isRecording, ravelto::processor::stemFrameRate(preparedFormat().sampleRate), identity_.stemId()},
        lane);
}

void RaveltoProcessor::measureInputLevel(const juce::AudioBuffer<float>& buffer) noexcept {
    const int length = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // Publishes zero rather than leaving the last level standing, and keeps the division by
    // `length` below away from zero.
    if (length <= 0 || channels <= 0 || buffer.hasBeenCleared()) {
        inputLevel_.store(0.0f, std::memory_order_relaxed);
        return;
    }
    // The level is the mean of the channels' RMS values, not the RMS of all samples together: a
    // channel at a constant 0.5 beside a silent one gives 0.25.
    double sumOfRms = 0.0;
    for (int ch = 0; ch < channels; ++ch) {
        const float* samples = buffer.getReadPointer(ch);
        // Four running sums break the add chain so the loop vectorises.
        double squares[4] = {0.0, 0.0, 0.0, 0.0};
        int i = 0;
        for (; i + 4 <= length; i += 4)
            for (int k = 0; k < 4; ++k)
                squares[k] += double(samples[i + k]) * double(samples[i + k]);
        // Picks up the one to three samples left after the groups of four. Of 10 samples, 8 go
        // through the four sums and the last 2 land in the first.
        for (; i < length; ++i)
            squares[0] += double(samples[i]) * double(samples[i]);
        sumOfRms += std::sqrt((squares[0] + squares[1] + squares[2] + squares[3]) / length);
    }
    inputLevel_.store(float(sumOfRms / std::max(channels, 1)), std::memory_order_relaxed);
}

void RaveltoProcessor::playReceive(juce::AudioBuffer<float>& buffer,
                                   const ravelto::witnesses::PlayheadInfo& position) noexcept {
    if (buffer.getNumChannels() < 1)
        return;
    // A null second pointer tells the player that the output is mono.
    float* out1 = buffer.getNumChannels() >= 2 ? buffer.getWritePointer(1) : nullptr;
    receivePlayer_.play(buffer.getWritePointer(0), out1, buffer.getNumSamples(), position.hasSampleTime(),
                        position.timeInSamples);
}

}  // namespace ravelto::processor
