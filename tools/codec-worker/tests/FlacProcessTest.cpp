// FLAC encode and decode through the real worker.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "codec-worker/tests/ProtocolFixtures.h"
#include "codec-worker/tests/WorkerExitCheck.h"

namespace ravelto::codec_worker::testing {
namespace {

constexpr std::uint8_t kEncode = 1;
constexpr std::uint8_t kDecode = 2;

// Each test gets its own worker process, so converters and log output start fresh. Within one test
// all calls share that worker, and TearDown checks how it exits, so a test that passes its
// assertions can still fail there.
class CodecWorkerFlac : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(worker_.started()) << "worker did not announce READY"; }
    void TearDown() override { expectCleanExit(worker_); }

    // Sends one 24-bit request and waits for its reply. The id is incremented before use, so ids
    // start at 1 and differ between the encode and decode calls of a test.
    std::optional<WorkerReply> encode(std::uint8_t channels, std::uint32_t rate, std::uint32_t frames,
                                      const ByteVector& pcm) {
        return worker_.call(RequestFields{kEncode, ++nextId_, channels, 24, rate, frames}, pcm);
    }
    std::optional<WorkerReply> decode(std::uint8_t channels, std::uint32_t rate, std::uint32_t frames,
                                      const ByteVector& bundle) {
        return worker_.call(RequestFields{kDecode, ++nextId_, channels, 24, rate, frames}, bundle);
    }

    WorkerProcess worker_{CODEC_WORKER_PATH};
    std::uint32_t nextId_ = 0;
};

TEST_F(CodecWorkerFlac, OneStereoFrameEncodes) {
    const auto reply = encode(2, 48000, 1, ByteVector{1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->ok());
    const auto bundle = readBundle(reply->payload);
    ASSERT_TRUE(bundle);
    // One frame of two channels at three bytes per sample: 1 * 2 * 3 = 6.
    EXPECT_EQ(bundle->pcmBytes, 6u);
    EXPECT_EQ(bundle->packets.size(), 1u);
    // The cookie is the native stream header: "fLaC" and a STREAMINFO block
    // flagged as the last metadata block.
    ASSERT_EQ(bundle->cookie.size(), 42u);
    // The 42 bytes are the 4-byte marker, a 4-byte metadata block header and the 34-byte
    // STREAMINFO body.
    EXPECT_EQ(std::string(bundle->cookie.begin(), bundle->cookie.begin() + 4), "fLaC");
    // The top bit marks the last metadata block and the low seven bits hold the block type, 0 for
    // STREAMINFO, which together give 0x80.
    EXPECT_EQ(bundle->cookie[4], 0x80);

    const auto decoded = decode(2, 48000, 1, reply->payload);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->ok());
    EXPECT_EQ(decoded->payload, (ByteVector{1, 2, 3, 4, 5, 6}));
}

TEST_F(CodecWorkerFlac, RoundTripIsBitExact) {
    // Odd seeds choose the tone and even seeds the noise. There are seven frame counts per rate,
    // an odd number, so the parity flips from one rate to the next and every frame count is tried
    // with both signals. Adding an eighth count would tie each count to one signal.
    unsigned seed = 1;
    for (const std::uint8_t channels : {1, 2}) {
        for (const std::uint32_t rate : {8000u, 44100u, 48000u, 96000u, 192000u, 22051u}) {
            for (const std::uint32_t frames : {1u, 17u, 1023u, 1024u, 1025u, 4097u, 8192u}) {
                SCOPED_TRACE(::testing::Message()
                             << int(channels) << " ch, " << rate << " Hz, " << frames << " frames");
                // Noise (incompressible) and a tone (predictable) take different encoder paths.
                const ByteVector pcm = seed % 2 == 0 ? randomPcm(frames, channels, seed)
                                                     : sinePcm(frames, channels, 440.0, rate, 0.9, seed * 1000);
                ++seed;
                const auto encoded = encode(channels, rate, frames, pcm);
                ASSERT_TRUE(encoded);
                ASSERT_TRUE(encoded->ok());
                const auto bundle = readBundle(encoded->payload);
                ASSERT_TRUE(bundle);
                EXPECT_EQ(bundle->pcmBytes, pcm.size());
                // Rounds up to whole packets: 1024 frames give 2047 / 1024 = 1, while 1025 give
                // 2048 / 1024 = 2.
                EXPECT_EQ(bundle->packets.size(), (frames + 1023) / 1024) << "one packet per frame of up to 1024";

                const auto decoded = decode(channels, rate, frames, encoded->payload);
                ASSERT_TRUE(decoded);
                ASSERT_TRUE(decoded->ok());
                ASSERT_EQ(decoded->payload, pcm);
            }
        }
    }
}

