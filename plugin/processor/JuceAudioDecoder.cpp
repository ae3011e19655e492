/*
 * Loads a whole audio file into memory as one or two float channels, and separately reads its
 * broadcast-wave time reference. Decoding checks length, rate and file size from the header before
 * it allocates anything, and fills the caller's result only after a complete read, so a failure
 * leaves that result untouched. Each call opens its own reader; the format list registered at
 * construction is all they share.
 */
#include "processor/JuceAudioDecoder.h"

#include <charconv>
#include <limits>
#include <memory>

namespace ravelto::processor {

namespace {

// An uncompressed file whose header promises more sample bytes than the
// file holds was cut short: the framework would pad it with silence.
bool promisesMoreThanItHolds(const juce::AudioFormatReader& reader, const juce::File& file) {
    const juce::String format = reader.getFormatName();
    if (!format.startsWith("WAV") && !format.startsWith("AIFF"))
        return false;
    // For 24-bit stereo a frame is 2 × 3 = 6 bytes, so a file of 6,000,000 bytes can hold at most
    // 1,000,000 frames. The size includes the header, so a cut smaller than the header goes
    // unnoticed. The zero check guards the division.
    const auto bytesPerFrame = juce::int64(reader.numChannels) * juce::int64(reader.bitsPerSample / 8);
    return bytesPerFrame > 0 && reader.lengthInSamples > file.getSize() / bytesPerFrame;
}

std::int64_t parseDecimal(const juce::String& text) {
    const std::string s = text.trim().toStdString();
    std::int64_t value = 0;
    // Parsing stops at the first non-digit, so "123abc" gives 123. Empty, non-numeric or
    // overflowing text gives 0, which looks the same as a real 0.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    (void)end;
    return error == std::errc() ? value : 0;
}

}  // namespace

JuceAudioDecoder::JuceAudioDecoder() { formats_.registerBasicFormats(); }

AudioDecoder::Status JuceAudioDecoder::decode(const std::string& path, double maxSeconds, DecodedAudio& out) {
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    std::unique_ptr<juce::AudioFormatReader> reader(formats_.createReaderFor(file));
    if (reader == nullptr)
        return Status::CannotRead;
    if (reader->lengthInSamples <= 0 || reader->numChannels <= 0)
        return Status::Empty;
    // Written as a negation so that a NaN rate is refused along with zero and negative ones. With
    // maxSeconds 600 at 48000 Hz the limit is 28,800,000 frames; the int limit keeps the cast
    // below exact.
    if (!(reader->sampleRate > 0.0) || double(reader->lengthInSamples) > maxSeconds * reader->sampleRate ||
        reader->lengthInSamples > std::numeric_limits<int>::max())
        return Status::TooLong;
    if (promisesMoreThanItHolds(*reader, file))
        return Status::CannotRead;

    const auto frames = int(reader->lengthInSamples);
    // Only the first two channels are kept, so only they are read: a file
    // that claims many channels costs no more memory than a stereo one.
    const int keep = reader->numChannels >= 2 ? 2 : 1;
    DecodedAudio audio;
    audio.left.resize(std::size_t(frames));
    if (keep == 2)
        audio.right.resize(std::size_t(frames));
    float* channels[2] = {audio.left.data(), keep == 2 ? audio.right.data() : nullptr};
    if (!reader->read(channels, keep, 0, frames))
        return Status::CannotRead;
    // The file's own count, not the number kept: a six-channel file reports 6 here with two
    // channels of samples.
    audio.fileChannels = std::int32_t(reader->numChannels);
    audio.sampleRate = reader->sampleRate;
    audio.frames = frames;
    out = std::move(audio);
    return Status::Ok;
}

std::optional<TimeReference> JuceAudioDecoder::timeReference(const std::string& path) {
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    std::unique_ptr<juce::AudioFormatReader> reader(formats_.createReaderFor(file));
    if (reader == nullptr)
        return std::nullopt;
    const juce::StringPairArray& metadata = reader->metadataValues;
    // A readable file with neither key returns this default reference; nullopt means the file
    // could not be opened. If both keys exist, the first one tested wins.
    TimeReference reference;
    if (metadata.containsKey("bwav time reference")) {
        reference.key = TimeReference::Key::BwfTimeReference;
        reference.value = parseDecimal(metadata.getValue("bwav time reference", {}));
    } else if (metadata.containsKey("BWAVTimeReference")) {
        reference.key = TimeReference::Key::BwavTimeReference;
        reference.value = parseDecimal(metadata.getValue("BWAVTimeReference", {}));
    }
    return reference;
}

}  // namespace ravelto::processor
