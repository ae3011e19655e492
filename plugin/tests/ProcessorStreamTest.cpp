// Real processors on the wire: what the stem frames carry for each input bus
// shape, the heartbeat's drop counters, and the audio thread, the tick and
// the bridge's reactor running together (this executable also runs under
// ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/FrameBuilders.h"
#include "bridge/WireFormat.h"
#include "tests/CapturingCompanion.h"
#include "tests/ProcessorTestSupport.h"

namespace wire = ravelto::wire;
using Set = juce::AudioChannelSet;

namespace {

// A host may hand the plug-in an input bus with no channels (an instrument
// track, a wrapper that disables the input); this one accepts any layout so
// the test can set such a bus.
class AnyLayoutProcessor : public ravelto::processor::RaveltoProcessor {
public:
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
};

juce::AudioProcessor::BusesLayout layoutOf(Set in, Set out) {
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(in);
    l.outputBuses.add(out);
    for (int i = 0; i < ravelto::processor::RaveltoProcessor::kRemoteOutputs; ++i)
        l.outputBuses.add(Set::disabled());
    return l;
}

void nameTrack(ravelto::processor::RaveltoProcessor& p, const char* name) {
    juce::AudioProcessor::TrackProperties props;
    props.name = name;
    p.updateTrackProperties(props);
}

// Sample i of channel ch in block b: distinct everywhere, exact as a float.
float inputSample(int block, int ch, int i) { return float(block * 1000 + i) / 65536.0f * (ch == 0 ? 1.0f : -1.0f); }

TEST(ProcessorStem, ChannelCountFollowsTheInputBus) {
    struct Case {
        const char* name;
        Set in, out;
        std::uint32_t channels;
    };
    const Case cases[] = {
        {"stereo bus", Set::stereo(), Set::stereo(), 2},
        {"mono bus sends one channel", Set::mono(), Set::mono(), 1},
        {"bus without channels, stereo buffer", Set::disabled(), Set::stereo(), 2},
        {"bus without channels, mono buffer", Set::disabled(), Set::mono(), 1},
    };
    constexpr int kBlock = 256;
    constexpr int kBlocks = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingCompanion companion;
        AnyLayoutProcessor p;
        ASSERT_TRUE(p.setBusesLayout(layoutOf(c.in, c.out)));
        ASSERT_EQ(p.getChannelCountOfBus(true, 0), c.in.size());
        p.prepareToPlay(48000.0, kBlock);
        TestPlayHead head;
        p.setPlayHead(&head);
        nameTrack(p, "Bass");
        ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));

        const int bufferChannels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        ASSERT_EQ(bufferChannels, int(c.channels));
        juce::AudioBuffer<float> buffer(bufferChannels, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < kBlocks; ++b) {
            for (int ch = 0; ch < bufferChannels; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample(ch, i, inputSample(b, ch, i));
            p.processBlock(buffer, midi);
            head.position += kBlock;
        }
        CapturingCompanion::Connection got;
        ASSERT_TRUE(CapturingCompanion::waitFor([&] {
            got = companion.frames(0);
            return got.stems.size() == std::size_t(kBlocks);
        })) << got.stems.size();
        for (int b = 0; b < kBlocks; ++b) {
            const auto& stem = got.stems[std::size_t(b)];
            ASSERT_EQ(stem.channels, c.channels);
            ASSERT_EQ(stem.frames, std::uint32_t(kBlock));
            EXPECT_EQ(stem.hostPosition, std::int64_t(b) * kBlock);
            for (int i = 0; i < kBlock; ++i)
                for (int ch = 0; ch < int(c.channels); ++ch)
                    ASSERT_EQ(stem.samples[std::size_t(i) * c.channels + std::size_t(ch)], inputSample(b, ch, i))
                        << "block " << b << " frame " << i << " channel " << ch;
        }
        EXPECT_TRUE(p.instance().getSocketClient().disconnect());
    }
}

