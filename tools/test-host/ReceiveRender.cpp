/*
 * Writes a WAV of known samples, passes its path to the plug-in library already loaded in this
 * process, and predicts what the file adds to each output sample. announce has to come first, as
 * it fills the start and the sample table that fileSampleAt reads; until then every position gives
 * 0. The temporary file stays on disk until the object is destroyed.
 */
#include "test-host/ReceiveRender.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

namespace ravelto::test_host {

namespace {

using SeamFunction = int (*)(const char*, long long);

float rvFileSample(int i) { return 0.125f * float(std::sin(0.003 * double(i))) + 0.0001f * float(i % 7); }

}  // namespace

int ReceiveRender::announce(const juce::File& bundle, juce::int64 startSample, juce::String& error) {
    start_ = startSample;
    samples_.resize(std::size_t(kFrames));
    for (int i = 0; i < kFrames; ++i)
        samples_[std::size_t(i)] = rvFileSample(i);

    file_ = juce::File::createTempFile(".wav");
    {
        // Leaving this block destroys the writer, which completes the WAV header and closes the
        // file before the seam gets its path.
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream>(file_);
        if (!stream->openedOk()) {
            error = "cannot write " + file_.getFullPathName();
            return -1;
        }
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 1, 32, {}, 0));
        if (writer == nullptr) {
            error = "no WAV writer";
            return -1;
        }
        // The writer owns the stream now; without the release it would be deleted twice.
        stream.release();
        juce::AudioBuffer<float> buffer(1, kFrames);
        buffer.copyFrom(0, 0, samples_.data(), kFrames);
        writer->writeFromAudioSampleBuffer(buffer, 0, kFrames);
    }

    const auto libraries = bundle.getChildFile("Contents")
                               .getChildFile("x86_64-linux")
                               .findChildFiles(juce::File::findFiles, false, "*.so");
    for (const auto& library : libraries) {
        // RTLD_NOLOAD gives a handle only for a library that is already mapped, so the seam runs
        // in the copy in use and never in a fresh load.
        void* handle = ::dlopen(library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            continue;
        const auto seam = reinterpret_cast<SeamFunction>(::dlsym(handle, "ravelto_test_seam_receive"));
        const int queued = seam != nullptr ? seam(file_.getFullPathName().toRawUTF8(), start_) : -1;
        ::dlclose(handle);
        if (seam != nullptr)
            return queued;
    }
    error = "no receive seam in " + bundle.getFullPathName();
    return -1;
}

ReceiveRender::~ReceiveRender() {
    if (file_ != juce::File())
        file_.deleteFile();
}

float ReceiveRender::fileSampleAt(juce::int64 position, double rate) const {
    const auto n = juce::int64(samples_.size());
    if (std::fabs(rate - kRate) <= 1.0) {
        const juce::int64 offset = position - start_;
        return offset >= 0 && offset < n ? samples_[std::size_t(offset)] : 0.0f;
    }
    // The same moment at this rate, and output sample j at file position
    // p = j × 48000 / rate: in[i] × (1 − f) + in[min(i + 1, n − 1)] × f.
    const auto start = juce::int64(std::llround((long double)start_ * (long double)rate / (long double)kRate));
    // At 44100 Hz a start of 48000 becomes 44100 and 24000 frames become 22050. The tiny
    // subtraction stops a product a hair above a whole number from gaining a sample.
    const auto length = juce::int64(std::ceil((long double)n * (long double)rate / (long double)kRate - 1e-9L));
    const juce::int64 offset = position - start;
    if (offset < 0 || offset >= length)
        return 0.0f;
    // At 96000 Hz, offset 3 gives p = 1.5, the mean of samples 1 and 2. Past the last sample both
    // indices clamp to it.
    const double p = double(offset) * (kRate / rate);
    const juce::int64 i = std::min(juce::int64(p), n - 1);
    const float f = float(p - double(i));
    return samples_[std::size_t(i)] * (1.0f - f) + samples_[std::size_t(std::min(i + 1, n - 1))] * f;
}

}  // namespace ravelto::test_host
