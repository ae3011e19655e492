// Feeds arbitrary bytes to the bridge receiver in both directions, whole and
// in chunks, and checks that both ways see the same frames and that every
// byte is accounted for: taken in a frame, skipped, or waiting.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/FrameReceiver.h"
#include "bridge/FrameScanner.h"

namespace {

using namespace ravelto::wire;

class Accounting : public FrameHandler {
public:
    std::uint64_t digest = 1469598103934665603ull;
    std::size_t bytes = 0;

    void mix(std::uint64_t v) { digest = (digest ^ v) * 1099511628211ull; }
    void mixBytes(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            mix(p[i]);
    }

    void onControl(std::string_view json) override {
        mix(1);
        mixBytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
        bytes += 8 + json.size();
    }
    void onLiveAudio(const LiveAudioView& v) override {
        mix(2);
        mix(v.channels);
        mix(v.frames);
        for (std::size_t i = 0; i < v.sampleCount; ++i)
            mix(std::uint16_t(v.sample(i)));
        if (v.channels == 0 || v.frames * v.channels > v.sampleCount)
            std::abort();
        bytes += v.frameLength;
    }
    void onReceiveFile(const ReceiveFileView& v) override {
        mix(3);
        const std::string name = latin1ToUtf8(v.name, v.nameLength);
        mixBytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        mix(std::uint64_t(v.startSamples));
        if (v.nameLength > v.declaredLength)
            std::abort();
        bytes += 14 + v.declaredLength;
    }
    void onAppLinked(bool linked) override {
        mix(linked ? 4 : 5);
        bytes += 5;
    }
    void onStem(const StemView& v) override {
        mix(6);
        mixBytes(v.frame, v.frameLength);
        if (v.frameLength != 29 + v.stemId.size() + std::size_t(4) * v.frames * v.channels)
            std::abort();
        bytes += v.frameLength;
    }
    void onBadHeader(BadHeader kind) override {
        mix(7 + int(kind));
        bytes += 1;
    }
    // Runs of skipped bytes may be reported in pieces when the input is
    // chunked, so only their total is compared.
    void onResync(std::size_t n) override {
        resync += n;
        bytes += n;
    }
    std::size_t resync = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t chunk = std::size_t(data[0] % 61) + 1;
    ++data;
    --size;
    for (StreamDirection direction : {StreamDirection::FromCompanion, StreamDirection::FromPlugin}) {
        Accounting whole, split;
        FrameReceiver a(direction), b(direction);
        a.feed(data, size, whole);
        for (std::size_t i = 0; i < size; i += chunk)
            b.feed(data + i, size - i < chunk ? size - i : chunk, split);
        if (whole.digest != split.digest || whole.resync != split.resync || a.pendingBytes() != b.pendingBytes())
            std::abort();
        if (whole.bytes + a.pendingBytes() != size)
            std::abort();
    }
    return 0;
}
