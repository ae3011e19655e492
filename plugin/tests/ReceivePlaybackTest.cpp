// A real processor receiving from the companion: RCV announcements of files
// in the session folder (hostile names and hostile files included), live
// audio for a track that is not receiving, routed files heard at their
// place, the testimony and the subscription messages on the wire, the
// process's memory budget, and files queued before the host's rate changes.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/AnnouncementPoll.h"
#include "audio/OpenedFile.h"
#include "audio/ReceiveMemoryBudget.h"
#include "audio/tests/AudioFileBytes.h"
#include "bridge/BridgeLog.h"
#include "bridge/FrameBuilders.h"
#include "tests/CapturingCompanion.h"
#include "tests/MessagePump.h"
#include "tests/ProcessorTestSupport.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> gLines;
void captureLine(const char* line) { gLines.emplace_back(line); }

bool logged(const std::string& prefix) {
    for (const auto& line : gLines)
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::string allLines() {
    std::string text;
    for (const auto& line : gLines)
        text += line + "\n";
    return text;
}

namespace files = ravelto::audio::test_files;

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The breadcrumbs of `kind` an instance recorded: their a values.
std::vector<std::int64_t> crumbsOf(ravelto::processor::RaveltoProcessor& p, ravelto::diagnostics::CrumbKind kind) {
    const auto& ring = p.instance().crumbs();
    std::vector<ravelto::diagnostics::CrumbEvent> events(512);
    ravelto::diagnostics::CrumbReadInfo info;
    const std::uint64_t head = ring.head();
    const std::size_t n = ring.readSince(head > 512 ? head - 512 : 0, events.data(), info, false);
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < n; ++i)
        if (events[i].event == std::uint16_t(kind))
            values.push_back(events[i].a);
    return values;
}

std::int64_t residentBytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return std::int64_t(resident) * ::sysconf(_SC_PAGESIZE);
}

// Mono 48 kHz, sample i = (i + 1) / 100000, with a broadcast-wave time
// reference when it is not negative.
void writeWav(const fs::path& path, int frames, std::int64_t timeReference = -1) {
    juce::WavAudioFormat wav;
    juce::StringPairArray metadata;
    if (timeReference >= 0)
        metadata = juce::WavAudioFormat::createBWAVMetadata("take", "test", "ref", juce::Time::getCurrentTime(),
                                                            timeReference, {});
    auto stream = std::make_unique<juce::FileOutputStream>(juce::File(path.string()));
    ASSERT_TRUE(stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 1, 32, metadata, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, float(i + 1) / 100000.0f);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, frames));
}

// A Receive instance in a session, with its bridge receive callback and the
// message thread run on demand.
struct ReceivingInstance : ::testing::Test {
    ReceivingInstance() {
        previous = ravelto::bridge::setBridgeLogSink(captureLine);
        gLines.clear();
        p.prepareToPlay(48000.0, 512);
        p.instance().chooseRole(ravelto::model::Role::Receive);
        p.instance().setSessionCode("RCVTEST");
        remote = fs::path(p.instance().getSessionFolder()) / "remote";
        fs::create_directories(remote);
        receive = p.instance().makeBridgeReceiveCallback();
    }
    ~ReceivingInstance() override { ravelto::bridge::setBridgeLogSink(previous); }

    void feed(const std::vector<std::uint8_t>& bytes) {
        receive(bytes.data(), bytes.size());
        pumpMessages(20);
    }
    void route(const std::string& file, std::int64_t start) {
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(ravelto::wire::appendAucFrame(
            frame, R"({"t":"route","file":")" + file + R"(","startSamples":)" + std::to_string(start) + "}"));
        feed(frame);
    }
    // One block of the Receive step at host position `at`: channel 0.
    std::vector<float> play(std::int64_t at, int length = 512) {
        juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), length);
        buffer.clear();
        playReceiveAt(p.instance(), buffer, at);
        return std::vector<float>(buffer.getReadPointer(0), buffer.getReadPointer(0) + length);
    }
    void announce(const std::string& name, std::int64_t start, std::uint8_t slot = 0) {
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(ravelto::wire::appendRcvFrame(frame, slot, name, start));
        feed(frame);
    }
    const ravelto::audio::ReceiveFileSnapshot& files() { return p.instance().receivePlayer().files().files(); }

    ravelto::processor::RaveltoProcessor p;
    fs::path remote;
    ravelto::bridge::SocketClient::ReceiveCallback receive;
    ravelto::bridge::BridgeLogSink previous = nullptr;
};