// Encodes A, then B, then A again with the same channel count and rate. The two A payloads must
// match byte for byte, which also requires the frame numbers in the FLAC frame headers to restart
// with each request. The decodes then show that B and the second A are still correct in
// themselves.
TEST_F(CodecWorkerFlac, EncodesOnASharedConverterAreIndependent) {
    const ByteVector a = sinePcm(3000, 2, 1000.0, 44100, 0.5);
    const ByteVector b = randomPcm(3000, 2, 7);
    const auto firstA = encode(2, 44100, 3000, a);
    const auto onlyB = encode(2, 44100, 3000, b);
    const auto secondA = encode(2, 44100, 3000, a);
    ASSERT_TRUE(firstA && onlyB && secondA);
    ASSERT_TRUE(firstA->ok() && onlyB->ok() && secondA->ok());
    EXPECT_EQ(firstA->payload, secondA->payload) << "state carried over from the previous block";

    const auto decodedB = decode(2, 44100, 3000, onlyB->payload);
    const auto decodedA = decode(2, 44100, 3000, secondA->payload);
    ASSERT_TRUE(decodedA && decodedB);
    EXPECT_EQ(decodedB->payload, b);
    EXPECT_EQ(decodedA->payload, a);
}

TEST_F(CodecWorkerFlac, DecodeWithoutCookieAndWithTrailingBytes) {
    const ByteVector pcm = sinePcm(2048, 1, 300.0, 48000, 0.7);
    const auto encoded = encode(1, 48000, 2048, pcm);
    ASSERT_TRUE(encoded && encoded->ok());
    Bundle bundle = *readBundle(encoded->payload);
    bundle.cookie.clear();  // standard rates are named in every frame header
    ByteVector payload = writeBundle(bundle);
    payload.insert(payload.end(), {0xDE, 0xAD});  // ignored
    const auto decoded = decode(1, 48000, 2048, payload);
    ASSERT_TRUE(decoded && decoded->ok());
    EXPECT_EQ(decoded->payload, pcm);
}

TEST_F(CodecWorkerFlac, DecodeRejections) {
    const std::uint32_t frames = 2048;
    const ByteVector pcm = sinePcm(frames, 2, 500.0, 44100, 0.5);
    const auto encoded = encode(2, 44100, frames, pcm);
    ASSERT_TRUE(encoded && encoded->ok());
    const Bundle good = *readBundle(encoded->payload);
    // 2048 frames fill exactly two packets of 1024. The damaged packet case below indexes
    // packets[1] and relies on this.
    ASSERT_EQ(good.packets.size(), 2u);

    // The defaults describe the header that fits the good bundle, so a case that gives only a
    // payload differs from a valid request in the payload alone.
    struct Case {
        const char* what;
        ByteVector payload;
        std::uint8_t channels = 2;
        std::uint32_t frames = 2048;
    };
    std::vector<Case> cases;
    {
        Bundle b = good;
        b.packets.clear();
        cases.push_back({"packet count 0", writeBundle(b)});
    }
    {
        Bundle b = good;
        // Copies of a valid packet, with pcmBytes untouched, leave the count as the thing that is
        // wrong.
        b.packets.assign(65, good.packets[0]);
        cases.push_back({"packet count 65", writeBundle(b)});
    }
    {
        Bundle b = good;
        // Six bytes are one whole stereo frame, so the value is still a multiple of the frame size
        // and only disagrees with the frame count in the header.
        b.pcmBytes += 6;
        cases.push_back({"pcmBytes does not match the header", writeBundle(b)});
    }
    {
        ByteVector p = writeBundle(good);
        const auto declared = static_cast<std::uint16_t>(p.size() - 7);  // cookie + 8 exceeds the payload by one
        // The bundle starts with the cookie length in two bytes, low byte first.
        p[0] = static_cast<std::uint8_t>(declared);
        p[1] = static_cast<std::uint8_t>(declared >> 8);
        cases.push_back({"cookie longer than the payload", p});
    }
    {
        ByteVector p = writeBundle(good);
        p.pop_back();
        cases.push_back({"last packet runs past the end", p});
    }
    {
        ByteVector p = writeBundle(good);
        // Offset of the first packet's size field: two bytes of cookie length, the cookie, then
        // six bytes of fixed fields. With a 42-byte cookie that is 50.
        const std::size_t firstSize = 2 + good.cookie.size() + 6;
        // Overwrites the highest byte of the little-endian size, making it at least 0x7F000000,
        // about 2 GiB.
        p[firstSize + 3] = 0x7F;  // a packet size far beyond the payload
        cases.push_back({"packet size beyond the payload", p});
    }
    cases.push_back({"payload shorter than 8 bytes", ByteVector{0, 0, 0, 0, 0, 0, 1}});
    cases.push_back({"three channels", writeBundle(good), 3, frames});
    {
        Bundle b = good;
        // 4096 frames of 6 bytes match the header sent with this case, so the mismatch shows only
        // when the two packets yield 2048 frames.
        b.pcmBytes = 4096 * 6;
        cases.push_back({"packets hold fewer frames than requested", writeBundle(b), 2, 4096});
    }
    {
        Bundle b = good;
        // Flips four bits in the middle of the second packet. FLAC frames end in a CRC-16 over the
        // frame, so the decoder can detect the change even where the damaged bits still parse.
        b.packets[1][b.packets[1].size() / 2] ^= 0x55;
        cases.push_back({"damaged packet", writeBundle(b)});
    }

    // All cases go to the same worker at the same rate, one after another, so each also runs in
    // the wake of the rejections before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = decode(c.channels, 44100, c.frames, c.payload);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 1);
        EXPECT_TRUE(reply->payload.empty());
    }
    // Rejections leave the shared decoder usable.
    const auto decoded = decode(2, 44100, frames, encoded->payload);
    ASSERT_TRUE(decoded && decoded->ok());
    EXPECT_EQ(decoded->payload, pcm);
}

