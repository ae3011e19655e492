#pragma once
// A narrow audio converter service: one object converts between a PCM
// stream and a compressed stream (FLAC or Opus) in either direction. The
// shape follows a pull model: the caller asks for output and the converter
// pulls input through a callback, so a platform converter with the same model
// can sit behind this interface unchanged. The Linux backend is built on
// libFLAC and libopus.

#include <cstdint>
#include <memory>
#include <vector>

namespace ravelto::platform {

using ConverterStatus = std::int32_t;

// Four-character codes, most significant byte first ("fLaC" style codes read
// left to right in logs).
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
constexpr ConverterStatus statusCode(const char (&code)[5]) { return static_cast<ConverterStatus>(fourCharCode(code)); }

constexpr ConverterStatus kConverterOk = 0;
constexpr ConverterStatus kConverterFormatNotSupported = statusCode("fmt?");
constexpr ConverterStatus kConverterPropertyNotSupported = statusCode("prop");
constexpr ConverterStatus kConverterBadPropertySize = statusCode("!siz");
constexpr ConverterStatus kConverterBadPropertyValue = statusCode("!val");
// The property can no longer change (an encoder already produced output).
constexpr ConverterStatus kConverterPropertyLocked = statusCode("!chg");
// An input packet is corrupt or does not match the stream.
constexpr ConverterStatus kConverterBadInputData = statusCode("!dat");
// The next output packet does not fit into the caller's buffer.
constexpr ConverterStatus kConverterOutputTooSmall = statusCode("!out");
// The codec library refused an operation for a reason of its own.
constexpr ConverterStatus kConverterCodecError = statusCode("cdc!");

constexpr std::uint32_t kFormatLinearPCM = fourCharCode("lpcm");
constexpr std::uint32_t kFormatFlac = fourCharCode("flac");
constexpr std::uint32_t kFormatOpus = fourCharCode("opus");

// Flags of linear PCM descriptions; samples are always little-endian here.
constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kFormatFlagIsSignedInteger = 1u << 2;
constexpr std::uint32_t kFormatFlagIsPacked = 1u << 3;

struct StreamDescription {
    double sampleRate = 0;
    std::uint32_t formatId = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
};

// Where one compressed packet lies in a buffer.
struct PacketDescription {
    std::int64_t startOffset = 0;
    std::uint32_t variableFramesInPacket = 0;
    std::uint32_t dataByteSize = 0;
};

// What an input callback hands to the converter: `data` stays valid until the
// callback is called again. Compressed input needs one description per packet.
struct ConverterInput {
    const void* data = nullptr;
    std::uint32_t byteSize = 0;
    const PacketDescription* packetDescriptions = nullptr;
};

// The caller's output room; after a fill `byteSize` holds the bytes written.
struct ConverterOutput {
    void* data = nullptr;
    std::uint32_t byteSize = 0;
};

// Input callback. On entry `ioPackets` is how many input packets the
// converter would like (PCM packets are single frames); the callback sets it
// to what it supplies. Supplying 0 packets with status 0 ends the stream (the
// codec flushes what it holds); a non-zero status stops the fill, which
// returns that status together with the output produced so far.
using ConverterInputProc = ConverterStatus (*)(std::uint32_t& ioPackets, ConverterInput& input, void* userData);

enum class ConverterProperty : std::uint32_t {
    CompressionMagicCookie = fourCharCode("cmgc"),          // get, bytes (encoders)
    DecompressionMagicCookie = fourCharCode("dmgc"),        // set, bytes (decoders)
    EncodeBitRate = fourCharCode("brat"),                   // get/set, u32 bit/s
    BitRateControlMode = fourCharCode("acbf"),              // get/set, u32 (kBitRateControlMode...)
    ApplicationMode = fourCharCode("aplc"),                 // get/set, i32 (kApplicationMode...)
    PrimeInfo = fourCharCode("prim"),                       // get, PrimeInfo
    MaximumOutputPacketSize = fourCharCode("xops"),         // get, u32 bytes
    CurrentOutputStreamDescription = fourCharCode("acod"),  // get, StreamDescription
};

constexpr std::uint32_t kBitRateControlModeConstant = 0;
constexpr std::uint32_t kBitRateControlModeLongTermAverage = 1;
constexpr std::uint32_t kBitRateControlModeVariableConstrained = 2;
constexpr std::uint32_t kBitRateControlModeVariable = 3;

// Opus application modes. Voice is the encoder's default; it high-passes
// the lows. Restricted low delay trades voice tools for the shortest delay.
constexpr std::int32_t kApplicationModeVoice = 0;
constexpr std::int32_t kApplicationModeAudio = 1;
constexpr std::int32_t kApplicationModeRestrictedLowDelay = 2;

// Frames an encoder delays its output by (leading) and pads at the end.
struct PrimeInfo {
    std::uint32_t leadingFrames = 0;
    std::uint32_t trailingFrames = 0;
};

class AudioConverter {
public:
    virtual ~AudioConverter() = default;

    // Drops everything buffered so that the next fill starts a fresh stream;
    // properties keep their values.
    virtual ConverterStatus reset() = 0;

    // Produces up to `ioOutputPackets` output packets into `output` (for PCM
    // output a packet is one frame) and sets it to the number produced. Packet
    // descriptions are written for compressed output.
    virtual ConverterStatus fillComplexBuffer(ConverterInputProc inputProc, void* userData,
                                              std::uint32_t& ioOutputPackets, ConverterOutput& output,
                                              PacketDescription* outPacketDescriptions) = 0;

    virtual ConverterStatus getPropertyInfo(ConverterProperty property, std::uint32_t& size) = 0;
    // `ioSize` is the room at `data` on entry and the bytes written on return.
    virtual ConverterStatus getProperty(ConverterProperty property, std::uint32_t& ioSize, void* data) = 0;
    virtual ConverterStatus setProperty(ConverterProperty property, std::uint32_t size, const void* data) = 0;
};

// Creates a converter from `source` to `destination`. Supported pairs:
// packed signed 24-bit PCM <-> FLAC and packed 32-bit float PCM <-> Opus.
ConverterStatus newAudioConverter(const StreamDescription& source, const StreamDescription& destination,
                                  std::unique_ptr<AudioConverter>& converter);

// Names the codec implementation behind converters of `formatId` for
// diagnostics, e.g. "libopus 1.3.1".
const char* audioConverterProvider(std::uint32_t formatId);

// Typed access to fixed-size properties.
template <class T>
ConverterStatus getConverterValue(AudioConverter& converter, ConverterProperty property, T& value) {
    std::uint32_t size = sizeof(T);
    ConverterStatus status = converter.getProperty(property, size, &value);
    if (status == kConverterOk && size != sizeof(T))
        return kConverterBadPropertySize;
    return status;
}

template <class T>
ConverterStatus setConverterValue(AudioConverter& converter, ConverterProperty property, const T& value) {
    return converter.setProperty(property, sizeof(T), &value);
}

}  // namespace ravelto::platform
