#pragma once

// The plug-in's audio decoder: the framework's basic readers (WAV with its
// broadcast-wave metadata, AIFF, FLAC through the system's libFLAC, Ogg
// Vorbis). Message thread.

#include <juce_audio_formats/juce_audio_formats.h>

#include "processor/AudioDecoder.h"

namespace ravelto::processor {

class JuceAudioDecoder final : public AudioDecoder {
public:
    JuceAudioDecoder();
    Status decode(const std::string& path, double maxSeconds, DecodedAudio& out) override;
    std::optional<TimeReference> timeReference(const std::string& path) override;

private:
    juce::AudioFormatManager formats_;
};

}  // namespace ravelto::processor