TEST_F(CodecWorkerFlac, EncodeRejections) {
    struct Case {
        const char* what;
        std::uint8_t channels;
        std::uint32_t rate;
        std::uint32_t frames;
        std::size_t payloadBytes;
    };
    // Ten stereo frames need 10 * 2 * 3 = 60 bytes, hence 59 and 61. The other payloads have
    // exactly the size their header implies (0, 90 and 30 bytes), so they are refused for the
    // channel count or the rate and not for their length.
    for (const Case& c : {Case{"payload one byte short", 2, 48000, 10, 59},
                          Case{"payload one byte long", 2, 48000, 10, 61}, Case{"no channels", 0, 48000, 10, 0},
                          Case{"three channels", 3, 48000, 10, 90}, Case{"sample rate 0", 1, 0, 10, 30}}) {
        SCOPED_TRACE(c.what);
        const auto reply = encode(c.channels, c.rate, c.frames, ByteVector(c.payloadBytes, 0));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 1);
    }
    // The rate 0 request has a plausible size and channel count, so it gets as far as creating a
    // converter. The log line shows that the failure came from there.
    EXPECT_NE(worker_.errorOutput().find("[codec-worker] AudioConverterNew(enc ch=1 rate=0) failed: "),
              std::string::npos);
}

// --- The reference decoder --------------------------------------------------

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a string literal. The path is copied into path_ before the array goes out of scope.
        char name[] = "/tmp/codec-worker-test-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Stream buffer iterators read raw bytes without skipping whitespace. A file that cannot be opened
// gives an empty vector, which then fails the comparison with the PCM.
ByteVector readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks the encoder against an independent decoder: the cookie followed directly by the packets
// must form a complete .flac file. A round trip through the worker alone would not notice an error
// that its encoder and decoder share.
TEST_F(CodecWorkerFlac, CookieAndPacketsDecodeWithTheReferenceTool) {
    struct Case {
        std::uint8_t channels;
        std::uint32_t rate;
        std::uint32_t frames;
    };
    // The cases cover eight full packets, a single packet shorter than 1024 frames, and a single
    // frame.
    for (const Case c : {Case{2, 44100, 8192}, Case{1, 96000, 1000}, Case{2, 48000, 1}}) {
        SCOPED_TRACE(::testing::Message() << int(c.channels) << " ch " << c.rate << " Hz " << c.frames << " frames");
        ByteVector pcm = sinePcm(c.frames, c.channels, 220.0, c.rate, 0.8);
        const ByteVector noise = randomPcm(c.frames, c.channels, 3);
        // Samples are three bytes, low byte first, so stepping by three from 0 replaces only the
        // lowest byte of each sample.
        for (std::size_t i = 0; i < pcm.size(); i += 3)
            pcm[i] = noise[i];  // low bits of noise over the tone

        const auto encoded = encode(c.channels, c.rate, c.frames, pcm);
        ASSERT_TRUE(encoded && encoded->ok());
        const Bundle bundle = *readBundle(encoded->payload);

        TempDir dir;
        {
            // The inner scope closes the stream, and so flushes it, before the tool opens the
            // file.
            std::ofstream out(dir / "block.flac", std::ios::binary);
            out.write(reinterpret_cast<const char*>(bundle.cookie.data()), std::streamsize(bundle.cookie.size()));
            for (const ByteVector& packet : bundle.packets) {
                out.write(reinterpret_cast<const char*>(packet.data()), std::streamsize(packet.size()));
            }
        }
        // The raw output options match the PCM the worker takes, little-endian and signed with no
        // file header, so the result can be compared byte for byte.
        const std::string command = std::string(FLAC_TOOL_PATH) +
                                    " --silent --decode --force-raw-format --endian=little --sign=signed -o '" +
                                    (dir / "block.raw").string() + "' '" + (dir / "block.flac").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(readFile(dir / "block.raw"), pcm);
    }
}

}  // namespace
}  // namespace ravelto::codec_worker::testing
