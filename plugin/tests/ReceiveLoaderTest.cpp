// Loading collaborators' files written by the framework's own writer with
// the plug-in's decoder: resampling, the broadcast-wave position, replace
// against append, bus numbers, and files that must be refused whole.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/AudioFileDecoder.h"
#include "audio/ReceiveLoader.h"
#include "bridge/BridgeLog.h"

namespace {

namespace fs = std::filesystem;

// The sink handed to setBridgeLogSink is a plain function with no object behind it, so the
// captured lines have to live at namespace scope. The fixture empties them before each test, and
// tests clear them again where an earlier line could satisfy a later check.
std::vector<std::string> gLines;
void captureLine(const char* line) { gLines.emplace_back(line); }

// Compares whole lines, not parts of them, so a changed frame count or punctuation mark in a log
// message fails the test that expects it.
bool logged(const std::string& text) {
    for (const auto& line : gLines)
        if (line == text)
            return true;
    return false;
}

// What the audio thread adds for `frames` host samples from `from`, at `rate`.
std::vector<float> heard(const ravelto::audio::ReceiveFileSnapshot& files, std::int64_t from, int frames,
                         double rate = 48000.0) {
    // The mixer adds to what is already in the buffer, so it must start at zero. A sample that is
    // still 0 afterwards is one where no file contributed.
    std::vector<float> out(std::size_t(frames), 0.0f);
    ravelto::audio::mixReceiveFiles(files, out.data(), nullptr, frames, from, rate);
    return out;
}

// Writes a 32-bit float WAV whose sample i of channel c is `value(i, c)`,
// with a broadcast-wave time reference when `timeReference` is not negative.
void writeWav(const std::string& path, double rate, int channels, int frames, float (*value)(int, int),
              std::int64_t timeReference = -1) {
    juce::WavAudioFormat wav;
    juce::StringPairArray metadata;
    if (timeReference >= 0)
        metadata = juce::WavAudioFormat::createBWAVMetadata("take", "test", "ref", juce::Time::getCurrentTime(),
                                                            timeReference, {});
    // A FileOutputStream opened on an existing file continues at its end, so each call needs a
    // path that has not been written before.
    auto stream = std::make_unique<juce::FileOutputStream>(juce::File(path));
    // ASSERT macros return from the enclosing function, which must therefore be void. A failure
    // here ends only this helper and marks the test as failed; the calling test carries on.
    ASSERT_TRUE(stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, unsigned(channels), 32, metadata, 0));
    ASSERT_NE(writer, nullptr);
    // The writer owns the stream only once createWriterFor has succeeded; on null it stays with
    // the caller. Releasing after the null check therefore neither leaks the stream nor deletes it
    // twice.
    stream.release();
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, value(i, c));
    // The WAV header gets its final sizes when the writer is destroyed, so the file is complete
    // only after this function returns.
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, frames));
}

// Climbs from 0 to 0.999 and starts again every 1000 samples. The second channel is negated, so
// the two sides of a stereo file differ.
float ramp(int i, int c) { return float(i % 1000) / 1000.0f * (c == 0 ? 1.0f : -1.0f); }
float constant(int, int) { return 0.25f; }

