/*
 * Serialises bridge messages into tagged byte frames. For AUC and AUS, a size function fixes the
 * frame length, a write function fills caller memory of at least that length, and an append
 * function grows a vector by that length and runs the writer on the new tail. The other frames are
 * built directly at the end of the vector. Range checks come before the vector grows, so rejected
 * input leaves it as it was. The offsets and limits must stay in step with the take functions
 * behind scanFrames.
 */
#include "bridge/FrameBuilders.h"

#include <cstring>

#include "bridge/WireFormat.h"

namespace ravelto::wire {

std::size_t aucFrameSize(std::size_t payloadLength) { return kAucHeader + payloadLength; }

std::size_t writeAucFrame(std::uint8_t* out, std::size_t space, std::string_view json) {
    // An empty payload is refused here because takeAuc treats a length of zero as a bad header.
    if (json.empty() || json.size() > kAucPayloadCap)
        return 0;
    const std::size_t total = aucFrameSize(json.size());
    if (space < total)
        return 0;
    std::memcpy(out, "AUC", 3);
    out[3] = 1;
    storeU32(out + 4, std::uint32_t(json.size()));
    std::memcpy(out + kAucHeader, json.data(), json.size());
    return total;
}

bool appendAucFrame(std::vector<std::uint8_t>& out, std::string_view json) {
    if (json.empty() || json.size() > kAucPayloadCap)
        return false;
    const std::size_t at = out.size();
    out.resize(at + aucFrameSize(json.size()));
    // The pointer is taken after the resize, which may have moved the buffer.
    return writeAucFrame(out.data() + at, out.size() - at, json) != 0;
}

std::size_t ausFrameSize(std::size_t stemIdLength, std::uint32_t frames, std::uint32_t channels) {
    if (stemIdLength == 0 || stemIdLength > kStemIdMax)
        return 0;
    if (channels != 1 && channels != 2)
        return 0;
    // A 4-byte id with 512 stereo frames gives 29 + 4 + 4096 = 4129 bytes. The size_t factor comes
    // first so that the product is not cut to 32 bits where size_t is wider.
    return kAusFixed + stemIdLength + std::size_t(4) * frames * channels;
}

std::size_t writeAusHeader(std::uint8_t* out, std::size_t space, const StemFrameHeader& header) {
    const std::size_t total = ausFrameSize(header.stemId.size(), header.frames, header.channels);
    const std::size_t headerBytes = kAusFixed + header.stemId.size();
    // The space is tested against the whole frame, not just the header, so a nonzero return tells
    // the caller that the samples fit behind it.
    if (total == 0 || space < total)
        return 0;
    const std::size_t idLength = header.stemId.size();
    std::memcpy(out, "AUS", 3);
    out[3] = 1;
    out[4] = std::uint8_t(idLength);
    std::memcpy(out + 5, header.stemId.data(), idLength);
    std::uint8_t* p = out + 5 + idLength;
    storeU32(p, header.sampleRate);
    storeU32(p + 4, header.frames);
    storeU32(p + 8, header.channels);
    storeU64(p + 12, static_cast<std::uint64_t>(header.hostPosition));
    storeU32(p + 20, header.sequenceWord);
    return headerBytes;
}

std::size_t writeAusFrame(std::uint8_t* out, std::size_t space, const StemFrameHeader& header, const float* samples) {
    const std::size_t headerBytes = writeAusHeader(out, space, header);
    if (headerBytes == 0)
        return 0;
    const std::size_t sampleBytes = std::size_t(4) * header.frames * header.channels;
    // Zero frames make a valid frame with no samples, and `samples` may then be null.
    if (sampleBytes != 0) {
        static_assert(sizeof(float) == 4, "IEEE single-precision floats expected");
        // Little-endian targets only: the float bytes go out as they are.
        std::memcpy(out + headerBytes, samples, sampleBytes);
    }
    return headerBytes + sampleBytes;
}

bool appendAusFrame(std::vector<std::uint8_t>& out, const StemFrameHeader& header, const float* samples) {
    const std::size_t total = ausFrameSize(header.stemId.size(), header.frames, header.channels);
    if (total == 0)
        return false;
    const std::size_t at = out.size();
    out.resize(at + total);
    return writeAusFrame(out.data() + at, total, header, samples) != 0;
}

bool appendAulFrame(std::vector<std::uint8_t>& out, int version, std::uint16_t channels, const std::int16_t* samples,
                    std::size_t sampleCount, std::uint32_t opaque) {
    if (version != 1 && version != 2)
        return false;
    // n covers the samples plus 8 bytes, not the whole frame: 480 samples give n = 968, in a frame
    // of 972 bytes for version 1 or 976 for version 2.
    const std::size_t n = sampleCount * 2 + 8;
    if (n > kAulMaxN)
        return false;
    const std::size_t header = version == 1 ? 12 : 16;
    const std::size_t at = out.size();
    out.resize(at + header + sampleCount * 2);
    std::uint8_t* p = out.data() + at;
    std::memcpy(p, "AUL", 3);
    p[3] = std::uint8_t(version);
    storeU32(p + 4, std::uint32_t(n));
    storeU32(p + 8, opaque);
    if (version == 2) {
        storeU16(p + 12, channels);
        storeU16(p + 14, 0);
    }
    for (std::size_t i = 0; i < sampleCount; ++i)
        storeU16(p + header + 2 * i, static_cast<std::uint16_t>(samples[i]));
    return true;
}

bool appendRcvFrame(std::vector<std::uint8_t>& out, std::uint8_t slot, std::string_view name,
                    std::int64_t startSamples) {
    if (name.size() > 255)
        return false;
    const std::size_t at = out.size();
    out.resize(at + kRcvFixed + name.size());
    std::uint8_t* p = out.data() + at;
    std::memcpy(p, "RCV", 4);  // with its zero byte
    p[4] = slot;
    p[5] = std::uint8_t(name.size());
    // An empty string_view may hold a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!name.empty())
        std::memcpy(p + 6, name.data(), name.size());
    // The offset of this field moves with the name: a 3-byte name puts it at 9 and ends the frame
    // at 17.
    storeU64(p + 6 + name.size(), static_cast<std::uint64_t>(startSamples));
    return true;
}

void appendAppFrame(std::vector<std::uint8_t>& out, bool linked) {
    const std::uint8_t frame[kAppFrame] = {'A', 'P', 'P', 0, std::uint8_t(linked ? 1 : 0)};
    out.insert(out.end(), frame, frame + kAppFrame);
}

}  // namespace ravelto::wire
