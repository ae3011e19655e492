#pragma once

// The bridge receiver: cuts a byte stream into frames with the
// resynchronisation rules both ends share. Pure: no allocation, no I/O, no
// logging; what to do with each frame (and whether to log a bad header) is
// the handler's business.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravelto::wire {

// Which frames a reader takes. The plug-in reads what the companion sends
// (RCV, APP, AUC, AUL; a stray AUS is garbage to it); the companion reads
// what the plug-in sends (AUC, AUS).
enum class StreamDirection { FromCompanion, FromPlugin };

enum class BadHeader { Auc, Aul, Aus };

struct LiveAudioView {  // AUL
    int version = 1;
    std::uint16_t channels = 1;                 // 0 on the wire is read as 1
    std::uint32_t opaque = 0;                   // the companion's value at offset 8
    const std::uint8_t* sampleBytes = nullptr;  // 16-bit little-endian samples
    std::size_t sampleCount = 0;                // (N - 8) / 2
    std::size_t frames = 0;                     // whole frames: sampleCount / channels
    std::size_t frameLength = 0;                // N + 4 (version 1) or N + 8 (version 2)
    std::int16_t sample(std::size_t i) const {
        return static_cast<std::int16_t>(sampleBytes[2 * i] | (sampleBytes[2 * i + 1] << 8));
    }
};

struct ReceiveFileView {    // RCV
    std::uint8_t slot = 0;  // 0: any
    const std::uint8_t* name = nullptr;
    std::size_t nameLength = 0;      // bytes before the first zero byte
    std::size_t declaredLength = 0;  // L as sent; the frame is 14 + L bytes
    std::int64_t startSamples = 0;
};

struct StemView {  // AUS
    const std::uint8_t* frame = nullptr;
    std::size_t frameLength = 0;
    std::string_view stemId;
    std::uint32_t sampleRate = 0;
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    std::int64_t hostPosition = -1;
    std::uint32_t sequenceWord = 0;
    const std::uint8_t* sampleBytes = nullptr;  // frames × channels little-endian floats
};

class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    virtual void onControl(std::string_view /*json*/) {}
    virtual void onLiveAudio(const LiveAudioView&) {}
    virtual void onReceiveFile(const ReceiveFileView&) {}
    virtual void onAppLinked(bool /*linked*/) {}
    virtual void onStem(const StemView&) {}
    // A frame start whose version or length is out of range; one byte is skipped.
    virtual void onBadHeader(BadHeader) {}
    // Bytes skipped because no frame starts there (reported per run of bytes).
    virtual void onResync(std::size_t /*bytes*/) {}
};

// Scans `data` from its start and returns how many bytes were consumed.
// Scanning stops when fewer than 4 bytes remain or a frame has not fully
// arrived; the caller keeps the unconsumed tail for the next call.
std::size_t scanFrames(const std::uint8_t* data, std::size_t length, StreamDirection direction, FrameHandler& handler);

// ISO 8859-1 bytes to UTF-8 text (how RCV file names are read).
std::string latin1ToUtf8(const std::uint8_t* bytes, std::size_t length);

}  // namespace ravelto::wire