TEST_F(ReceivingInstance, AnnouncedFilesTakeTheirOwnPositionOnlyWhenNoneIsGiven) {
    writeWav(remote / "bwf.wav", 480, 96000);
    struct Case {
        std::int64_t announced;
        std::int64_t queuedAt;
    };
    for (const Case c : {Case{0, 96000}, Case{-5, 96000}, Case{1000, 1000}}) {
        SCOPED_TRACE(c.announced);
        announce("bwf.wav", c.announced);
        ASSERT_FALSE(files().empty());
        EXPECT_EQ(files().back()->startSample, c.queuedAt);
        EXPECT_EQ(files().back()->fileName, "bwf.wav");
    }
    EXPECT_EQ(files().size(), 3u);
}

TEST_F(ReceivingInstance, AFileThatArrivesAfterItsAnnouncementIsPolledFor) {
    announce("late.wav", 5000);
    EXPECT_TRUE(
        logged("RCV: file 'late.wav' not found yet in '" + remote.parent_path().string() + "/remote/', polling..."));
    pumpMessages(600);  // a look or so finds nothing
    EXPECT_TRUE(files().empty());
    writeWav(remote / "late.wav", 48);
    for (int waited = 0; files().empty() && waited < 5000; waited += 100)
        pumpMessages(100);  // the next look finds it
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files()[0]->startSample, 5000);
    EXPECT_TRUE(logged("RCV poll: found 'late.wav' after "));
}

TEST_F(ReceivingInstance, HostileNamesAreRefusedAndNothingIsRead) {
    fs::create_directories(remote.parent_path() / "private");
    writeWav(remote.parent_path() / "private" / "x.wav", 48);
    fs::create_symlink(remote.parent_path() / "private" / "x.wav", remote / "link.wav");
    writeWav(remote / "ok.wav", 48);
    const std::vector<std::string> hostile = {
        "../x.wav", "../private/x.wav", "/etc/passwd", "link.wav", "..", ".", std::string("a\\..\\x.wav"),
    };
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        gLines.clear();
        announce(name, 1000);
        EXPECT_TRUE(logged("RCV: refused file '" + name + "'")) << (gLines.empty() ? "" : gLines[0]);
    }
    EXPECT_TRUE(files().empty());
    // A NUL inside the name on the wire cuts it there: "ok.wav\0../../x" is "ok.wav".
    announce(std::string("ok.wav\0../../private/x.wav", 26), 2000);
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files()[0]->fileName, "ok.wav");
}

