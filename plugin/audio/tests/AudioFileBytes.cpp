/*
 * Builds complete audio files in memory as strings of bytes, so that a test can compare what a
 * decoder returns with the ramp from signal(). WAV and AIFF are put together chunk by chunk: each
 * sample goes through putSample, chunk adds the tag, the size and the padding, and the outer
 * header comes last because it needs the size of the body. FLAC and Ogg Vorbis samples go through
 * the library encoders, whose output is appended to a string as it arrives. Lengths that lie are
 * written into the header fields, while the samples stay as they are. A failure the code checks
 * for ends the process.
 */
#include "audio/tests/AudioFileBytes.h"

#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace ravelto::audio::test_files {

namespace {

// Keeps the low 16 bits and drops the rest: 0x12345 is written as 45 23.
void put16le(std::string& out, std::uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32le(std::string& out, std::uint32_t v) {
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}
void put16be(std::string& out, std::uint32_t v) {
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}
void put32be(std::string& out, std::uint32_t v) {
    put16be(out, v >> 16);
    put16be(out, v & 0xFFFF);
}

// A sample as an integer of `bits` bits (full scale 2^(bits-1)).
std::int64_t asInteger(float v, int bits) {
    // Full scale itself does not fit: 1.0 at 16 bits gives 32768 and is clamped to 32767, while
    // -1.0 gives -32768 and fits.
    const double scale = double(std::int64_t(1) << (bits - 1));
    return std::clamp<std::int64_t>(std::llround(double(v) * scale), -std::int64_t(scale), std::int64_t(scale) - 1);
}

// The width must be a whole number of bytes, and a float that is not 32 bits wide is taken as a
// 64-bit double.
void putSample(std::string& out, float v, int bits, bool isFloat, bool bigEndian, bool unsigned8) {
    std::uint64_t raw;
    int bytes = bits / 8;
    if (isFloat && bits == 32) {
        std::uint32_t b;
        std::memcpy(&b, &v, 4);
        raw = b;
    } else if (isFloat) {
        const double d = double(v);
        std::memcpy(&raw, &d, 8);
    } else {
        // An 8-bit WAV sample is unsigned with silence at 128, so -117 is stored as 11. Other
        // negative values keep their two's complement bytes through the cast: -2 at 16 bits
        // becomes FE FF in little-endian order.
        raw = std::uint64_t(asInteger(v, bits) + (unsigned8 ? 128 : 0));
    }
    for (int i = 0; i < bytes; ++i) {
        // For 24 bits the shifts run 16, 8, 0 in big-endian order and 0, 8, 16 in little-endian
        // order.
        const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        out += char((raw >> shift) & 0xFF);
    }
}

// The tag must have four characters, since that many are copied whatever its length.
std::string chunk(const char* tag, const std::string& body, bool bigEndian) {
    std::string out(tag, 4);
    if (bigEndian)
        put32be(out, std::uint32_t(body.size()));
    else
        put32le(out, std::uint32_t(body.size()));
    out += body;
    // Chunks start at even offsets, but the size field leaves the padding out: a body of 5 bytes
    // says 5 and takes 14 with its header.
    if (body.size() % 2 != 0)
        out += '\0';
    return out;
}

// The 80-bit extended float AIFF gives its rate in.
std::string extended80(double value) {
    // The value must be positive, as no sign is written. 48000 is 0.732421875 × 2^16, so the
    // exponent field is 16 - 1 + 16383 = 16398. Scaling the mantissa by 2^64 sets its top bit,
    // which this format stores instead of implying it.
    std::string out;
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent);  // value = m × 2^e, m in [0.5, 1)
    const auto bits = std::uint64_t(std::ldexp(mantissa, 64));
    put16be(out, std::uint32_t(exponent - 1 + 16383));
    for (int i = 7; i >= 0; --i)
        out += char((bits >> (8 * i)) & 0xFF);
    return out;
}

// The Ogg page checksum: CRC-32, polynomial 0x04c11db7, no reflection.
std::uint32_t oggCrc(const std::string& page) {
    // The sum covers the page with its checksum field set to zero, so the caller clears that field
    // first.
    std::uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= std::uint32_t(byte) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

}  // namespace

// The index must not be negative, or the remainder turns negative and the value can leave ±1.
// Frame 0 is -30000/32768 in each channel; frame 1 is -29869/32768 in channel 0 and -29738/32768
// in channel 1.
float signal(std::int64_t i, int c) {
    // Multiples of 1/32768, so every 16-bit and wider format holds them exactly.
    return float((i * (c + 1) * 131) % 60000 - 30000) / 32768.0f;
}

// Settings are not checked, so a rate of 0 or no channels at all reach the header as given, which
// the tests of refused files rely on.
std::string Wav::bytes() const {
    std::string format;
    // Format 3 is IEEE float and 1 is integer PCM.
    put16le(format, float_ ? 3 : 1);
    put16le(format, std::uint32_t(channels_));
    put32le(format, rate_);
    const std::uint32_t frameBytes = std::uint32_t(channels_) * std::uint32_t(bits_ / 8);
    // The product wraps at 32 bits: 4,000,000,000 Hz with 2-byte frames gives 3,705,032,704.
    put32le(format, rate_ * frameBytes);
    put16le(format, frameBytes);
    put16le(format, std::uint32_t(bits_));

    std::string data;
    data.reserve(std::size_t(frames_) * frameBytes);
    for (std::int64_t i = 0; i < frames_; ++i)
        for (int c = 0; c < channels_; ++c)
            putSample(data, signal(i, c), bits_, float_, false, bits_ == 8);

    std::string body = "WAVE" + chunk("fmt ", format, false);
    if (timeReference_) {
        std::string bext(602, '\0');
        // The time reference sits at offset 338 of the bext chunk, low byte first, after the fixed
        // text fields.
        for (int i = 0; i < 8; ++i)
            bext[std::size_t(338 + i)] = char((*timeReference_ >> (8 * i)) & 0xFF);
        body += chunk("bext", bext, false);
    }
    std::string dataChunk = chunk("data", data, false);
    // Overwrites the four bytes after the tag once the chunk is built, so the samples and the
    // outer RIFF size stay true.
    if (claimedDataBytes_) {
        std::string size;
        put32le(size, *claimedDataBytes_);
        dataChunk.replace(4, 4, size);
    }
    body += dataChunk;
    std::string out = "RIFF";
    put32le(out, std::uint32_t(body.size()));
    return out + body;
}

// "fl32" overrides the width set by bits(), and "sowt" alone turns the samples little-endian.
std::string Aiff::bytes() const {
    const bool aifc = !compression_.empty();
    const bool isFloat = compression_ == "fl32";
    const bool littleEndian = compression_ == "sowt";
    const int sampleBits = isFloat ? 32 : bits_;
    std::string common;
    put16be(common, std::uint32_t(channels_));
    put32be(common, claimedFrames_ ? *claimedFrames_ : std::uint32_t(frames_));
    put16be(common, std::uint32_t(sampleBits));
    common += extended80(rate_);
    if (aifc) {
        common += compression_;
        common += std::string("\0\0", 2);  // an empty name, padded
    }
    std::string sound(8, '\0');  // offset and block size
    // Samples fill whole bytes: a width of 12 is stated as 12 in the common chunk, but its samples
    // are scaled and stored as 16 bits.
    for (std::int64_t i = 0; i < frames_; ++i)
        for (int c = 0; c < channels_; ++c)
            putSample(sound, signal(i, c), (sampleBits + 7) / 8 * 8, isFloat, !littleEndian, false);

    std::string body = aifc ? "AIFC" : "AIFF";
    if (aifc) {
        std::string version;
        put32be(version, 0xA2805140u);
        body += chunk("FVER", version, true);
    }
    body += chunk("COMM", common, true) + chunk("SSND", sound, true);
    std::string out = "FORM";
    put32be(out, std::uint32_t(body.size()));
    return out + body;
}

std::string flacBytes(int channels, std::uint32_t rate, std::int64_t frames) {
    std::string out;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, unsigned(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    // There is no seek callback, so the encoder cannot go back and correct its header; this
    // estimate is the length the file will claim and must be exact.
    FLAC__stream_encoder_set_total_samples_estimate(encoder, FLAC__uint64(frames));
    auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                    void* data) {
        static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    if (FLAC__stream_encoder_init_stream(encoder, write, nullptr, nullptr, nullptr, &out) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        std::abort();
    std::vector<FLAC__int32> block;
    for (std::int64_t done = 0; done < frames;) {
        // 5000 frames go in as 4096 and then 904.
        const std::int64_t n = std::min<std::int64_t>(4096, frames - done);
        block.clear();
        for (std::int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block.push_back(FLAC__int32(asInteger(signal(done + i, c), 16)));
        if (!FLAC__stream_encoder_process_interleaved(encoder, block.data(), unsigned(n)))
            std::abort();
        done += n;
    }
    // Finishing writes out the frames the encoder still holds, so it must come before the string
    // is returned.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return out;
}

std::string flacHeaderOnly(int channels, std::uint32_t rate, std::int64_t frames) {
    std::string out = "fLaC";
    out += char(0x80);  // STREAMINFO, the last metadata block
    out += char(0);
    out += char(0);
    out += char(34);
    put16be(out, 4096);  // smallest and largest block
    put16be(out, 4096);
    out += std::string(6, '\0');  // frame sizes unknown
    // From the top: 20 bits of rate, 3 of channels less one, 5 of sample width less one and 36 of
    // frame count. The rate can therefore be at most 1,048,575 and the channels at most 8.
    const std::uint64_t packed = std::uint64_t(rate) << 44 | std::uint64_t(channels - 1) << 41 |
                                 std::uint64_t(16 - 1) << 36 | (std::uint64_t(frames) & 0xFFFFFFFFFull);
    for (int i = 7; i >= 0; --i)
        out += char((packed >> (8 * i)) & 0xFF);
    out += std::string(16, '\0');  // no checksum
    return out;
}

std::string oggVorbisBytes(int channels, std::uint32_t rate, std::int64_t frames) {
    std::string out;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, long(rate), 0.4f) != 0)
        std::abort();
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1234);
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    ogg_page page;
    auto take = [&](ogg_page& p) {
        out.append(reinterpret_cast<const char*>(p.header), std::size_t(p.header_len));
        out.append(reinterpret_cast<const char*>(p.body), std::size_t(p.body_len));
    };
    // Flushing pushes the header packets out at once, so that the audio starts on a fresh page as
    // Vorbis requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        take(page);
    std::int64_t done = 0;
    bool ended = false;
    while (!ended) {
        const std::int64_t n = std::min<std::int64_t>(1024, frames - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            for (std::int64_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = signal(done + i, c);
            vorbis_analysis_wrote(&dsp, int(n));
            done += n;
        } else {
            // Writing zero frames tells the encoder that the input is over; without it no packet
            // would be marked as the last and the loop would not end.
            vorbis_analysis_wrote(&dsp, 0);
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    take(page);
                    ended = ended || ogg_page_eos(&page) != 0;
                }
            }
        }
        // After the input has ended, a page is taken even if it is not full, and the one with the
        // end mark stops the outer loop.
        if (n <= 0)
            while (ogg_stream_flush(&stream, &page) != 0) {
                take(page);
                ended = ended || ogg_page_eos(&page) != 0;
            }
    }
    // The info goes last because the encoder state refers to it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::string oggVorbisClaiming(const std::string& ogg, std::int64_t frames) {
    // Finds the last page, then rewrites its position and its checksum.
    std::size_t at = 0, last = 0;
    // The input needs at least one whole page. Segment sizes of 255, 255 and 10 make a page of 27
    // + 3 + 520 = 550 bytes. Afterwards `last` is the start of the final page and `at` its end.
    while (at + 27 <= ogg.size()) {
        last = at;
        const auto segments = std::size_t(static_cast<unsigned char>(ogg[at + 26]));
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += static_cast<unsigned char>(ogg[at + 27 + i]);
        at += 27 + segments + body;
    }
    std::string out = ogg;
    for (int i = 0; i < 8; ++i)
        out[last + 6 + std::size_t(i)] = char((std::uint64_t(frames) >> (8 * i)) & 0xFF);
    // The order matters: the new position goes in first, then the checksum field is cleared, and
    // the sum is taken over the result.
    for (int i = 0; i < 4; ++i)
        out[last + 22 + std::size_t(i)] = '\0';
    const std::uint32_t crc = oggCrc(out.substr(last, at - last));
    for (int i = 0; i < 4; ++i)
        out[last + 22 + std::size_t(i)] = char((crc >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace ravelto::audio::test_files