struct ReceiveLoader : ::testing::Test {
    ReceiveLoader() {
        previous = ravelto::bridge::setBridgeLogSink(captureLine);
        gLines.clear();
        // Process id and test name together keep test processes running side by side out of each
        // other's folders.
        folder = fs::temp_directory_path() / ("rv-loader-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    ~ReceiveLoader() override {
        // The earlier sink goes back first, so captureLine is no longer installed once the fixture
        // is gone. Removing the folder takes nested folders with it.
        ravelto::bridge::setBridgeLogSink(previous);
        fs::remove_all(folder);
    }
    std::string at(const std::string& name) const { return (folder / name).string(); }

    ravelto::audio::AudioFileDecoder decoder;
    ravelto::audio::ReceiveFileList files;
    // Must stay below decoder and files: members are built in declaration order, and the loader is
    // constructed from both. Tests see what it loaded through the same list.
    ravelto::audio::ReceiveLoader loader{decoder, files};
    fs::path folder;
    ravelto::bridge::BridgeLogSink previous = nullptr;
};

// Lengths round up: 4801 frames at 96 kHz make 2400.5, so 2401, and 4800 at 47998 Hz make 4800.2,
// so 4801. At 47999 Hz the ratio would also give 4801; the expected 4800 shows that it was not
// applied.
TEST_F(ReceiveLoader, ResamplesByMoreThanOneHertzOnly) {
    struct Case {
        double fileRate;
        int frames;
        std::int64_t expected;
        const char* line;  // the resample line, or null when copied unchanged
    };
    const Case cases[] = {
        {44100, 44100, 48000, "RCV: resampled 44100→48000 Hz, 44100→48000 frames"},
        {47999, 4800, 4800, nullptr},  // exactly 1 Hz off: copied
        {48001, 4800, 4800, nullptr},
        {47998, 4800, 4801, "RCV: resampled 47998→48000 Hz, 4800→4801 frames"},
        {96000, 4801, 2401, "RCV: resampled 96000→48000 Hz, 4801→2401 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileRate);
        gLines.clear();
        const std::string path = (folder / (std::to_string(int(c.fileRate)) + "-hz.wav")).string();
        writeWav(path, c.fileRate, 2, c.frames, ramp);
        ASSERT_TRUE(loader.loadReceiveFile(path, 0, 48000.0));
        // A successful load appends, so the newest entry is at the back while those of earlier
        // cases remain in the list.
        const auto& file = *files.files().back();
        EXPECT_EQ(ravelto::audio::receiveLengthAt(file, 48000.0), c.expected);
        EXPECT_EQ(std::int64_t(file.left.size()), c.frames);  // kept at its own rate
        EXPECT_EQ(std::int64_t(file.right.size()), c.frames);
        EXPECT_EQ(file.sourceSampleRate, std::int32_t(c.fileRate));
        EXPECT_EQ(file.channels, 2);
        if (c.line != nullptr)
            EXPECT_TRUE(logged(c.line)) << gLines.front();
        else
            EXPECT_EQ(file.left[999], ramp(999, 0));
    }
}

TEST_F(ReceiveLoader, LinearInterpolationFollowsThePositionRule) {
    // 24 kHz into 48 kHz: every second output sample lies half-way.
    const std::string path = at("half.wav");
    // Each sample's value is its own index, so an output value reads directly as the input
    // position it was taken from.
    writeWav(path, 24000, 1, 100, [](int i, int) { return float(i); });
    ASSERT_TRUE(loader.loadReceiveFile(path, 0, 48000.0));
    const auto& file = *files.files().back();
    ASSERT_EQ(ravelto::audio::receiveLengthAt(file, 48000.0), 200);
    EXPECT_TRUE(file.right.empty());
    EXPECT_EQ(file.channels, 1);
    // Output n reads input position n / 2: output 11 lies at 5.5, between samples 5 and 6. Output
    // 199 lies at 99.5, past the last sample, 99. Asking for 256 frames runs beyond the 200 that
    // the file covers.
    const std::vector<float> out = heard(files.files(), 0, 256);
    EXPECT_FLOAT_EQ(out[10], 5.0f);
    EXPECT_FLOAT_EQ(out[11], 5.5f);
    EXPECT_FLOAT_EQ(out[199], 99.0f);  // the last input sample is held, never read past
    EXPECT_EQ(out[200], 0.0f);
}

TEST_F(ReceiveLoader, BroadcastWaveTimeReferenceGivesThePositionWhenNoneIsSaid) {
    const std::string bwf = at("bwf.wav");
    // The reference counts samples, here 96000, or two seconds at 48 kHz. File and host share that
    // rate, so the number arrives unchanged as the start.
    writeWav(bwf, 48000, 1, 480, constant, 96000);
    const std::string plain = at("plain.wav");
    writeWav(plain, 48000, 1, 480, constant);

    ASSERT_TRUE(loader.queueFileFromServer(bwf, 48000.0));
    EXPECT_EQ(files.files().back()->startSample, 96000);
    EXPECT_TRUE(logged("RCV: BWF TimeReference = 96000"));
    ASSERT_TRUE(loader.loadReceiveFile(bwf, 1000, 48000.0));  // an explicit start wins
    EXPECT_EQ(files.files().back()->startSample, 1000);
    ASSERT_TRUE(loader.queueFileFromServer(plain, 48000.0));
    EXPECT_EQ(files.files().back()->startSample, 0);
    EXPECT_TRUE(logged("RCV: no BWF time reference found, using position 0"));
}

TEST_F(ReceiveLoader, ReplaceUpgradesAnActiveEntryInPlaceOrAppends) {
    const std::string monitoring = at("take.wav");
    writeWav(monitoring, 48000, 1, 480, constant);
    ASSERT_TRUE(loader.loadReceiveFile(monitoring, 1000, 48000.0));
    // Holding this copy keeps the old entry alive after the list drops it. Its address cannot be
    // reused meanwhile, so the later pointer comparison really proves that a new object took its
    // place.
    auto played = files.files()[0];
    // Stands in for the audio thread having played the entry. takeTestimony then returns one
    // report and sets firstBlockReported, giving the upgrade below state that it must not inherit.
    played->firstPlayedAt.store(1000);
    ASSERT_EQ(files.takeTestimony(48000.0).size(), 1u);
    EXPECT_TRUE(played->firstBlockReported);

    const fs::path lossless = folder / "lossless";
    fs::create_directories(lossless);
    const std::string upgrade = (lossless / "take.wav").string();
    // 441 frames at 44.1 kHz last 10 ms, the same as the 480 monitoring frames at 48 kHz.
    writeWav(upgrade, 44100, 2, 441, ramp);
    gLines.clear();
    ASSERT_TRUE(loader.replaceReceiveFile(upgrade, 1000, 48000.0));
    ASSERT_EQ(files.files().size(), 1u);  // in place
    const auto& upgraded = *files.files()[0];
    EXPECT_NE(&upgraded, played.get());
    EXPECT_EQ(upgraded.name, "take");  // the entry keeps its name and bus
    EXPECT_EQ(upgraded.outputBus, 1);
    EXPECT_EQ(upgraded.channels, 2);
    EXPECT_EQ(ravelto::audio::receiveLengthAt(upgraded, 48000.0), 480);
    EXPECT_EQ(upgraded.firstPlayedAt.load(), -1);
    EXPECT_FALSE(upgraded.firstBlockReported);  // it reports first-block again when it next sounds
    EXPECT_TRUE(upgraded.active.load());
    EXPECT_TRUE(logged("RCV-REPLACE: upgraded MONITORING→LOSSLESS @ sample 1000 (480 frames)"));

    gLines.clear();
    ASSERT_TRUE(loader.replaceReceiveFile(upgrade, 5000, 48000.0));  // another start: a second entry
    ASSERT_EQ(files.files().size(), 2u);
    EXPECT_EQ(files.files()[1]->name, "");
    EXPECT_EQ(files.files()[1]->outputBus, -1);
    EXPECT_TRUE(logged("RCV-REPLACE: no monitoring entry at sample 5000, added as new LOSSLESS"));

    files.files()[0]->active.store(false);  // finished entries are not upgraded
    // The same call upgraded entry 0 earlier; with that entry inactive it appends instead, taking
    // the list from two to three.
    ASSERT_TRUE(loader.replaceReceiveFile(upgrade, 1000, 48000.0));
    EXPECT_EQ(files.files().size(), 3u);
}

TEST_F(ReceiveLoader, NamesGetBusesOneToEightThenMinusOne) {
    std::vector<std::int32_t> buses;
    // Buses are handed out in order of first appearance, so voice0 gets 1 and voice7 gets 8. The
    // ninth name, voice8, finds none left and gets -1.
    for (int k = 0; k < 9; ++k) {
        const std::string path = at("voice" + std::to_string(k) + ".wav");
        writeWav(path, 48000, 1, 48, constant);
        ASSERT_TRUE(loader.loadReceiveFile(path, 0, 48000.0));
        buses.push_back(files.files().back()->outputBus);
    }
    EXPECT_EQ(buses, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, -1}));
    EXPECT_TRUE(logged("RCV: queued 'voice8.wav' → output bus -1 — 48 frames @ sample 0 (1 ch, 48000 Hz)"));
    ASSERT_TRUE(loader.loadReceiveFile(at("voice3.wav"), 100, 48000.0));  // a name keeps its bus
    EXPECT_EQ(files.files().back()->outputBus, 4);
}