TEST_F(ReceivingInstance, AnnouncementsForAnotherSlotAreSkipped) {
    writeWav(remote / "take.wav", 48);
    p.instance().claimSavedReceiveSlot(3);
    announce("take.wav", 1000, 4);
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(logged("RCV: skipping file 'take.wav' (slot 4, we are slot 3)"));
    announce("take.wav", 1000, 3);
    announce("take.wav", 2000, 0);
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(ReceivingInstance, LiveAudioIsTakenOnlyWhileReceiving) {
    std::vector<std::int16_t> samples(2 * 512, 1000);
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(ravelto::wire::appendAulFrame(frame, 2, 2, samples.data(), samples.size()));
    p.instance().chooseRole(ravelto::model::Role::Send);
    feed(frame);
    EXPECT_EQ(p.instance().getLiveFramesReceived(), 0u);
    EXPECT_EQ(p.instance().receivePlayer().monitorRing().available(), 0);
    p.instance().chooseRole(ravelto::model::Role::Receive);
    p.instance().setMonitorLevel(0.0f);
    feed(frame);
    EXPECT_EQ(p.instance().getLiveFramesReceived(), 512u);
    EXPECT_EQ(p.instance().receivePlayer().monitorRing().available(), 0);
}

// A routed file heard where the companion placed it, and the testimony the
// companion gets for it: queued at once, first-block and completed from the
// tick after the audio thread played it.
TEST_F(ReceivingInstance, ARoutedFileSoundsAtItsPlaceAndIsTestifiedFor) {
    CapturingCompanion companion;
    ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
    writeWav(remote / "routed.wav", 1000);
    std::vector<std::uint8_t> route;
    ASSERT_TRUE(ravelto::wire::appendAucFrame(
        route, R"({"t":"route","file":")" + (remote / "routed.wav").string() + R"(","startSamples":768})"));
    feed(route);
    ASSERT_EQ(files().size(), 1u);

    juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), 512);
    std::vector<float> heard;
    for (std::int64_t at = 512; at < 2560; at += 512) {
        buffer.clear();
        playReceiveAt(p.instance(), buffer, at);
        for (int i = 0; i < 512; ++i)
            heard.push_back(buffer.getSample(0, i));
        p.instance().tickReceiveTestimony();
    }
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const std::int64_t position = 512 + std::int64_t(i);
        const float expected = position >= 768 && position < 1768 ? float(position - 768 + 1) / 100000.0f : 0.0f;
        ASSERT_EQ(heard[i], expected) << "at " << position;
    }
    ASSERT_TRUE(CapturingCompanion::waitFor([&] {
        int testimonies = 0;
        for (const auto& text : companion.frames(0).controls)
            testimonies += text.find("\"testimony\"") != std::string::npos;
        return testimonies == 3;
    }));
    std::vector<std::string> testimony;
    for (const auto& text : companion.frames(0).controls)
        if (text.find("\"testimony\"") != std::string::npos)
            testimony.push_back(text);
    EXPECT_EQ(testimony[0], R"({"t":"testimony","event":"queued","file":"routed.wav","start":"768"})");
    EXPECT_EQ(testimony[1], R"({"t":"testimony","event":"first-block","file":"routed.wav","at":"768","start":"768"})");
    EXPECT_EQ(testimony[2], R"({"t":"testimony","event":"completed","file":"routed.wav","at":"2048"})");
    EXPECT_TRUE(p.instance().getSocketClient().disconnect());
}

// The testimony of a file that sounds while the bridge is down is not spent
// on a send that goes nowhere: it waits on the file and reaches the
// companion on the first tick after the redial, each event once.
TEST_F(ReceivingInstance, TestimonyDuringARedialReachesTheCompanionAfterIt) {
    CapturingCompanion companion;
    ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
    writeWav(remote / "redial.wav", 1000);
    std::vector<std::uint8_t> route;
    ASSERT_TRUE(ravelto::wire::appendAucFrame(
        route, R"({"t":"route","file":")" + (remote / "redial.wav").string() + R"(","startSamples":768})"));
    feed(route);
    ASSERT_EQ(files().size(), 1u);
    ASSERT_TRUE(CapturingCompanion::waitFor([&] { return !companion.frames(0).controls.empty(); }));

    // The connection drops; the file plays from its first block to its end
    // while the tick's testimony step runs after every block.
    ASSERT_TRUE(p.instance().getSocketClient().disconnect());
    juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), 512);
    for (std::int64_t at = 512; at < 2560; at += 512) {
        buffer.clear();
        playReceiveAt(p.instance(), buffer, at);
        p.instance().tickReceiveTestimony();
    }
    ASSERT_EQ(files()[0]->firstPlayedAt.load(), 768);
    ASSERT_EQ(files()[0]->completedAt.load(), 2048);

    ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));  // the redial
    p.instance().tickReceiveTestimony();
    p.instance().tickReceiveTestimony();
    const auto testimonyOn = [&](int connection) {
        std::vector<std::string> out;
        for (const auto& text : companion.frames(connection).controls)
            if (text.find(R"("t":"testimony")") != std::string::npos)
                out.push_back(text);
        return out;
    };
    ASSERT_TRUE(CapturingCompanion::waitFor([&] { return testimonyOn(1).size() >= 2; }));
    EXPECT_EQ(testimonyOn(0),
              std::vector<std::string>{R"({"t":"testimony","event":"queued","file":"redial.wav","start":"768"})"});
    EXPECT_EQ(testimonyOn(1),
              (std::vector<std::string>{
                  R"({"t":"testimony","event":"first-block","file":"redial.wav","at":"768","start":"768"})",
                  R"({"t":"testimony","event":"completed","file":"redial.wav","at":"2048"})"}));
    EXPECT_TRUE(p.instance().getSocketClient().disconnect());
}

