#include "processor/PluginProcessor.h"

#include "diagnostics/CrumbClock.h"
#include "editor/PluginEditor.h"
#include "instance/InstanceEditorModel.h"

namespace ravelto::processor {

namespace {

witnesses::PlayheadInfo playheadInfo(juce::AudioPlayHead* playHead) noexcept {
    witnesses::PlayheadInfo out;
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

RaveltoProcessor::BusesProperties RaveltoProcessor::makeBuses() {
    auto buses = BusesProperties()
                     .withInput("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput("Output", juce::AudioChannelSet::stereo(), true);
    for (int i = 1; i <= kRemoteOutputs; ++i)
        buses = buses.withOutput("Remote " + juce::String(i), juce::AudioChannelSet::mono(), false);
    return buses;
}

RaveltoProcessor::RaveltoProcessor() : juce::AudioProcessor(makeBuses()) {
    bypass_ = new juce::AudioParameterBool(juce::ParameterID{"bypass", 1}, "Bypass", false);
    addParameter(bypass_);
    instance_ = std::make_unique<instance::Instance>(hostPort_);
    startTimer(kTickMs);
}

RaveltoProcessor::~RaveltoProcessor() {
    stopTimer();  // no tick starts after this; the instance's teardown waits for one running
    instance_.reset();
}

bool RaveltoProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();
    const bool stereo = mainIn == juce::AudioChannelSet::stereo() && mainOut == juce::AudioChannelSet::stereo();
    const bool mono = mainIn == juce::AudioChannelSet::mono() && mainOut == juce::AudioChannelSet::mono();
    if (!stereo && !mono)
        return false;
    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus) {
        const auto& set = layouts.outputBuses.getReference(bus);
        if (!set.isDisabled() && set != juce::AudioChannelSet::mono())
            return false;
    }
    return true;
}

void RaveltoProcessor::prepareToPlay(double sampleRate, int maximumBlockSize) {
    instance_->prepare(sampleRate, maximumBlockSize);
}

void RaveltoProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    const juce::ScopedNoDenormals noDenormals;
    const std::int64_t nowNs = diagnostics::crumbSteadyNowNs();
    // The playhead is asked once here and again only where the steps need a
    // fresh reading (the recording rise, the trace cadence).
    auto ask = [this] { return playheadInfo(getPlayHead()); };
    const witnesses::PlayheadInfo position = ask();
    const instance::AudioBlock block{buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(),
                                     buffer.hasBeenCleared(),
                                     getBusCount(true) > 0 ? getChannelCountOfBus(true, 0) : 0};
    instance_->processBlock(block, witnesses::PlayheadSource(ask), position, nowNs);
}

void RaveltoProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    instance_->countBypassedBlock();
    if (buffer.hasBeenCleared())
        return;
    // Outputs that carry no input (the remote buses) fall silent; the track's
    // own channels pass untouched.
    const int first = getBusCount(true) > 0 ? getMainBusNumInputChannels() : 0;
    const int last = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int ch = first; ch < last; ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
}

void RaveltoProcessor::updateTrackProperties(const TrackProperties& properties) {
    instance_->hostNamedTrack(properties.name.toStdString());
}

void RaveltoProcessor::getStateInformation(juce::MemoryBlock& destData) {
    const auto bytes = instance_->saveState();
    destData.replaceAll(bytes.data(), bytes.size());
}

void RaveltoProcessor::setStateInformation(const void* data, int sizeInBytes) {
    const std::size_t size = data != nullptr && sizeInBytes > 0 ? std::size_t(sizeInBytes) : 0;
    instance_->restoreState(std::span(static_cast<const std::uint8_t*>(data), size));
}

juce::AudioProcessorEditor* RaveltoProcessor::createEditor() {
    return new editor::RaveltoEditor(*this, std::make_unique<instance::InstanceEditorModel>(*instance_));
}

}  // namespace ravelto::processor

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ravelto::processor::RaveltoProcessor(); }
