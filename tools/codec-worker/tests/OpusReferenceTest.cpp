// Packets from the worker, muxed into an Ogg Opus file with libogg, decode
// with the reference opusdec: the stream is standard Opus and the reported
// priming is the pre-skip a standard player needs.

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec-worker/tests/ProtocolFixtures.h"
#include "codec-worker/tests/WorkerExitCheck.h"

namespace ravelto::codec_worker::testing {
namespace {

// Builds the 19-byte identification header: 8 bytes of magic, version 1, channel count, pre-skip,
// input rate, output gain 0 and mapping family 0. Family 0 covers mono and stereo and needs no
// channel table after it.
ByteVector opusHead(std::uint8_t channels, std::uint16_t preSkip) {
    ByteVector head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
    putU16(head, preSkip);
    putU32(head, 48000);
    putU16(head, 0);
    head.push_back(0);
    return head;
}

// The second mandatory header: a vendor string with its length in front, then a count of zero user
// comments. With the 12-character vendor that makes 8 + 4 + 12 + 4 = 28 bytes.
ByteVector opusTags() {
    ByteVector tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    const std::string vendor = "ravelto-test";
    putU32(tags, static_cast<std::uint32_t>(vendor.size()));
    tags.insert(tags.end(), vendor.begin(), vendor.end());
    putU32(tags, 0);
    return tags;
}

// Writes one logical Ogg stream to a file. Call header() for the two header packets first, then
// audio() for each packet in order, with last set on the final one. The libogg state owns memory
// that the destructor frees, so a copy would free it twice; hence no copying.
class OggWriter {
public:
    explicit OggWriter(const std::filesystem::path& path) : out_(path, std::ios::binary) {
        // The serial number tells logical streams apart, and this file has only one, so it need
        // not match anything.
        ogg_stream_init(&stream_, 0x5241);
    }
    ~OggWriter() { ogg_stream_clear(&stream_); }
    OggWriter(const OggWriter&) = delete;
    OggWriter& operator=(const OggWriter&) = delete;

    // Header packets each end their own page, as the Ogg Opus mapping requires.
    void header(ByteVector bytes) {
        add(bytes, 0, false);
        flush();
    }
    void audio(ByteVector bytes, std::int64_t granule, bool last) {
        add(bytes, granule, last);
        ogg_page page;
        // libogg hands out a page here when it considers one due, so packets can stay buffered
        // across calls; the flush after the last packet writes whatever remains.
        while (ogg_stream_pageout(&stream_, &page) != 0)
            writePage(page);
        if (last)
            flush();
    }

private:
    // libogg copies the packet data into the stream, so the caller's buffer is free again on
    // return.
    void add(ByteVector& bytes, std::int64_t granule, bool last) {
        ogg_packet packet{};
        packet.packet = bytes.data();
        packet.bytes = static_cast<long>(bytes.size());
        // Has to be read before packetNo_ is raised below, as only packet 0 begins the stream.
        packet.b_o_s = packetNo_ == 0 ? 1 : 0;
        packet.e_o_s = last ? 1 : 0;
        packet.granulepos = granule;
        packet.packetno = packetNo_++;
        ogg_stream_packetin(&stream_, &packet);
    }
    void flush() {
        ogg_page page;
        while (ogg_stream_flush(&stream_, &page) != 0)
            writePage(page);
    }
    // A page points into libogg's own buffers, so it has to be written before the stream is used
    // again, header first and then body.
    void writePage(const ogg_page& page) {
        out_.write(reinterpret_cast<const char*>(page.header), page.header_len);
        out_.write(reinterpret_cast<const char*>(page.body), page.body_len);
    }

