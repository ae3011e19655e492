#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace ravelto::test_host {

// Receive playback as a DAW would hear it: the host writes a file of known
// samples, has every instance queue it through the plug-in's test seam (a
// user cannot choose Receive in this version), and works out what each
// output sample must be: the track's own input plus the file at its place on
// the timeline, on the main output only; the remote outputs stay silent.
// The file is queued while the instances run at 48 kHz; at another rate it
// must be heard at the same moment and pitch: its start scaled by the rate,
// its samples interpolated linearly as the plug-in's contract says.
class ReceiveRender {
public:
    // Writes the file (48 kHz mono 32-bit float) and calls the seam in the
    // VST3 library under `bundle`. Returns the number of instances that
    // queued it, or -1 (with `error`) when the seam could not be reached.
    int announce(const juce::File& bundle, juce::int64 startSample, juce::String& error);

    // The file's contribution at host position `position` while the host
    // runs at `rate` (0 outside it).
    float fileSampleAt(juce::int64 position, double rate) const;

    ~ReceiveRender();

    static constexpr int kFrames = 24000;
    // The file's rate, and the rate the instances run at when it is queued.
    static constexpr double kRate = 48000.0;

private:
    juce::File file_;
    juce::int64 start_ = 0;
    std::vector<float> samples_;
};

}  // namespace ravelto::test_host
