// The plug-in's decoder against files made here by hand and by the reference
// encoders: every format read sample for sample, and the hostile shapes a
// collaborator's machine could send refused for what they are, quickly, and
// without allocating what a header claims.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/AudioFileDecoder.h"
#include "audio/OpenedFile.h"
#include "audio/tests/AudioFileBytes.h"

namespace {

namespace fs = std::filesystem;
namespace files = ravelto::audio::test_files;
using Status = ravelto::audio::AudioDecoder::Status;

// The audio carries its charge against the fixture's budget in `memory`, so a kept result can keep
// the budget occupied.
struct Decoded {
    ravelto::audio::AudioDecoder::Result result;
    ravelto::audio::DecodedAudio audio;
};

// A folder of its own for each test, and a decode through an opened file as
// the loader does it.
struct AudioFileDecoder : ::testing::Test {
    AudioFileDecoder() {
        // The process id and the test's name keep runs side by side from writing to the same file.
        folder = fs::temp_directory_path() / ("rv-decode-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    ~AudioFileDecoder() override { fs::remove_all(folder); }

    // Each call writes to the same path, so a test's second file replaces its first. With the
    // default deadline the time limit is never reached.
    Decoded decode(const std::string& bytes,
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
        const fs::path path = folder / "file";
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before it is opened. Truncating keeps the tail of a longer earlier file from
        // staying behind.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        auto opened = ravelto::audio::OpenedFile::atAbsolutePath(path.string());
        EXPECT_EQ(opened.state(), ravelto::audio::OpenedFile::State::Opened);
        ravelto::audio::DecodeLimits limits;
        limits.memory = &budget;
        limits.deadline = deadline;
        Decoded out;
        out.result = decoder.decode(opened.fd(), opened.size(), limits, out.audio);
        return out;
    }

    // 256 MiB, far more than the small files need, so a refusal for memory shows up just where a
    // test lowers the limit.
    ravelto::audio::ReceiveMemoryBudget budget{std::size_t(256) << 20};
    ravelto::audio::AudioFileDecoder decoder;
    fs::path folder;
};

// The signal is made of multiples of 1/32768, which is why the lossless formats of 16 bits and
// more must match with no tolerance. At 8 bits a value is rounded to the nearest 1/128, as when
// -117.1875 becomes -117, so the error stays within half a step.
TEST_F(AudioFileDecoder, ReadsEveryFormatSampleForSample) {
    struct Case {
        const char* name;
        std::string bytes;
        int channels;      // as the file says
        double tolerance;  // the largest difference from the signal; for a lossy codec, the RMS difference
        bool lossy = false;
    };
    // More than the 4096 frames the Vorbis decoder asks for at a time, so its pieces must join up
    // without a lost or repeated frame.
    const std::int64_t n = 5000;
    const Case cases[] = {
        {"wav 16", files::Wav().channels(2).rate(44100).bits(16).frames(n).bytes(), 2, 0.0},
        {"wav 24", files::Wav().channels(1).rate(48000).bits(24).frames(n).bytes(), 1, 0.0},
        {"wav 32", files::Wav().channels(2).rate(48000).bits(32).frames(n).bytes(), 2, 0.0},
        {"wav float", files::Wav().channels(2).bits(32).isFloat().frames(n).bytes(), 2, 0.0},
        {"wav double", files::Wav().channels(1).bits(64).isFloat().frames(n).bytes(), 1, 0.0},
        {"wav 8", files::Wav().channels(1).bits(8).frames(n).bytes(), 1, 1.0 / 128},
        {"wav 6 channels", files::Wav().channels(6).bits(16).frames(n).bytes(), 6, 0.0},
        {"aiff", files::Aiff().channels(2).rate(44100.0).bits(16).frames(n).bytes(), 2, 0.0},
        {"aiff 24", files::Aiff().channels(1).bits(24).frames(n).bytes(), 1, 0.0},
        {"aifc sowt", files::Aiff().channels(2).bits(16).compression("sowt").frames(n).bytes(), 2, 0.0},
        {"aifc float", files::Aiff().channels(1).compression("fl32").frames(n).bytes(), 1, 0.0},
        {"flac", files::flacBytes(2, 44100, n), 2, 0.0},
        {"flac mono", files::flacBytes(1, 96000, 70000), 1, 0.0},
        {"ogg vorbis", files::oggVorbisBytes(2, 48000, n), 2, 0.05, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.bytes);
        ASSERT_EQ(d.result.status, Status::Ok) << d.result.why;
        const auto& a = d.audio;
        EXPECT_EQ(a.fileChannels, c.channels);
        // Fatal, because the sample loop below indexes these vectors.
        ASSERT_EQ(std::int64_t(a.left.size()), a.frames);
        // A file with more than two channels keeps its first two: the six-channel WAV has a left
        // and a right while fileChannels still says 6.
        EXPECT_EQ(a.right.size(), c.channels >= 2 ? a.left.size() : 0u);
        // The charge matches the samples exactly: 5000 stereo frames are 40,000 bytes.
        EXPECT_EQ(a.memory.bytes(), (a.left.size() + a.right.size()) * sizeof(float));
        // Not an equality, since the mono FLAC file has 70,000 frames, of which the first 5000 are
        // compared.
        EXPECT_GE(a.frames, n);
        double worst = 0.0, squares = 0.0;
        for (std::int64_t i = 0; i < n; ++i)
            for (int k = 0; k < std::min(c.channels, 2); ++k) {
                const auto& channel = k == 0 ? a.left : a.right;
                const double error = std::fabs(double(channel[std::size_t(i)]) - double(files::signal(i, k)));
                worst = std::max(worst, error);
                squares += error * error;
            }
        // A lossy codec blurs the sudden drop where the ramp starts over, so its error is
        // averaged, over 10,000 samples for 5000 stereo frames. The other formats are judged by
        // their single worst sample.
        EXPECT_LE(c.lossy ? std::sqrt(squares / double(n * std::min(c.channels, 2))) : worst, c.tolerance);
    }
    // The rate comes back as the file gives it, without resampling.
    EXPECT_EQ(decode(files::flacBytes(1, 96000, 70000)).audio.sampleRate, 96000.0);
}

TEST_F(AudioFileDecoder, TheBroadcastWaveReferenceComesWithTheAudio) {
    // The reference needs more than 32 bits, so a reader that took just the low half would return
    // 0x23456789 and fail.
    Decoded d = decode(files::Wav().frames(10).timeReference(0x123456789ull).bytes());
    ASSERT_EQ(d.result.status, Status::Ok);
    EXPECT_EQ(d.audio.timeReference.key, ravelto::audio::TimeReference::Key::BwfTimeReference);
    EXPECT_EQ(d.audio.timeReference.value, 0x123456789ull);
    // Without a bext chunk there must be no reference at all, rather than one of zero.
    d = decode(files::Wav().frames(10).bytes());
    EXPECT_EQ(d.audio.timeReference.key, ravelto::audio::TimeReference::Key::None);
}

// Each shape once, with what it is refused as and the words the log line
// gives for it.
TEST_F(AudioFileDecoder, HostileFilesAreRefusedForWhatTheyAre) {
    // These are sound files of one second that the cases below cut or alter. Half of the WAV still
    // holds its headers, so the cut falls among the samples; the AIFF loses 1000 bytes, which is
    // 250 frames.
    const std::string wav = files::Wav().channels(2).frames(48000).bytes();
    const std::string aiff = files::Aiff().channels(2).frames(48000).bytes();
    const std::string flac = files::flacBytes(2, 48000, 48000);
    const std::string ogg = files::oggVorbisBytes(2, 48000, 48000);
    struct Case {
        const char* name;
        std::string bytes;
        Status status;
        const char* why;  // part of the reason
    };
    // Numbers in the reasons follow from the builders: 100 stereo frames of 16 bits are the 400
    // bytes found in the WAV. The FLAC header with 2^31-1 frames at 48000 Hz claims over 12 hours.
    // The one at 1,048,575 Hz claims about four minutes, so it is its rate that gets it refused.
    // The altered Ogg file claims a hundred times the frames it was made from.
    const Case cases[] = {
        // An 8 KB float WAV with 2,000 channels and one frame.
        {"wide wav", files::Wav().channels(2000).bits(32).isFloat().frames(1).bytes(), Status::TooWide,
         "2000 channels; at most 64 are read"},
        {"wide aiff", files::Aiff().channels(2000).frames(2).bytes(), Status::TooWide, "2000 channels"},
        {"wav whose data chunk promises more",
         files::Wav().channels(2).frames(100).claimingDataBytes(1'000'000'000u).bytes(), Status::Truncated,
         "it ends before its header says (400 of 1000000000 bytes of audio there)"},
        {"wav cut short", wav.substr(0, wav.size() / 2), Status::Truncated, "it ends before its header says"},
        {"aiff whose common chunk promises more",
         files::Aiff().channels(2).frames(100).claimingFrames(25'000'000u).bytes(), Status::Truncated,
         "it ends before its header says (100 of 25000000 frames there)"},
        {"aiff cut short", aiff.substr(0, aiff.size() - 1000), Status::Truncated, "it ends before its header says"},
        // A header and no frames: 42 bytes, never silence.
        {"flac header alone", files::flacHeaderOnly(2, 48000, 48000), Status::Truncated,
         "it ends before its header says (0 of 48000 frames there)"},
        {"flac cut short", flac.substr(0, flac.size() / 2), Status::Damaged, "damaged FLAC data"},
        {"flac header claiming 2^31-1 frames", files::flacHeaderOnly(1, 48000, 2147483647), Status::TooLong,
         "its header says so"},
        {"flac at 1,048,575 Hz claiming 250 M frames", files::flacHeaderOnly(1, 1048575, 250'000'000), Status::BadRate,
         "a sample rate of 1.04858e+06 Hz"},
        {"ogg cut short", ogg.substr(0, ogg.size() - 300), Status::Truncated, ""},
        {"ogg whose last page promises more", files::oggVorbisClaiming(ogg, 4'800'000), Status::Truncated,
         "it ends before its header says ("},
        {"zero length", "", Status::NotAudio, "not a WAV, AIFF, FLAC or Ogg Vorbis file"},
        {"not audio", std::string("RIFF\x10\0\0\0WAVEnot audio at all", 28), Status::Damaged,
         "without its format chunk"},
        {"wav at 0 Hz", files::Wav().rate(0).frames(10).bytes(), Status::BadRate, "a sample rate of 0 Hz"},
        {"wav at 4 GHz", files::Wav().rate(4'000'000'000u).frames(10).bytes(), Status::BadRate, "sample rate"},
        {"wav without frames", files::Wav().frames(0).bytes(), Status::Empty, ""},
        {"wav of no channels", files::Wav().channels(0).frames(10).bytes(), Status::Empty, "no channels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        const Decoded d = decode(c.bytes);
        // Not fatal, so one wrong answer does not hide the shapes after it.
        EXPECT_EQ(d.result.status, c.status) << d.result.why;
        EXPECT_NE(d.result.why.find(c.why), std::string::npos) << d.result.why;
        // Some of these files hold good frames before the fault, and none of them may be handed
        // over.
        EXPECT_TRUE(d.audio.left.empty());
        // The result is still alive here, so the refusal itself must have returned the charge, not
        // the end of the scope. The budget is shared by the whole loop, so a leak would show in
        // the later cases too.
        EXPECT_EQ(budget.held(), 0u);  // nothing charged stays charged
        // Refused without reading what is not there (generous: a slow,
        // instrumented build still takes milliseconds).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

TEST_F(AudioFileDecoder, NonFiniteSamplesBecomeSilence) {
    std::string bytes = files::Wav().channels(1).bits(32).isFloat().frames(3).bytes();
    const float bad[3] = {std::nanf(""), INFINITY, 0.5f};
    // Three floats are the last 12 bytes of the file, because the data chunk comes last and needs
    // no padding. The length stays the same, so the header remains true.
    bytes.replace(bytes.size() - 12, 12, reinterpret_cast<const char*>(bad), 12);
    const Decoded d = decode(bytes);
    ASSERT_EQ(d.result.status, Status::Ok);
    // A NaN is not equal even to itself, so one left in the audio would fail this comparison.
    EXPECT_EQ(d.audio.left, (std::vector<float>{0.0f, 0.0f, 0.5f}));
}

// A compressed file's length is known only by decoding it: a header that
// claims half an hour with no frames after it costs no more than a block,
// and a file over the budget is refused as it grows, never by a crash.
TEST_F(AudioFileDecoder, MemoryIsChargedAsAudioArrivesNeverFromAHeader) {
    budget.setLimit(std::size_t(4) << 20);
    // The header claims 86,400,000 stereo frames, about 691 MB as floats. Charging that would end
    // in OverBudget, so Truncated shows that the claim was not charged.
    Decoded d = decode(files::flacHeaderOnly(2, 48000, 48000LL * 1800));
    EXPECT_EQ(d.result.status, Status::Truncated) << d.result.why;

    // 576,000 stereo frames take 4,608,000 bytes, more than the 4,194,304 allowed.
    d = decode(files::flacBytes(2, 48000, 48000 * 12));  // 4.6 MB decoded
    EXPECT_EQ(d.result.status, Status::OverBudget);
    EXPECT_NE(d.result.why.find("would hold more than 4 MiB"), std::string::npos) << d.result.why;
    // The same length as WAV must meet the same limit.
    d = decode(files::Wav().channels(2).frames(48000 * 12).bytes());
    EXPECT_EQ(d.result.status, Status::OverBudget);
    EXPECT_EQ(budget.held(), 0u);

    d = decode(files::flacBytes(2, 48000, 48000 * 5));  // 1.9 MB: fits
    ASSERT_EQ(d.result.status, Status::Ok);
    // The charge stays for as long as the audio is kept, and releasing it by hand brings the
    // budget back to zero.
    EXPECT_EQ(budget.held(), std::size_t(48000) * 5 * 2 * sizeof(float));
    d.audio.memory.releaseAll();
    EXPECT_EQ(budget.held(), 0u);
}

TEST_F(AudioFileDecoder, ALoadStopsAtItsDeadline) {
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // Even 100 frames must meet a check of the clock. The walk over Ogg pages looks at it just
    // once in 1024 pages, so for this short file it is the check before the first read that stops
    // the load.
    for (const std::string& bytes :
         {files::Wav().frames(100).bytes(), files::flacBytes(1, 48000, 100), files::oggVorbisBytes(1, 48000, 100)}) {
        const Decoded d = decode(bytes, past);
        EXPECT_EQ(d.result.status, Status::TooSlow);
        EXPECT_EQ(d.result.why, "reading it took longer than a load may");
        EXPECT_EQ(budget.held(), 0u);
    }
}

}  // namespace