// After its first connection an instance captures every block, through a
// drop as well, so that the redial delivers the audio of the gap: the
// companion gets the replayed copies first, then the frames captured while
// down, then the live ones, with consecutive sequence numbers and
// positions. Before the first connection nothing is captured.
TEST(ProcessorStem, BlocksPlayedWhileTheBridgeIsDownArriveAfterTheRedial) {
    constexpr int kBlock = 256;
    CapturingCompanion companion;
    ravelto::processor::RaveltoProcessor p;
    p.setPlayConfigDetails(2, p.getTotalNumOutputChannels(), 48000.0, kBlock);
    p.prepareToPlay(48000.0, kBlock);
    TestPlayHead head;
    p.setPlayHead(&head);
    nameTrack(p, "Bass");
    auto& socket = p.instance().getSocketClient();
    juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), kBlock);
    juce::MidiBuffer midi;
    int played = 0;
    auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b, ++played) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample(ch, i, inputSample(played, ch, i));
            p.processBlock(buffer, midi);
            head.position += kBlock;
        }
    };

    play(5);  // never connected: nothing is captured
    EXPECT_EQ(socket.stemRecordCount(), 0u);
    ASSERT_TRUE(socket.connect("127.0.0.1", companion.port));
    play(10);
    ASSERT_TRUE(CapturingCompanion::waitFor(
        [&] { return companion.frames(0).stems.size() == 10 && socket.stemRecordCount() == 0; }));
    companion.closeCurrent();
    ASSERT_TRUE(CapturingCompanion::waitFor([&] { return !socket.isConnected(); }));
    play(20);  // down: into the lane
    EXPECT_EQ(socket.stemRecordCount(), 20u);
    ASSERT_TRUE(socket.connect("127.0.0.1", companion.port));
    socket.setReplayEnabled(true);  // the new connection's answer: stemSeq
    play(10);

    const auto first = companion.frames(0).stems;
    CapturingCompanion::Connection second;
    ASSERT_TRUE(CapturingCompanion::waitFor([&] {
        second = companion.frames(1);
        return second.stems.size() == 40;
    })) << second.stems.size();
    ASSERT_EQ(first.size(), 10u);
    const std::uint32_t firstSequence = wire::sequenceNumberOf(first[0].sequenceWord);
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(second.stems[i].sequenceWord, first[i].sequenceWord | wire::kSeqReplayed);
        EXPECT_EQ(second.stems[i].hostPosition, first[i].hostPosition);
    }
    // Blocks 5 to 44 once each: the first connection's ten, then the rest
    // after the replayed copies.
    std::vector<CapturingCompanion::Stem> heard(first);
    heard.insert(heard.end(), second.stems.begin() + 10, second.stems.end());
    for (std::size_t k = 0; k < heard.size(); ++k) {
        SCOPED_TRACE(k);
        const int block = 5 + int(k);
        EXPECT_EQ(wire::sequenceNumberOf(heard[k].sequenceWord),
                  (firstSequence + std::uint32_t(k)) % wire::kSeqModulus);
        EXPECT_EQ(heard[k].hostPosition, std::int64_t(block) * kBlock);
        ASSERT_EQ(heard[k].samples.size(), std::size_t(2 * kBlock));
        EXPECT_EQ(heard[k].samples[2 * kBlock - 1], inputSample(block, 1, kBlock - 1));
    }
    EXPECT_EQ(socket.dropStem(), 0u);
    EXPECT_TRUE(socket.disconnect());
}

