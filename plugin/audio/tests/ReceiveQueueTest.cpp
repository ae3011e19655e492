// The queue of collaborators' files beyond decoding: what the audio thread
// walks (only files still to sound, and never more than a bound), the
// process's memory budget shared by every instance's queue, playback that
// follows the host's rate, and positions near the 64-bit limit.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "audio/AudioFileDecoder.h"
#include "audio/ReceiveLoader.h"
#include "audio/ReceivePlayer.h"
#include "audio/tests/AudioFileBytes.h"
#include "bridge/BridgeLog.h"

namespace {

namespace fs = std::filesystem;
namespace files = ravelto::audio::test_files;
using ravelto::audio::ReceiveFile;
using ravelto::audio::ReceiveFileList;

std::vector<std::string> gLines;
void captureLine(const char* line) { gLines.emplace_back(line); }

bool logged(const std::string& text) {
    for (const auto& line : gLines)
        if (line == text)
            return true;
    return false;
}

std::shared_ptr<ReceiveFile> fileAt(std::int64_t start, std::int64_t frames, const std::string& name,
                                    std::int32_t rate = 48000) {
    auto file = std::make_shared<ReceiveFile>();
    file->startSample = start;
    file->startRate = 48000.0;
    file->sourceSampleRate = rate;
    file->frames = frames;
    file->left.assign(std::size_t(frames), 0.5f);
    file->fileName = name;
    return file;
}

// Plays blocks of 64 from `from` to `to` through the player.
void playFromTo(ravelto::audio::ReceivePlayer& player, std::int64_t from, std::int64_t to) {
    std::vector<float> out(64);
    for (std::int64_t at = from; at < to; at += 64)
        player.play(out.data(), nullptr, 64, true, at);
}

// Files stay to be heard again when the host goes back; the one that
// finished longest ago makes room when the queue is full, and what the
// companion has not been told of it is still told, in queue order.
TEST(ReceiveQueue, FinishedFilesStayUntilTheirRoomIsWanted) {
    ravelto::audio::ReceivePlayer player;
    auto& list = player.files();
    list.append(fileAt(0, 100, "a.wav"));
    list.append(fileAt(1000, 100, "b.wav"));
    for (std::size_t i = 2; i < ReceiveFileList::kMaxQueued; ++i)
        list.append(fileAt(10'000'000, 100, "later.wav"));
    playFromTo(player, 0, 64 * 40);  // a and b sound and are seen completed
    list.prune();
    ASSERT_EQ(list.files().size(), ReceiveFileList::kMaxQueued);
    std::vector<float> out(64, 0.0f);
    player.play(out.data(), nullptr, 64, true, 0);  // the host goes back: a sounds again
    EXPECT_EQ(out[0], 0.5f);

    ASSERT_TRUE(list.append(fileAt(20'000'000, 100, "new.wav")));  // a, finished first, makes room
    EXPECT_EQ(list.files().size(), ReceiveFileList::kMaxQueued);
    EXPECT_EQ(list.files()[0]->fileName, "b.wav");
    EXPECT_EQ(list.untold(), 1u);
    const auto events = list.takeTestimony(48000.0);
    ASSERT_EQ(events.size(), 4u);  // queue order, each first block before its completion
    EXPECT_EQ(events[0].fileName, "a.wav");
    EXPECT_EQ(events[0].event, ravelto::audio::ReceiveTestimony::Event::FirstBlock);
    EXPECT_EQ(events[1].fileName, "a.wav");
    EXPECT_EQ(events[1].at, 128);
    EXPECT_EQ(events[2].fileName, "b.wav");
    EXPECT_EQ(events[2].start, 1000);
    EXPECT_EQ(events[3].event, ravelto::audio::ReceiveTestimony::Event::Completed);
    EXPECT_EQ(list.untold(), 0u);
    EXPECT_TRUE(list.takeTestimony(48000.0).empty());

    // Full of files still to sound: nothing goes, the new one is refused.
    ASSERT_TRUE(list.append(fileAt(20'000'000, 100, "fills.wav")));  // b made room
    EXPECT_FALSE(list.hasRoom());
    EXPECT_FALSE(list.append(fileAt(0, 1, "one-too-many.wav")));
    EXPECT_EQ(list.files().size(), ReceiveFileList::kMaxQueued);
}

// 100,000 announced one-frame files once cost the audio thread 1.3 ms a
// block; the walk now holds no more than kMaxQueued, and a file that can
// never sound again leaves it at the next tick.
TEST(ReceiveQueue, FilesPlayedToTheirLastSampleLeaveTheWalk) {
    ravelto::audio::ReceivePlayer player;
    auto& list = player.files();
    for (std::size_t i = 0; i < ReceiveFileList::kMaxQueued; ++i)
        ASSERT_TRUE(list.append(fileAt(std::int64_t(i) * 64, 1, "one.wav")));
    // Each block starts on one file's only sample, then the next block is past it.
    playFromTo(player, 0, std::int64_t(ReceiveFileList::kMaxQueued) * 64 + 64);
    list.prune();
    EXPECT_TRUE(list.files().empty());
    // Their testimony waits, bounded, for a bridge that may be down.
    EXPECT_EQ(list.untold(), ReceiveFileList::kMaxUntold);
    EXPECT_EQ(list.takeTestimony(48000.0).size(), 2 * ReceiveFileList::kMaxUntold);
}

// One load has a time limit: past it the file is refused whole, with its
// line and its reason reported, and the queue stays as it was.
TEST(ReceiveQueue, ALoadPastItsTimeLimitQueuesNothing) {
    const auto previous = ravelto::bridge::setBridgeLogSink(captureLine);
    gLines.clear();
    const fs::path folder = fs::temp_directory_path() / ("rv-slow-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "take.flac").string();
    std::ofstream(path, std::ios::binary) << files::flacBytes(2, 48000, 48000);
    ravelto::audio::AudioFileDecoder decoder;
    ravelto::audio::ReceiveFileList list;
    ravelto::audio::ReceiveLoader loader(decoder, list);
    std::vector<ravelto::audio::ReceiveLoader::Refusal> refusals;
    loader.onRefused([&](auto why) { refusals.push_back(why); });
    loader.setTimeLimit(std::chrono::milliseconds(0));
    EXPECT_FALSE(loader.loadReceiveFile(path, 1000, 48000.0));
    EXPECT_TRUE(logged("RCV: cannot read audio — " + path + " (reading it took longer than a load may)"));
    EXPECT_EQ(refusals, std::vector{ravelto::audio::ReceiveLoader::Refusal::TooSlow});
    EXPECT_TRUE(list.files().empty());
    loader.setTimeLimit(ravelto::audio::ReceiveLoader::kTimeLimit);
    EXPECT_TRUE(loader.loadReceiveFile(path, 1000, 48000.0));
    fs::remove_all(folder);
    ravelto::bridge::setBridgeLogSink(previous);
}

// Two instances' queues on one budget: a load that does not fit takes the
// audio of a file another instance has played out (it never sounds again),
// and a load that still does not fit is refused whole, logged and reported.
TEST(ReceiveMemoryBudget, FinishedAudioOfEveryInstanceGoesBeforeALoadIsRefused) {
    const auto previous = ravelto::bridge::setBridgeLogSink(captureLine);
    gLines.clear();
    const fs::path folder = fs::temp_directory_path() / ("rv-budget-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::int64_t frames = 48000 * 3;  // 3 s stereo: 1.15 MB decoded
    std::ofstream(folder / "take.wav", std::ios::binary) << files::Wav().channels(2).frames(frames).bytes();
    const std::string take = (folder / "take.wav").string();
    const std::size_t oneFile = std::size_t(frames) * 2 * sizeof(float);

    ravelto::audio::ReceiveMemoryBudget budget(oneFile * 2 + oneFile / 2);
    ravelto::audio::AudioFileDecoder decoder;
    ravelto::audio::ReceivePlayer first, second;
    ravelto::audio::ReceiveLoader firstLoader(decoder, first.files(), budget);
    ravelto::audio::ReceiveLoader secondLoader(decoder, second.files(), budget);
    std::vector<ravelto::audio::ReceiveLoader::Refusal> refusals;
    secondLoader.onRefused([&](auto why) { refusals.push_back(why); });

    ASSERT_TRUE(firstLoader.loadReceiveFile(take, 1000, 48000.0));
    ASSERT_TRUE(secondLoader.loadReceiveFile(take, 1000, 48000.0));
    playFromTo(first, 1000, 1000 + frames + 64);  // played and passed
    EXPECT_GE(first.files().files()[0]->completedAt.load(), 1000 + frames);
    EXPECT_EQ(budget.held(), 2 * oneFile);

    ASSERT_TRUE(secondLoader.loadReceiveFile(take, 500'000, 48000.0));  // takes the first's finished audio
    EXPECT_TRUE(first.files().files().empty());
    EXPECT_EQ(budget.held(), 2 * oneFile);

    gLines.clear();
    EXPECT_FALSE(secondLoader.loadReceiveFile(take, 900'000, 48000.0));
    EXPECT_TRUE(logged("RCV: cannot read audio — " + take +
                       " (the collaborators' files of this process would hold more than 2 MiB)"))
        << (gLines.empty() ? "" : gLines.back());
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0], ravelto::audio::ReceiveLoader::Refusal::OverBudget);
    EXPECT_EQ(second.files().files().size(), 2u);
    EXPECT_LE(budget.held(), budget.limit());

    fs::remove_all(folder);
    ravelto::bridge::setBridgeLogSink(previous);
}

// A ramp queued at 48 kHz, then the host prepares at 96 kHz: the file
// starts at the same moment (sample 2000 for 1000) and each of its samples
// lasts two host samples, the one between interpolated: same pitch.
TEST(ReceiveRate, QueuedFilesFollowTheHostsRate) {
    ravelto::audio::ReceivePlayer player;
    auto file = fileAt(1000, 100, "ramp.wav");
    for (std::size_t i = 0; i < 100; ++i)
        file->left[i] = float(i);
    player.files().append(file);
    player.prepare(96000.0);
    EXPECT_EQ(ravelto::audio::receiveStartAt(*file, 96000.0), 2000);
    EXPECT_EQ(ravelto::audio::receiveLengthAt(*file, 96000.0), 200);

    std::vector<float> out(256, 0.0f);
    player.play(out.data(), nullptr, 256, true, 1990);
    EXPECT_EQ(out[9], 0.0f);
    EXPECT_EQ(out[10], 0.0f);  // file sample 0 at host 2000
    EXPECT_EQ(out[11], 0.5f);
    EXPECT_EQ(out[12], 1.0f);
    EXPECT_EQ(out[10 + 2 * 57], 57.0f);
    EXPECT_EQ(out[10 + 2 * 57 + 1], 57.5f);
    player.play(out.data(), nullptr, 256, true, 1990 + 256);
    EXPECT_EQ(file->completedAt.load(), 1990 + 256);

    player.prepare(0.0);  // not a rate: kept as it was
    EXPECT_EQ(player.rate(), 96000.0);
}

// A broadcast-wave reference counts samples at the file's own rate: one
// second of a 44.1 kHz file is sample 48000 of a 48 kHz host; a file within
// 1 Hz of the host plays sample for sample from its reference.
TEST(ReceiveRate, ABroadcastWaveReferenceCountsTheFilesOwnSamples) {
    auto file = fileAt(44100, 441, "bwf.wav", 44100);
    file->startRate = 0.0;
    EXPECT_EQ(ravelto::audio::receiveStartAt(*file, 48000.0), 48000);
    EXPECT_EQ(ravelto::audio::receiveLengthAt(*file, 48000.0), 480);
    EXPECT_EQ(ravelto::audio::receiveStartAt(*file, 44100.0), 44100);
    EXPECT_EQ(ravelto::audio::receiveStartAt(*file, 44101.0), 44100);
    EXPECT_EQ(ravelto::audio::receiveLengthAt(*file, 44101.0), 441);

    const auto previous = ravelto::bridge::setBridgeLogSink(captureLine);
    gLines.clear();
    const fs::path folder = fs::temp_directory_path() / ("rv-bwf-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "bwf.wav", std::ios::binary)
        << files::Wav().rate(44100).frames(441).timeReference(44100).bytes();
    ravelto::audio::AudioFileDecoder decoder;
    ravelto::audio::ReceiveFileList list;
    ravelto::audio::ReceiveLoader loader(decoder, list);
    ASSERT_TRUE(loader.queueFileFromServer((folder / "bwf.wav").string(), 48000.0));
    EXPECT_TRUE(logged("RCV: BWF TimeReference = 44100"));
    EXPECT_TRUE(logged("RCV: resampled 44100→48000 Hz, 441→480 frames"));
    EXPECT_TRUE(logged("RCV: queued 'bwf.wav' → output bus 1 — 480 frames @ sample 48000 (1 ch, 44100 Hz)"));
    fs::remove_all(folder);
    ravelto::bridge::setBridgeLogSink(previous);
}

// Starts from the companion and references from files near the 64-bit
// limit are refused before anything is read; host positions near it play
// nothing and overflow nothing (UBSan watches the arithmetic).
TEST(ReceivePositions, StartsNearTheLimitAreRefusedAndNothingOverflows) {
    const auto previous = ravelto::bridge::setBridgeLogSink(captureLine);
    const fs::path folder = fs::temp_directory_path() / ("rv-limits-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string plain = (folder / "take.wav").string();
    std::ofstream(plain, std::ios::binary) << files::Wav().frames(480).bytes();
    const std::string far = (folder / "far.wav").string();
    std::ofstream(far, std::ios::binary) << files::Wav().frames(480).timeReference(~0ull).bytes();

    ravelto::audio::AudioFileDecoder decoder;
    ravelto::audio::ReceivePlayer player;
    ravelto::audio::ReceiveLoader loader(decoder, player.files());
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const std::int64_t start : {kMax, kMax - 100, kMin, ravelto::audio::ReceiveLoader::kFarthestStart + 1}) {
        SCOPED_TRACE(start);
        gLines.clear();
        EXPECT_FALSE(loader.loadReceiveFile(plain, start, 48000.0));
        EXPECT_FALSE(loader.replaceReceiveFile(plain, start, 48000.0));
        EXPECT_TRUE(logged("RCV: refused file '" + plain + "' (start " + std::to_string(start) + " is out of range)"));
    }
    gLines.clear();
    EXPECT_FALSE(loader.queueFileFromServer(far, 48000.0));
    EXPECT_TRUE(logged("RCV: refused file '" + far + "' (time reference 18446744073709551615 is out of range)"));
    EXPECT_TRUE(player.files().files().empty());

    // The farthest start taken, at a host rate far above the one it was
    // counted at, and host positions at both ends.
    ASSERT_TRUE(loader.loadReceiveFile(plain, ravelto::audio::ReceiveLoader::kFarthestStart, 48000.0));
    ASSERT_TRUE(loader.loadReceiveFile(plain, -ravelto::audio::ReceiveLoader::kFarthestStart, 48000.0));
    player.prepare(1e12);
    std::vector<float> out(64, 0.0f);
    for (const std::int64_t at : {kMax, kMax - 63, kMin, std::int64_t(0)})
        player.play(out.data(), nullptr, 64, true, at);
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));
    fs::remove_all(folder);
    ravelto::bridge::setBridgeLogSink(previous);
}

}  // namespace