TEST_F(ReceivingInstance, AssignSubscribesAndAnEmptySourceUnsubscribes) {
    CapturingCompanion companion;
    ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
    std::vector<std::uint8_t> assign;
    ASSERT_TRUE(ravelto::wire::appendAucFrame(assign, R"({"t":"assign","source":"src-1"})"));
    feed(assign);
    EXPECT_EQ(p.instance().getSubscribedSource(), "src-1");
    p.instance().setSubscription("");
    EXPECT_EQ(p.instance().getSubscribedSource(), "");
    ASSERT_TRUE(CapturingCompanion::waitFor([&] { return companion.frames(0).controls.size() >= 2; }));
    const auto controls = companion.frames(0).controls;
    EXPECT_EQ(controls[controls.size() - 2], R"({"t":"sub","source":"src-1"})");
    EXPECT_EQ(controls.back(), R"({"t":"unsub"})");

    // A longer id is kept as its first 64 characters, and that is what the
    // companion is told it listens to.
    const std::string kept = "ü" + std::string(62, 's') + "€";
    p.instance().setSubscription(kept + "€-beyond-the-cut");
    EXPECT_EQ(p.instance().getSubscribedSource(), kept);
    ASSERT_TRUE(CapturingCompanion::waitFor([&] { return companion.frames(0).controls.size() >= 3; }));
    EXPECT_EQ(companion.frames(0).controls.back(), R"({"t":"sub","source":")" + kept + R"("})");
    EXPECT_TRUE(p.instance().getSocketClient().disconnect());
}

// Thread CPU time of the calling thread.
std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A 33 ms timer on the message thread, as the instance's tick is: the longest
// wait between two of its callbacks.
struct TickProbe final : juce::Timer {
    void timerCallback() override {
        const auto now = std::chrono::steady_clock::now();
        if (ticks++ > 0)
            longestGap = std::max(longestGap, now - last);
        last = now;
    }
    int ticks = 0;
    std::chrono::steady_clock::time_point last;
    std::chrono::steady_clock::duration longestGap{};
};

// The message thread run for `ms`: what it cost this thread and how its
// ticks came.
struct MessageThreadWindow {
    std::chrono::nanoseconds cpu{};
    std::chrono::steady_clock::duration wall{};
    std::chrono::steady_clock::duration longestGap{};
    int ticks = 0;
};
MessageThreadWindow runMessageThread(int ms) {
    TickProbe probe;
    probe.startTimer(33);
    const auto cpuBefore = threadCpuTime();
    const auto wallBefore = std::chrono::steady_clock::now();
    pumpMessages(ms);
    MessageThreadWindow window;
    window.cpu = threadCpuTime() - cpuBefore;
    window.wall = std::chrono::steady_clock::now() - wallBefore;
    probe.stopTimer();
    window.longestGap = probe.longestGap;
    window.ticks = probe.ticks;
    return window;
}

