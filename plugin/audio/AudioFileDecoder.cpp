/*
 * Turns an opened WAV, RF64, AIFF or AIFF-C file into float samples for one or two channels, and
 * picks the FLAC or Ogg Vorbis decoder by the leading tag. decodeWav and decodeAiff first walk the
 * chunks, noting only where things lie, then check the header fields and describe the samples in a
 * PcmLayout. decodeUncompressed compares the promised frames with the bytes really there before
 * any memory is reserved, and decodePcm then converts block by block into a FrameCollector.
 * Failures travel back as a status with a reason, and the caller's output is replaced only after
 * complete success.
 */
#include "audio/AudioFileDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/DecodeSupport.h"

namespace ravelto::audio {

namespace {

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters.
// Each byte is widened to unsigned first, since shifting a high byte by 24 as an int could
// overflow.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }
std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}
std::uint16_t be16(const unsigned char* p) { return std::uint16_t(p[1] | p[0] << 8); }
bool tagIs(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// AIFF's 80-bit extended rate: sign, 15-bit exponent, 64-bit mantissa with
// its integer bit. NaN and infinity come out as NaN (refused as a rate).
double extended80(const unsigned char* p) {
    // The top bit of the first byte is the sign, so only its lower seven bits belong to the
    // exponent.
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    std::uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = mantissa << 8 | p[i];
    if (exponent == 0x7FFF)
        return std::nan("");
    // The mantissa is taken as an integer, so 63 is subtracted besides the bias of 16383. For
    // 44100 the exponent is 16398 and the mantissa 44100 * 2^48; the scale is 2^-48, which gives
    // 44100.
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

// How the samples of an uncompressed file are laid out.
struct PcmLayout {
    bool isFloat = false;
    int bytes = 0;  // per sample
    bool bigEndian = false;
    bool unsignedBytes = false;  // WAV's 8-bit samples
    // All channels in the file, not just the two kept, because the distance from one frame to the
    // next depends on it.
    int channels = 0;
};

// Handles every layout the parsers accept, one sample at a time. Integers are scaled by their full
// range, so they land from -1.0 up to just below 1.0; floats pass through unscaled.
float pcmSample(const unsigned char* p, const PcmLayout& layout) {
    std::uint64_t raw = 0;
    // The most significant byte is taken first whichever end it is stored at. For little-endian
    // 24-bit bytes 00 00 80, the first step puts p[2] at bit 16 and raw becomes 0x800000.
    for (int i = 0; i < layout.bytes; ++i)
        raw |= std::uint64_t(p[layout.bigEndian ? i : layout.bytes - 1 - i]) << (8 * (layout.bytes - 1 - i));
    if (layout.isFloat) {
        if (layout.bytes == 4) {
            const auto bits = std::uint32_t(raw);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return float(value);
    }
    const int bits = 8 * layout.bytes;
    // 8-bit WAV samples are centred on 128: 128 gives 0.0, 0 gives -1.0 and 255 gives 127/128.
    if (layout.unsignedBytes)
        return float(std::int64_t(raw) - 128) / 128.0f;
    // Sign-extended by hand: no shift of a negative value.
    std::int64_t value = std::int64_t(raw);
    // With 24 bits, 0x800000 has its top bit set, so 2^24 is subtracted to get -8388608, which the
    // division below turns into -1.0.
    if ((raw >> (bits - 1)) & 1)
        value -= std::int64_t(1) << bits;
    // Divided as double because a 32-bit integer does not always fit a float exactly; rounding
    // happens once, at the end.
    return float(double(value) / double(std::int64_t(1) << (bits - 1)));
}

// Must give the same values as pcmSample for its layout, as must the other converters here: bytes
// 00 80 become -32768 and so -1.0.
float int16le(const unsigned char* p) { return float(std::int16_t(std::uint16_t(p[0] | p[1] << 8))) / 32768.0f; }
float int16be(const unsigned char* p) { return float(std::int16_t(std::uint16_t(p[1] | p[0] << 8))) / 32768.0f; }
float int24le(const unsigned char* p) {
    // The three bytes fill the top of a 32-bit word so that its sign bit is the sample's own.
    // Shifting back by 8 then keeps the sign: FF FF FF becomes -256, then -1.
    const std::int32_t v =
        std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24);
    return float(v >> 8) / 8388608.0f;
}
float float32le(const unsigned char* p) {
    const std::uint32_t bits =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads `frames` whole frames from `offset`, a megabyte at a time, keeping
// the first one or two channels. The common layouts have a converter of
// their own; the rest go through the general one.
DecodeResult decodePcm(const FileBytes& bytes, std::int64_t offset, std::int64_t frames, const PcmLayout& layout,
                       FrameCollector& collector) {
    // Stays null for the remaining layouts, such as 8-bit, 32-bit integer, big-endian 24-bit and
    // 64-bit float, and the loop then calls pcmSample.
    float (*fast)(const unsigned char*) = nullptr;
    if (!layout.isFloat && layout.bytes == 2)
        fast = layout.bigEndian ? int16be : int16le;
    else if (!layout.isFloat && layout.bytes == 3 && !layout.bigEndian)
        fast = int24le;
    else if (layout.isFloat && layout.bytes == 4 && !layout.bigEndian)
        fast = float32le;
    const std::size_t frameBytes = std::size_t(layout.channels) * std::size_t(layout.bytes);
    // Whole frames only, so no sample is split between reads: stereo 16-bit has 4-byte frames and
    // gives 262144 per read. The minimum of 1 keeps the loop moving if a single frame were larger
    // than a megabyte.
    const std::size_t perRead = std::max<std::size_t>(1, (std::size_t(1) << 20) / frameBytes);
    std::vector<unsigned char> raw(perRead * frameBytes);
    std::vector<float> left(perRead), right(perRead);
    const bool stereo = layout.channels >= 2;
    for (std::int64_t done = 0; done < frames;) {
        // The last block is usually shorter; reading a full one there would run past the audio.
        const auto n = std::size_t(std::min<std::int64_t>(std::int64_t(perRead), frames - done));
        if (!bytes.read(offset + done * std::int64_t(frameBytes), raw.data(), n * frameBytes))
            return decodeFailure(DecodeStatus::Truncated, "it ends inside its audio");
        for (std::size_t i = 0; i < n; ++i) {
            // Stepping by the whole frame skips channels three and up, while the second channel
            // sits one sample after the first.
            const unsigned char* frame = raw.data() + i * frameBytes;
            left[i] = fast != nullptr ? fast(frame) : pcmSample(frame, layout);
            if (stereo)
                right[i] = fast != nullptr ? fast(frame + layout.bytes) : pcmSample(frame + layout.bytes, layout);
        }
        if (auto added = collector.append(left.data(), stereo ? right.data() : nullptr, n);
            added.status != DecodeStatus::Ok)
            return added;
        done += std::int64_t(n);
        // The time is checked once per block, so a slow load can overrun by about one block's
        // work.
        if (auto time = collector.checkTime(); time.status != DecodeStatus::Ok)
            return time;
    }
    return decodeOk();
}

// Checks that `frames` frames of `layout` lie in the file from `offset`
// (within `declaredBytes` of its audio chunk), then reads them.
DecodeResult decodeUncompressed(const FileBytes& bytes, std::int64_t offset, std::uint64_t declaredBytes,
                                std::uint64_t frames, const PcmLayout& layout, double rate, const DecodeLimits& limits,
                                DecodedAudio& out) {
    // Comes before the frame size is computed and used as a divisor, and before the frame count is
    // converted to a signed number.
    if (auto facts = checkStreamFacts(layout.channels, rate, frames, limits); facts.status != DecodeStatus::Ok)
        return facts;
    if (frames == 0)
        return decodeFailure(DecodeStatus::Empty, "no frames");
    const std::uint64_t frameBytes = std::uint64_t(layout.channels) * std::uint64_t(layout.bytes);
    // The smaller of what the chunk claims and what the file holds past the offset. An offset at
    // or beyond the end counts as 0 rather than wrapping round in the unsigned subtraction.
    const std::uint64_t present =
        offset < bytes.size() ? std::min(declaredBytes, std::uint64_t(bytes.size() - offset)) : 0;
    // Dividing the bytes avoids multiplying a frame count from the header, which could overflow.
    // With 1003 bytes and 4-byte frames, 250 frames are there and a header promising 251 is
    // refused.
    if (frames > present / frameBytes)
        return decodeFailure(
            DecodeStatus::Truncated,
            printed("it ends before its header says (%llu of %llu frames there)",
                    static_cast<unsigned long long>(present / frameBytes), static_cast<unsigned long long>(frames)));
    FrameCollector collector(layout.channels, rate, limits);
    // Done only after the frames were seen to fit in the file, so a false header cannot ask for
    // memory its file has no audio for.
    if (auto reserved = collector.reserveExactly(std::int64_t(frames)); reserved.status != DecodeStatus::Ok)
        return reserved;
    if (auto read = decodePcm(bytes, offset, std::int64_t(frames), layout, collector); read.status != DecodeStatus::Ok)
        return read;
    out.fileChannels = layout.channels;
    return collector.finish(out);
}

// Every chunk of a RIFF-like file in order, from `from`: calls visit(tag,
// start of its contents, declared size) until it returns false or the file
// ends. Chunks always move on (a size is at least 0, plus its 8-byte
// header), and a chunk claiming to run past the file's end is the last.
template <class Visit>
DecodeResult forEachChunk(const FileBytes& bytes, std::int64_t from, bool bigEndian, const DecodeLimits& limits,
                          Visit visit) {
    std::int64_t at = from;
    // The size is signed, so a file of fewer than 8 bytes gives a negative bound and the loop
    // never starts; otherwise a full header fits at each position.
    for (std::uint64_t seen = 0; at <= bytes.size() - 8; ++seen) {
        // Reading the clock is spared for most chunks: the first check comes at the 1024th and
        // then every 1024 chunks. Empty chunks take 8 bytes each, so a large file can hold very
        // many.
        if ((seen & 1023) == 1023 && std::chrono::steady_clock::now() >= limits.deadline)
            return decodeFailure(DecodeStatus::TooSlow, "reading it took longer than a load may");
        unsigned char header[8];
        if (!bytes.read(at, header, sizeof header))
            break;
        const std::uint64_t declared = bigEndian ? be32(header + 4) : le32(header + 4);
        const std::int64_t contents = at + 8;
        // Passed to visit by reference, so the visitor can replace a declared size with the real
        // one before it is used to step on.
        std::uint64_t size = declared;
        if (!visit(header, contents, size))
            break;
        // Tested before the size is made signed and added, so a huge 64-bit size cannot overflow
        // the position. The chunk has been visited by then, and judging whether it is truncated is
        // left to the caller.
        if (size > std::uint64_t(bytes.size() - contents))
            break;
        // Chunks are padded to an even length and the pad byte is not in the declared size: a
        // 5-byte chunk moves on by 6.
        at = contents + std::int64_t(size) + std::int64_t(size & 1);
    }
    return decodeOk();
}

}  // namespace

// The audio is read only after the scan, so the format chunk may come after the data chunk. A ds64
// chunk does have to come before the data whose size it supplies.
DecodeResult decodeWav(const FileBytes& bytes, const DecodeLimits& limits, DecodedAudio& out) {
    unsigned char riff[12];
    if (!bytes.read(0, riff, sizeof riff))
        return decodeFailure(DecodeStatus::NotAudio, "too short to be audio");
    const bool rf64 = tagIs(riff, "RF64");

    // The first usable chunk of each kind wins; later duplicates are stepped over.
    bool haveFormat = false, haveData = false, haveDs64 = false;
    unsigned char format[40] = {};
    std::uint64_t formatSize = 0, ds64DataSize = 0, dataSize = 0;
    std::int64_t dataOffset = 0;
    TimeReference reference;
    auto scanned =
        forEachChunk(bytes, 12, false, limits, [&](const unsigned char* h, std::int64_t at, std::uint64_t& size) {
            if (tagIs(h, "ds64") && size >= 16 && !haveDs64) {
                unsigned char ds64[16];
                if (bytes.read(at, ds64, sizeof ds64)) {
                    // The first 8 bytes of ds64 hold the size of the whole file's RIFF part; the
                    // data size follows them.
                    ds64DataSize = le64(ds64 + 8);
                    haveDs64 = true;
                }
            } else if (tagIs(h, "fmt ") && size >= 16 && !haveFormat) {
                // Anything beyond 40 bytes is not needed, and a shorter chunk leaves the rest of
                // the array zero. The length is kept because the extensible form needs all 40.
                formatSize = std::min<std::uint64_t>(size, sizeof format);
                haveFormat = bytes.read(at, format, std::size_t(formatSize));
            } else if (tagIs(h, "bext") && size >= 346 && reference.key == TimeReference::Key::None) {
                // The time reference sits after the description (256),
                // originator (32), its reference (32), date (10) and time (8).
                unsigned char low[8];
                // The fields before it add up to 256 + 32 + 32 + 10 + 8 = 338, and its own 8 bytes
                // explain the minimum chunk size of 346.
                if (bytes.read(at + 338, low, sizeof low)) {
                    reference.key = TimeReference::Key::BwfTimeReference;
                    reference.value = le64(low);
                }
            } else if (tagIs(h, "data") && !haveData) {
                haveData = true;
                dataOffset = at;
                // RF64 writes 0xFFFFFFFF where the size does not fit in 32 bits. Any other value,
                // or a file without ds64, uses the chunk's own size.
                dataSize = rf64 && size == 0xFFFFFFFFu && haveDs64 ? ds64DataSize : size;
                // Handed back to forEachChunk so that it steps over the real length of the audio
                // and finds chunks placed after it.
                size = dataSize;
            }
            return true;
        });
    if (scanned.status != DecodeStatus::Ok)
        return scanned;
    if (!haveFormat)
        return decodeFailure(DecodeStatus::Damaged, "a WAV file without its format chunk");
    if (!haveData)
        return decodeFailure(DecodeStatus::Empty, "no audio chunk");

    std::uint16_t tag = le16(format);
    const std::uint16_t channels = le16(format + 2);
    const std::uint32_t rate = le32(format + 4);
    const std::uint16_t blockAlign = le16(format + 12);
    const std::uint16_t bits = le16(format + 14);
    // The extensible form keeps the actual format code in its sub-format field, so the tag is
    // replaced and the checks below serve both forms.
    if (tag == 0xFFFE) {
        if (formatSize < 40)
            return decodeFailure(DecodeStatus::Damaged, "an extensible format chunk cut short");
        tag = le16(format + 24);  // the sub-format's first two bytes
    }
    PcmLayout layout;
    layout.channels = channels;
    layout.bytes = bits / 8;
    // Tag 1 is integer PCM and tag 3 is IEEE float. Depths are matched exactly, so 12-bit is
    // refused here although bits / 8 would give it one byte.
    if (tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        layout.unsignedBytes = bits == 8;
    } else if (tag == 3 && (bits == 32 || bits == 64)) {
        layout.isFloat = true;
    } else {
        return decodeFailure(DecodeStatus::NotAudio,
                             printed("WAV format %u with %u-bit samples is not read", unsigned(tag), unsigned(bits)));
    }
    // The frame count is passed as 0 because it is not known until blockAlign has been checked;
    // decodeUncompressed repeats the check with the real count.
    if (auto facts = checkStreamFacts(channels, double(rate), 0, limits); facts.status != DecodeStatus::Ok)
        return facts;
    // The data size is divided by blockAlign for the frame count, while decodePcm steps by
    // channels times bytes; the two must agree. Stereo 24-bit needs 2 * 3 = 6.
    if (blockAlign != std::uint32_t(channels) * std::uint32_t(layout.bytes))
        return decodeFailure(DecodeStatus::Damaged,
                             printed("a frame of %u bytes for %u channels", unsigned(blockAlign), unsigned(channels)));
    // Compared in bytes here, since decodeUncompressed limits the declared size to what is present
    // and sees only whole frames.
    const std::uint64_t present =
        dataOffset < bytes.size() ? std::uint64_t(bytes.size() - dataOffset) : std::uint64_t(0);
    if (dataSize > present)
        return decodeFailure(
            DecodeStatus::Truncated,
            printed("it ends before its header says (%llu of %llu bytes of audio there)",
                    static_cast<unsigned long long>(present), static_cast<unsigned long long>(dataSize)));
    out.timeReference = reference;
    // The division drops an incomplete frame at the end: 1003 bytes of 4-byte frames count as 250.
    return decodeUncompressed(bytes, dataOffset, dataSize, dataSize / blockAlign, layout, double(rate), limits, out);
}

// Same two steps as decodeWav, with big-endian headers. The header gives the frame count directly,
// so it is checked against the sound chunk instead of being derived from it.
DecodeResult decodeAiff(const FileBytes& bytes, const DecodeLimits& limits, DecodedAudio& out) {
    unsigned char form[12];
    if (!bytes.read(0, form, sizeof form))
        return decodeFailure(DecodeStatus::NotAudio, "too short to be audio");
    const bool aifc = tagIs(form + 8, "AIFC");

    bool haveCommon = false, haveSound = false;
    unsigned char common[22] = {};
    std::uint64_t commonSize = 0, soundBytes = 0;
    std::int64_t soundOffset = 0;
    auto scanned =
        forEachChunk(bytes, 12, true, limits, [&](const unsigned char* h, std::int64_t at, std::uint64_t& size) {
            if (tagIs(h, "COMM") && size >= 18 && !haveCommon) {
                // Plain AIFF needs 18 bytes; AIFF-C adds a four-character compression code, which
                // makes 22.
                commonSize = std::min<std::uint64_t>(size, sizeof common);
                haveCommon = bytes.read(at, common, std::size_t(commonSize));
            } else if (tagIs(h, "SSND") && size >= 8 && !haveSound) {
                unsigned char sound[8];
                if (bytes.read(at, sound, sizeof sound)) {
                    const std::uint64_t skip = be32(sound);
                    haveSound = true;
                    // The sound chunk starts with an offset and a block size of 4 bytes each; the
                    // samples begin after those 8 bytes plus the offset.
                    soundOffset = at + 8 + std::int64_t(skip);
                    // A chunk of 1008 bytes with offset 0 holds 1000 bytes of samples. An offset
                    // larger than the chunk gives 0 instead of wrapping round, and any promised
                    // frames are then reported as truncated.
                    soundBytes = size >= 8 + skip ? size - 8 - skip : 0;
                }
            }
            return true;
        });
    if (scanned.status != DecodeStatus::Ok)
        return scanned;
    if (!haveCommon)
        return decodeFailure(DecodeStatus::Damaged, "an AIFF file without its common chunk");

    const auto channels = std::int16_t(be16(common));
    const std::uint32_t frames = be32(common + 2);
    const auto bits = std::int16_t(be16(common + 6));
    const double rate = extended80(common + 8);
    PcmLayout layout;
    layout.channels = channels;
    layout.bigEndian = true;
    // Plain AIFF has no compression field, so it is treated as uncompressed and shares the choices
    // below.
    const char* compression = "NONE";
    if (aifc) {
        if (commonSize < 22)
            return decodeFailure(DecodeStatus::Damaged, "an AIFF-C common chunk cut short");
        // Points into common and has no terminating NUL, hence the comparison of exactly four
        // bytes.
        compression = reinterpret_cast<const char*>(common + 18);
    }
    auto is = [compression](const char* tag) { return std::memcmp(compression, tag, 4) == 0; };
    if (is("NONE") || is("twos") || is("sowt")) {
        if (bits < 1 || bits > 32)
            return decodeFailure(DecodeStatus::NotAudio, printed("%d-bit AIFF samples are not read", int(bits)));
        // Depths are rounded up to whole bytes: 12 bits take 2 and 20 bits take 3. AIFF stores
        // such samples at the top of their bytes, so scaling by the full byte width is right.
        layout.bytes = (bits + 7) / 8;
        // "sowt" is the little-endian variant; only the samples are swapped, the headers stay
        // big-endian.
        layout.bigEndian = !is("sowt");
    } else if (is("fl32") || is("FL32")) {
        // For the float codes the sample width comes from the code itself, not from the header's
        // bit depth.
        layout.isFloat = true;
        layout.bytes = 4;
    } else if (is("fl64") || is("FL64")) {
        layout.isFloat = true;
        layout.bytes = 8;
    } else {
        return decodeFailure(DecodeStatus::NotAudio, "an AIFF-C compression that is not read");
    }
    if (auto facts = checkStreamFacts(channels, rate, frames, limits); facts.status != DecodeStatus::Ok)
        return facts;
    // A file with 0 frames may lack a sound chunk; it goes on and is reported as Empty instead of
    // Truncated.
    if (frames > 0 && !haveSound)
        return decodeFailure(DecodeStatus::Truncated, "it ends before its header says (no sound chunk)");
    return decodeUncompressed(bytes, soundOffset, soundBytes, frames, layout, rate, limits, out);
}

AudioDecoder::Result AudioFileDecoder::decode(int fd, std::int64_t size, const DecodeLimits& limits,
                                              DecodedAudio& out) {
    const FileBytes bytes(fd, size);
    unsigned char magic[12] = {};
    // Four bytes are enough to recognise FLAC and Ogg. The longer read after this may fail on a
    // tiny file, which is ignored because decodeWav and decodeAiff read their 12 bytes again and
    // refuse it themselves.
    if (!bytes.read(0, magic, 4))
        return decodeFailure(Status::NotAudio, "not a WAV, AIFF, FLAC or Ogg Vorbis file");
    (void)bytes.read(0, magic, sizeof magic);
    try {
        // Decoding fills a local object, so a file that fails part of the way leaves the caller's
        // out untouched.
        DecodedAudio audio;
        Result result;
        // RIFF is a general container, also used for video, so the form type at byte 8 must be
        // WAVE as well.
        if ((tagIs(magic, "RIFF") || tagIs(magic, "RF64")) && tagIs(magic + 8, "WAVE"))
            result = decodeWav(bytes, limits, audio);
        else if (tagIs(magic, "FORM") && (tagIs(magic + 8, "AIFF") || tagIs(magic + 8, "AIFC")))
            result = decodeAiff(bytes, limits, audio);
        else if (tagIs(magic, "fLaC"))
            result = decodeFlac(bytes, limits, audio);
        else if (tagIs(magic, "OggS"))
            result = decodeOggVorbis(bytes, limits, audio);
        else
            return decodeFailure(Status::NotAudio, "not a WAV, AIFF, FLAC or Ogg Vorbis file");
        if (result.status == Status::Ok)
            out = std::move(audio);
        return result;
    } catch (const std::bad_alloc&) {
        // An allocation failure anywhere in the decoders becomes an ordinary result, so the caller
        // handles it like a load the budget refused.
        return decodeFailure(Status::OverBudget, "out of memory");
    }
}

}  // namespace ravelto::audio