TEST_F(ReceiveLoader, UnreadableFilesAreRefusedWholeAndTheQueueStaysAsItWas) {
    const std::string good = at("good.wav");
    // 4800 frames of 2 channels at 4 bytes each make the 38400 data bytes quoted in the truncated
    // case.
    writeWav(good, 48000, 2, 4800, constant);
    ASSERT_TRUE(loader.loadReceiveFile(good, 0, 48000.0));

    // Cut short inside the sample data: the header promises more.
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        std::ostringstream whole;
        whole << in.rdbuf();
        bytes = whole.str();
    }
    std::ofstream(at("truncated.wav"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(at("garbage.wav"), std::ios::binary) << "RIFF\x10\0\0\0WAVEnot audio at all";
    std::ofstream(at("empty.wav"), std::ios::binary) << "";
    // A well-formed file with no frames, which is refused with a message of its own.
    writeWav(at("silent.wav"), 48000, 1, 0, constant);
    fs::create_directories(folder / "dir.wav");

    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {at("truncated.wav"),
         "RCV: cannot read audio — " + at("truncated.wav") + " (it ends before its header says (<n> of 38400 bytes"},
        {at("garbage.wav"),
         "RCV: cannot read audio — " + at("garbage.wav") + " (not a WAV, AIFF, FLAC or Ogg Vorbis file)"},
        {at("empty.wav"),
         "RCV: cannot read audio — " + at("empty.wav") + " (not a WAV, AIFF, FLAC or Ogg Vorbis file)"},
        {at("silent.wav"), "RCV: empty or invalid audio file"},
        {at("missing.wav"), "RCV: file not found — " + at("missing.wav")},
        {at("dir.wav"), "RCV: file not found — " + at("dir.wav")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        gLines.clear();
        EXPECT_FALSE(loader.loadReceiveFile(c.path, 0, 48000.0));
        EXPECT_FALSE(loader.replaceReceiveFile(c.path, 0, 48000.0));
        // Each refusal logs exactly one line, so index 0 belongs to the load and index 1 to the
        // replace; the order of the two calls matters.
        ASSERT_EQ(gLines.size(), 2u);
        // "<n>" stands for a count that depends on the writer's header.
        const std::string known = c.line.substr(0, c.line.find("<n>"));
        EXPECT_EQ(gLines[0].substr(0, known.size()), known) << gLines[0];
        // The replace message differs only in its prefix. "RCV-REPLACE" is 8 characters longer
        // than "RCV", hence the longer cut.
        EXPECT_EQ(gLines[1].substr(0, known.size() + 8), "RCV-REPLACE" + known.substr(3)) << gLines[1];
        // Without a placeholder, find returns npos and known is the whole line, so equality can
        // also rule out trailing text.
        if (known.size() == c.line.size()) {
            EXPECT_EQ(gLines[0], c.line);
        }
        EXPECT_EQ(files.files().size(), 1u);
    }
}

// A decoder that says what the test wants, for what no real file can be
// cheaply made into: a file longer than an hour.
struct SayingDecoder final : ravelto::audio::AudioDecoder {
    Result decode(int, std::int64_t, const ravelto::audio::DecodeLimits& limits,
                  ravelto::audio::DecodedAudio&) override {
        askedMaxSeconds = limits.maxSeconds;
        return {Status::TooLong, ""};
    }
    // Starts at zero, so the 3600 check can pass only if the loader really called decode with that
    // limit.
    double askedMaxSeconds = 0.0;
};

TEST_F(ReceiveLoader, AFileLongerThanAnHourIsRefused) {
    SayingDecoder saying;
    // Shares the fixture's list, so the final emptiness check covers this loader too.
    ravelto::audio::ReceiveLoader longLoader(saying, files);
    const std::string path = at("long.wav");
    // One millisecond of audio, so the refusal comes from the decoder's status and not from the
    // file's real length.
    writeWav(path, 48000, 1, 48, constant);
    EXPECT_FALSE(longLoader.loadReceiveFile(path, 0, 48000.0));
    EXPECT_EQ(saying.askedMaxSeconds, 3600.0);
    EXPECT_TRUE(logged("RCV: file too long (over 3600 s) — " + path));
    EXPECT_TRUE(files.files().empty());
}

}  // namespace