    std::ofstream out_;
    ogg_stream_state stream_{};
    std::int64_t packetNo_ = 0;
};

// The 16-bit samples of the data chunk of a WAV file.
std::vector<std::int16_t> readWavSamples(const std::filesystem::path& path, unsigned& channels) {
    std::ifstream in(path, std::ios::binary);
    const ByteVector bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples;
    // A file that is missing or too short for the 12-byte RIFF header gives no samples and leaves
    // channels as it was.
    if (bytes.size() < 12)
        return samples;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 4));
        const std::uint32_t size = getU32(bytes, at + 4);
        // The channel count comes after the 8-byte chunk header and the 2-byte format tag, hence
        // offset 10.
        if (id == "fmt ")
            channels = getU16(bytes, at + 10);
        if (id == "data") {
            // Bounded by the file's length as well as the chunk's size, so a size field larger
            // than the file cannot lead past the end.
            for (std::size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < bytes.size(); i += 2) {
                samples.push_back(static_cast<std::int16_t>(getU16(bytes, i)));
            }
        }
        // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return samples;
}

TEST(CodecWorkerOpusReference, MuxedPacketsDecodeWithOpusdec) {
    WorkerProcess worker(CODEC_WORKER_PATH);
    ASSERT_TRUE(worker.started());
    const CleanExitCheck cleanExit{worker};
    const auto opened = worker.call(opusFields(4, 1, 2), openPayload(1, 0, 128000));
    ASSERT_TRUE(opened && opened->ok());
    const std::uint32_t priming = readOpenReply(opened->payload)->priming;

    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dirName[] = "/tmp/codec-worker-ogg-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(dirName);
    constexpr std::uint32_t kBlocks = 50;
    const ByteVector input = sinePcm(960 * kBlocks, 2, 440.0, 48000, 0.5);
    {
        // The enclosing block ends the writer's life, which closes the file before opusdec reads
        // it.
        OggWriter ogg(dir / "stream.opus");
        ogg.header(opusHead(2, static_cast<std::uint16_t>(priming)));
        ogg.header(opusTags());
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            const ByteVector block(input.begin() + std::ptrdiff_t(b) * 5760,
                                   input.begin() + std::ptrdiff_t(b + 1) * 5760);
            const auto reply = worker.call(opusFields(5, 10 + b, 2), encodePayload(1, block));
            ASSERT_TRUE(reply && reply->ok());
            const auto packets = readEncodeReply(reply->payload);
            ASSERT_TRUE(packets && packets->size() == 1);
            // The granule position counts the samples up to the end of this packet, pre-skip
            // included: 960 for the first packet, 48000 for the last.
            ogg.audio(packets->front(), std::int64_t(b + 1) * 960, b + 1 == kBlocks);
        }
    }

    // Keeping the rate at 48000 and switching dither off lets the output be compared sample by
    // sample with the input.
    const std::string command = std::string(OPUSDEC_TOOL_PATH) + " --quiet --no-dither --rate 48000 '" +
                                (dir / "stream.opus").string() + "' '" + (dir / "stream.wav").string() + "'";
    const int status = std::system(command.c_str());
    unsigned channels = 0;
    const std::vector<std::int16_t> decoded = readWavSamples(dir / "stream.wav", channels);
    // The samples are already in memory, so the directory can go before the assertions below have
    // a chance to return.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(status, 0) << command;
    ASSERT_EQ(channels, 2u);
    // The player drops the pre-skip, so its output lines up with the input.
    ASSERT_EQ(decoded.size(), std::size_t(960 * kBlocks - priming) * 2);

    double signal = 0.0;
    double noise = 0.0;
    // Runs over interleaved samples, so the 4800 skipped frames count twice. The same index serves
    // both sides because opusdec has already removed the pre-skip.
    for (std::size_t i = 4800 * 2; i < decoded.size(); ++i) {
        // Input has 24 bits and output 16, so each is divided by its own full scale before they
        // are compared.
        const double x = getSample24(input, i * 3) / 8388608.0;
        const double y = decoded[i] / 32768.0;
        signal += x * x;
        noise += (y - x) * (y - x);
    }
    EXPECT_GT(10.0 * std::log10(signal / noise), 20.0);
}

}  // namespace
}  // namespace ravelto::codec_worker::testing