// 30,000 announcements of files that never arrive, about 450 KB of RCV frames
// in the reactor's 64 KB reads. At most AnnouncementPolls::kMaxWaiting wait,
// all on the instance's one poll timer; the rest are refused, the first by
// name and the others counted. While they wait the message thread spends a
// small share of its time looking for them and its ticks keep coming; when
// the instance goes, the timer goes with it.
TEST(ReceiveFlood, AnnouncementsWaitUpToTheCapAndTheMessageThreadKeepsUp) {
    using ravelto::audio::AnnouncementPolls;
    const auto previous = ravelto::bridge::setBridgeLogSink(captureLine);
    gLines.clear();
    CapturingCompanion companion;  // so the tick dials nowhere else
    auto p = std::make_unique<ravelto::processor::RaveltoProcessor>();
    p->prepareToPlay(48000.0, 512);
    p->instance().chooseRole(ravelto::model::Role::Receive);
    p->instance().parseSessionInput("RCVFLOOD@127.0.0.1:" + std::to_string(companion.port));
    p->instance().setSessionCode("RCVFLOOD");
    fs::create_directories(fs::path(p->instance().getSessionFolder()) / "remote");
    p->instance().session().dial();
    const auto receive = p->instance().makeBridgeReceiveCallback();
    const MessageThreadWindow quiet = runMessageThread(2000);  // the tick alone

    constexpr int kAnnouncements = 30'000;
    std::vector<std::uint8_t> wire;
    for (int k = 0; k < kAnnouncements; ++k)
        ASSERT_TRUE(ravelto::wire::appendRcvFrame(wire, 0, "never-" + std::to_string(k) + ".wav", 1000));
    for (std::size_t at = 0; at < wire.size(); at += 65'536)
        receive(wire.data() + at, std::min<std::size_t>(65'536, wire.size() - at));
    // Posted calls run in order: once this one has, every announcement has.
    bool drained = false;
    juce::MessageManager::callAsync([&drained] { drained = true; });
    for (int waited = 0; !drained && waited < 120'000; waited += 10)
        pumpMessages(10);
    ASSERT_TRUE(drained);
    EXPECT_EQ(p->instance().waitingAnnouncements(), AnnouncementPolls::kMaxWaiting);

    // Four rounds of looks for every waiting name, against the same stretch
    // before the flood. What the looks add must stay a small share of the
    // thread's time (CPU time: the machine's speed and load cancel out):
    // 256 looks cost a few milliseconds of every 500, while one timer per
    // announcement kept the thread busy nearly all the time. The gap bound
    // is 30 ticks: far above what a busy scheduler adds, far below a thread
    // that no longer keeps up.
    const MessageThreadWindow flood = runMessageThread(2000);
    const auto added = flood.cpu - quiet.cpu;
    EXPECT_LT(added * 20, flood.wall) << "looking for the waiting files took "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(added).count()
                                      << " ms of the message thread's time in "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(flood.wall).count();
    EXPECT_GE(flood.ticks, 2);
    EXPECT_LT(flood.longestGap, std::chrono::milliseconds(30 * 33));
    EXPECT_EQ(p->instance().waitingAnnouncements(), AnnouncementPolls::kMaxWaiting);

    // Every announcement is either waiting or refused, and said so.
    std::size_t polling = 0, named = 0;
    std::uint64_t counted = 0;
    const std::string firstRefusal = "RCV: refused file 'never-" + std::to_string(AnnouncementPolls::kMaxWaiting) +
                                     ".wav' (256 announced files already waiting, the most that may)";
    for (const auto& line : gLines) {
        polling += line.rfind("RCV: file 'never-", 0) == 0 && line.find("not found yet") != std::string::npos;
        named += line.rfind("RCV: refused file 'never-", 0) == 0;
        unsigned long long more = 0;
        if (std::sscanf(line.c_str(), "RCV: %llu more announced files refused since", &more) == 1)
            counted += more;
    }
    EXPECT_TRUE(logged(firstRefusal));
    EXPECT_EQ(polling, AnnouncementPolls::kMaxWaiting);
    EXPECT_EQ(named + counted, std::uint64_t(kAnnouncements) - AnnouncementPolls::kMaxWaiting);
    EXPECT_LT(gLines.size(), 2 * AnnouncementPolls::kMaxWaiting);  // the log is not flooded either

    // The instance goes while they wait: the timer's next look finds its gate
    // closed, and it frees itself.
    const auto timer = p->instance().announcementLook();
    EXPECT_FALSE(timer.expired());
    EXPECT_TRUE(p->instance().getSocketClient().disconnect());
    p.reset();
    for (int waited = 0; !timer.expired() && waited < 5000; waited += 50)
        pumpMessages(50);
    EXPECT_TRUE(timer.expired());
    ravelto::bridge::setBridgeLogSink(previous);
}

// Every hostile shape a collaborator's machine could send, announced as
// the companion does: each is refused with its log line and reported as a
// "receive-refused" breadcrumb, nothing of it is queued, and nothing blocks
// or hangs the message thread (this process is the host).
TEST_F(ReceivingInstance, HostileFilesAreRefusedWithTheirLogLine) {
    const std::string wav = files::Wav().channels(2).frames(4800).bytes();
    const std::string aiff = files::Aiff().channels(2).frames(4800).bytes();
    const std::string flac = files::flacBytes(2, 48000, 48000);
    const std::string ogg = files::oggVorbisBytes(2, 48000, 48000);
    const std::string at = remote.string() + "/";
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;
        ravelto::audio::ReceiveLoader::Refusal reason;
    };
    using Refusal = ravelto::audio::ReceiveLoader::Refusal;
    const Case cases[] = {
        {"wide.wav", files::Wav().channels(2000).bits(32).isFloat().frames(1).bytes(),
         "RCV: cannot read audio — " + at + "wide.wav (2000 channels; at most 64 are read)", Refusal::TooWide},
        {"wide.aiff", files::Aiff().channels(2000).frames(1).bytes(),
         "RCV: cannot read audio — " + at + "wide.aiff (2000 channels; at most 64 are read)", Refusal::TooWide},
        {"lying.flac", files::flacHeaderOnly(2, 48000, 48000),
         "RCV: cannot read audio — " + at + "lying.flac (it ends before its header says (0 of 48000 frames there))",
         Refusal::CutShort},
        {"lying.ogg", files::oggVorbisClaiming(ogg, 4'800'000),
         "RCV: cannot read audio — " + at + "lying.ogg (it ends before its header says (", Refusal::CutShort},
        {"lying.wav", files::Wav().frames(10).claimingDataBytes(0xFFFFFFF0u).bytes(),
         "RCV: cannot read audio — " + at + "lying.wav (it ends before its header says (20 of 4294967280 bytes",
         Refusal::CutShort},
        {"cut.wav", wav.substr(0, wav.size() - 100),
         "RCV: cannot read audio — " + at + "cut.wav (it ends before its header says (", Refusal::CutShort},
        {"cut.aiff", aiff.substr(0, aiff.size() - 100),
         "RCV: cannot read audio — " + at + "cut.aiff (it ends before its header says (", Refusal::CutShort},
        {"cut.flac", flac.substr(0, flac.size() - 100),
         "RCV: cannot read audio — " + at +
             "cut.flac (damaged FLAC data (FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC))",
         Refusal::Unreadable},
        {"cut.ogg", ogg.substr(0, ogg.size() - 100),
         "RCV: cannot read audio — " + at + "cut.ogg (it ends inside an Ogg page)", Refusal::CutShort},
        {"empty.wav", "", "RCV: cannot read audio — " + at + "empty.wav (not a WAV, AIFF, FLAC or Ogg Vorbis file)",
         Refusal::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(remote / c.name, c.bytes);
        gLines.clear();
        const auto before = crumbsOf(p, ravelto::diagnostics::CrumbKind::ReceiveRefused).size();
        announce(c.name, 1000);
        EXPECT_TRUE(logged(c.line)) << allLines();
        const auto reported = crumbsOf(p, ravelto::diagnostics::CrumbKind::ReceiveRefused);
        ASSERT_EQ(reported.size(), before + 1);
        EXPECT_EQ(reported.back(), std::int64_t(c.reason));
    }
    EXPECT_TRUE(files().empty());

    // Not regular files: never opened, so a FIFO nobody writes cannot block.
    ASSERT_EQ(::mkfifo((remote / "pipe.wav").c_str(), 0600), 0);
    gLines.clear();
    announce("pipe.wav", 1000);
    EXPECT_TRUE(logged("RCV: refused file 'pipe.wav' (not a regular file)")) << allLines();
    if (::mknod((remote / "null.wav").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
        gLines.clear();
        announce("null.wav", 1000);
        EXPECT_TRUE(logged("RCV: refused file 'null.wav' (not a regular file)")) << allLines();
    }
    // A device by an absolute path, as a routed file or the test seam names one.
    gLines.clear();
    EXPECT_FALSE(p.instance().loadReceiveFile("/dev/zero", 1000));
    EXPECT_TRUE(logged("RCV: refused file '/dev/zero' (not a regular file)")) << allLines();
    gLines.clear();
    route((remote / "pipe.wav").string(), 1000);
    EXPECT_TRUE(logged("ROUTE: file missing — refused")) << allLines();
    EXPECT_TRUE(files().empty());
}

// The name names a file when the announcement is handled, and a link to a
// file outside the folder by the time it is opened: the open refuses the
// link, and nothing outside is read.
fs::path gSwapTarget, gSwapLink;
void swapInALink(const std::string& path) {
    if (path != gSwapLink.string())
        return;
    fs::remove(gSwapLink);
    fs::create_symlink(gSwapTarget, gSwapLink);
}

TEST_F(ReceivingInstance, ALinkSwappedInAfterTheLookIsNeverFollowed) {
    fs::create_directories(remote.parent_path() / "private");
    gSwapTarget = remote.parent_path() / "private" / "secret.wav";
    gSwapLink = remote / "swap.wav";
    writeWav(gSwapTarget, 480);
    writeWav(gSwapLink, 480);
    ravelto::audio::OpenedFile::setBeforeOpenHook(swapInALink);
    gLines.clear();
    announce("swap.wav", 1000);
    ravelto::audio::OpenedFile::setBeforeOpenHook(nullptr);
    EXPECT_TRUE(fs::is_symlink(gSwapLink));  // the hook ran between the look and the open
    EXPECT_TRUE(logged("RCV: refused file 'swap.wav' (a symbolic link)")) << allLines();
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(crumbsOf(p, ravelto::diagnostics::CrumbKind::ReceiveRefused),
              std::vector<std::int64_t>{std::int64_t(ravelto::audio::ReceiveLoader::Refusal::NotAFile)});
}

// A routed file is named by an absolute path: a relative one would be read
// from wherever the host was started. Refused as a missing file (reason 1),
// even when the host's working folder holds a file by that name.
TEST_F(ReceivingInstance, ARelativeRoutedPathIsRefused) {
    const fs::path workingFolder = fs::current_path();
    fs::current_path(remote);
    writeWav(remote / "relative.wav", 480);
    gLines.clear();
    route("relative.wav", 1000);
    fs::current_path(workingFolder);
    EXPECT_TRUE(logged("ROUTE: file missing — refused (not an absolute path)")) << allLines();
    EXPECT_EQ(crumbsOf(p, ravelto::diagnostics::CrumbKind::RouteRefused), std::vector<std::int64_t>{1});
    EXPECT_TRUE(files().empty());

    gLines.clear();
    route((remote / "relative.wav").string(), 9223372036854775807);  // a start at the 64-bit limit
    EXPECT_TRUE(logged("RCV: refused file '" + (remote / "relative.wav").string() +
                       "' (start 9223372036854775807 is out of range)"))
        << allLines();
    EXPECT_TRUE(files().empty());
}

// Announcements of long files, more than the process's budget holds, on two
// instances: what fits is queued, the rest is refused with its line, and the
// process's memory grows by no more than the budget. Once files have played,
// the one finished longest ago gives its room to the next announcement.
TEST_F(ReceivingInstance, ManyLongFilesKeepTheProcessUnderTheBudget) {
    auto& budget = ravelto::audio::ReceiveMemoryBudget::process();
    const std::size_t limit = std::size_t(48) << 20;
    struct Restore {
        ravelto::audio::ReceiveMemoryBudget& budget;
        std::size_t usual;
        ~Restore() { budget.setLimit(usual); }
    } restore{budget, budget.limit()};
    budget.setLimit(limit);
    // 20 s of stereo: 7.7 MB decoded, under twelve names (links to one file).
    const std::int64_t frames = 48000 * 20;
    writeBytes(remote / "long-0.wav", files::Wav().channels(2).frames(frames).bytes());
    for (int k = 1; k < 12; ++k)
        fs::create_hard_link(remote / "long-0.wav", remote / ("long-" + std::to_string(k) + ".wav"));
    ravelto::processor::RaveltoProcessor other;
    other.prepareToPlay(48000.0, 512);
    other.instance().chooseRole(ravelto::model::Role::Receive);
    other.instance().setSessionCode("RCVTEST");
    ASSERT_EQ(other.instance().getSessionFolder(), p.instance().getSessionFolder());
    auto otherReceive = other.instance().makeBridgeReceiveCallback();

    const std::int64_t rssBefore = residentBytes();
    gLines.clear();
    for (int k = 0; k < 12; ++k) {
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(ravelto::wire::appendRcvFrame(frame, 0, "long-" + std::to_string(k) + ".wav", 1000 + k * frames));
        if (k % 2 == 0)
            receive(frame.data(), frame.size());
        else
            otherReceive(frame.data(), frame.size());
        pumpMessages(20);
    }
    const std::size_t oneFile = std::size_t(frames) * 2 * sizeof(float);
    const std::size_t queued = files().size() + other.instance().receivePlayer().files().files().size();
    EXPECT_EQ(queued, limit / oneFile);
    EXPECT_LE(budget.held(), limit);
    EXPECT_TRUE(logged("RCV: cannot read audio — " + remote.string() + "/long-" + std::to_string(queued) +
                       ".wav (the collaborators' files of this process would hold more than 48 MiB)"))
        << allLines();
#ifndef RAVELTO_SANITIZED
    // Bounded by what the test set, not by what the plug-in says: the
    // budget, plus room for the reading buffers and the allocator's slack.
    EXPECT_LT(residentBytes() - rssBefore, std::int64_t(limit) + (std::int64_t(16) << 20));
#else
    (void)rssBefore;
#endif

    // The first file plays and the host passes its end: it has finished,
    // and the next announcement takes its room.
    for (std::int64_t at = 1000; at < 1000 + frames + 512; at += 512 * 64)
        play(at);
    play(1000 + frames + 512);
    ASSERT_GE(files()[0]->completedAt.load(), 1000 + frames);
    gLines.clear();
    announce("long-11.wav", 100 * frames);
    EXPECT_TRUE(logged("RCV: queued 'long-11.wav'")) << allLines();
    EXPECT_EQ(files().back()->fileName, "long-11.wav");
    EXPECT_LE(budget.held(), limit);
}

// Files queued at 48 kHz before the host runs at 96 kHz: the routed one
// starts at the same moment (1536 for 768) at the same pitch (each of its
// samples two host samples long, the one between interpolated), and a
// broadcast-wave file's reference counts its own samples (one second of a
// 44.1 kHz file is sample 96000 at 96 kHz), which its testimony says.
TEST_F(ReceivingInstance, FilesQueuedBeforeARateChangePlayAtTheRightPitchAndPlace) {
    CapturingCompanion companion;
    ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
    writeWav(remote / "routed.wav", 1000);  // sample i is (i + 1) / 100000
    route((remote / "routed.wav").string(), 768);
    writeBytes(remote / "bwf.wav", files::Wav().rate(44100).frames(44100).timeReference(44100).bytes());
    announce("bwf.wav", 0);
    ASSERT_EQ(files().size(), 2u);
    EXPECT_TRUE(logged("RCV: queued 'bwf.wav' → output bus 2 — 48000 frames @ sample 48000 (1 ch, 44100 Hz)"))
        << allLines();

    p.prepareToPlay(96000.0, 512);
    const std::vector<float> heard = play(1024, 1024);
    EXPECT_EQ(heard[1536 - 1024 - 1], 0.0f);
    for (int k = 0; k < 200; ++k) {
        SCOPED_TRACE(k);
        const float sample = float(k + 1) / 100000.0f, next = float(k + 2) / 100000.0f;
        ASSERT_FLOAT_EQ(heard[std::size_t(1536 - 1024 + 2 * k)], sample);
        ASSERT_FLOAT_EQ(heard[std::size_t(1536 - 1024 + 2 * k + 1)], sample * 0.5f + next * 0.5f);
    }

    const std::vector<float> bwf = play(96000 - 8, 16);
    EXPECT_EQ(bwf[7], 0.0f);
    EXPECT_EQ(bwf[8], files::signal(0, 0));
    p.instance().tickReceiveTestimony();
    ASSERT_TRUE(CapturingCompanion::waitFor([&] {
        for (const auto& text : companion.frames(0).controls)
            if (text == R"({"t":"testimony","event":"first-block","file":"bwf.wav","at":"96000","start":"96000"})")
                return true;
        return false;
    }));
    EXPECT_TRUE(p.instance().getSocketClient().disconnect());
}

}  // namespace