// A control frame queued for a connection that dropped before it went out is
// never sent on the next one; the heartbeat reports it in "dropStale".
TEST(ProcessorHeartbeat, StaleControlFramesAreCountedInDropStale) {
    ravelto::processor::RaveltoProcessor p;
    nameTrack(p, "Keys");
    {
        CapturingCompanion stalled(false);
        ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", stalled.port));
        // About 8 MB of stem audio: more than the socket buffers hold, so the
        // reactor stalls with the rest queued, and the probe waits behind it.
        std::vector<float> samples(131'000, 0.25f);
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(wire::appendAusFrame(
            frame, {"Keys#abcd", 48000, 131'000, 1, 0, wire::makeSequenceWord(1, true, false)}, samples.data()));
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE(p.instance().getSocketClient().pushStem(frame.data(), frame.size()));
        p.instance().sendBridgeJson({{"t", "probe"}});
        ASSERT_TRUE(CapturingCompanion::waitFor([&] { return !p.instance().getSocketClient().isConnected(); }, 60'000));
        EXPECT_EQ(p.instance().getSocketClient().dropReason(), ravelto::bridge::SocketClient::kDropWriteStalled);
        EXPECT_TRUE(p.instance().getSocketClient().disconnect());
    }
    EXPECT_EQ(p.instance().getSocketClient().dropStale(), 0u);

    CapturingCompanion companion;
    ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
    // Its answer to the hello: it keeps duplicates, so the audio goes on
    // without a replay.
    p.instance().getSocketClient().setReplayEnabled(false);
    ASSERT_TRUE(CapturingCompanion::waitFor([&] { return p.instance().getSocketClient().dropStale() == 1u; }));
    p.instance().session().sendHeartbeat();

    nlohmann::json heartbeat;
    CapturingCompanion::Connection got;
    ASSERT_TRUE(CapturingCompanion::waitFor([&] {
        got = companion.frames(0);
        for (const auto& text : got.controls) {
            const auto m = nlohmann::json::parse(text, nullptr, false);
            if (m.is_object() && m.value("t", "") == "heartbeat")
                heartbeat = m;
        }
        return heartbeat.is_object();
    }));
    EXPECT_EQ(heartbeat["dropStale"], 1) << heartbeat.dump();
    for (const auto& text : got.controls)
        EXPECT_EQ(text.find("probe"), std::string::npos) << text;
    // The stem audio queued before the drop still goes out on the new connection.
    EXPECT_FALSE(got.stems.empty());
    EXPECT_TRUE(p.instance().getSocketClient().disconnect());
}

// The three threads of an instance at once: the audio thread streams, the
// message thread ticks (hello, heartbeats, reports) and the reactor sends and
// takes the companion's replies, including live audio for the monitor.
TEST(ProcessorThreads, AudioTickAndReactorRunTogether) {
    CapturingCompanion companion;
    ravelto::processor::RaveltoProcessor p;
    p.enableAllBuses();
    p.setPlayConfigDetails(2, p.getTotalNumOutputChannels(), 48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    TestPlayHead head;
    p.setPlayHead(&head);
    nameTrack(p, "Drums");
    p.instance().parseSessionInput("JAM-5@127.0.0.1:" + std::to_string(companion.port));
    p.instance().session().dial();
    ASSERT_TRUE(p.instance().getSocketClient().isConnected());

    constexpr int kBlocks = 400;
    std::atomic<bool> audioDone{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < kBlocks; ++b) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(ch, i, inputSample(b, ch, i));
            p.processBlock(buffer, midi);
            head.position += 512;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        audioDone = true;
    });
    std::vector<std::uint8_t> replies;
    wire::appendAucFrame(replies, R"({"t":"ack","of":"hello","caps":["stemSeq","crumbs"]})");
    const std::int16_t live[] = {100, -100, 200, -200};
    for (int i = 0; i < 50; ++i)
        wire::appendAulFrame(replies, 2, 2, live, 4);
    int ticks = 0;
    bool answered = false;
    while (!audioDone || ticks < 130) {
        p.instance().tick();
        ++ticks;
        if (!answered && ticks > 5) {
            companion.send(replies);
            answered = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    audio.join();

    CapturingCompanion::Connection got;
    ASSERT_TRUE(CapturingCompanion::waitFor([&] {
        got = companion.frames(0);
        return got.stems.size() == std::size_t(kBlocks);
    })) << got.stems.size();
    int hellos = 0, heartbeats = 0;
    for (const auto& text : got.controls) {
        const auto m = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(m.is_object()) << text;
        hellos += m.value("t", "") == "hello";
        heartbeats += m.value("t", "") == "heartbeat";
    }
    EXPECT_GE(hellos, 1);
    EXPECT_GE(heartbeats, 1);
    // Every block arrived once, in order, with consecutive sequence numbers.
    for (std::size_t b = 1; b < got.stems.size(); ++b)
        ASSERT_EQ(wire::sequenceDistance(wire::sequenceNumberOf(got.stems[b - 1].sequenceWord),
                                         wire::sequenceNumberOf(got.stems[b].sequenceWord)),
                  1u)
            << b;
    EXPECT_EQ(p.instance().getSocketClient().dropStem(), 0u);
    EXPECT_TRUE(p.instance().getSocketClient().disconnect());
}

// A host may prepare an instance on a thread of its own while the message
// thread ticks: every tick reads the prepared rate and block size (the
// take facts, the hello's format), so prepareToPlay publishes them as one
// snapshot and nothing the tick reads is a plain field it writes (under
// ThreadSanitizer a shared plain field is a reported race). No reading is
// torn: each field holds a value that was prepared.
TEST(ProcessorPrepare, PreparingOnTheHostsThreadRacesNothingTheTickReads) {
    CapturingCompanion companion;
    ravelto::processor::RaveltoProcessor p;
    nameTrack(p, "Keys");
    p.instance().parseSessionInput("PREP-1@127.0.0.1:" + std::to_string(companion.port));
    p.instance().session().dial();
    ASSERT_TRUE(p.instance().getSocketClient().isConnected());

    struct Format {
        double rate;
        std::int32_t block;
    };
    constexpr Format kFormats[] = {{44100.0, 256}, {48000.0, 1024}};
    constexpr int kPrepares = 200;
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int k = 0; k < kPrepares; ++k) {
            p.prepareToPlay(kFormats[k % 2].rate, kFormats[k % 2].block);
            std::this_thread::yield();
        }
        done = true;
    });
    int ticks = 0, torn = 0;
    while (!done.load() || ticks < 5) {
        p.instance().tick();
        p.instance().session().sendHeartbeat();
        ++ticks;
        const auto format = p.instance().preparedFormat();
        const bool untouched = !format.prepared && format.sampleRate == 48000.0 && format.blockSize == 512;
        const bool rateKnown = format.sampleRate == kFormats[0].rate || format.sampleRate == kFormats[1].rate;
        const bool blockKnown = format.blockSize == kFormats[0].block || format.blockSize == kFormats[1].block;
        torn += untouched || (format.prepared && rateKnown && blockKnown) ? 0 : 1;
    }
    host.join();
    EXPECT_EQ(torn, 0);
    // The last prepare is the one the instance goes by.
    EXPECT_TRUE(p.instance().isPrepared());
    EXPECT_EQ(p.instance().getPreparedSampleRate(), kFormats[(kPrepares - 1) % 2].rate);
    EXPECT_EQ(p.instance().getPreparedBlockSize(), kFormats[(kPrepares - 1) % 2].block);
    EXPECT_TRUE(p.instance().getSocketClient().disconnect());
}

}  // namespace
