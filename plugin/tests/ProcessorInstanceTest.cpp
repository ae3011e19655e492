/*
 * Drives real processors through the calls a host would make (naming the track, choosing buses,
 * preparing, processing, bypassing) and checks the instance behind each one. The instance registry
 * and the take state are shared by the whole process, so expected slots are counted from the
 * registry's current value, and codes or files to be adopted are put in place before the processor
 * is created. Nothing here waits for a real transport or companion: a play head stepped by hand, a
 * loopback listener and a pumped message queue take their place. Work that finishes on another
 * thread or in a timer is polled for with a deadline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "processor/PluginProcessor.h"
#include "tests/CapturingCompanion.h"
#include "tests/MessagePump.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/ScopedHome.h"

namespace {

juce::AudioProcessor::TrackProperties named(const char* name) {
    juce::AudioProcessor::TrackProperties props;
    props.name = name;
    return props;
}

// Nine output buses are the main one plus eight remotes. The main output takes index 0, so a
// remote's index equals its number: bus 8 is "Remote 8".
TEST(ProcessorInstance, DeclaresBusesAndBypass) {
    ravelto::processor::RaveltoProcessor p;
    EXPECT_EQ(p.getName(), "Ravelto");
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 9);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(false, 8)->getName(), "Remote 8");
    EXPECT_FALSE(p.getBus(false, 3)->isEnabled());
    ASSERT_NE(p.getBypassParameter(), nullptr);
    EXPECT_EQ(p.getBypassParameter()->getName(32), "Bypass");
    EXPECT_EQ(p.getParameters().size(), 1);
    EXPECT_EQ(p.instance().getInstanceUid().size(), 32u);
    EXPECT_EQ(p.instance().getCrumbRingId().size(), 12u);
    // The start has to fit in 28 bits, so it stays below 268,435,456.
    EXPECT_LT(p.instance().getStemSequenceStart(), 1u << 28);
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
}

TEST(ProcessorInstance, AcceptsMatchingMainBusesAndMonoRemotes) {
    ravelto::processor::RaveltoProcessor p;
    using Set = juce::AudioChannelSet;
    // Builds one main input, one main output and eight remotes that all share the same set, so
    // each case below varies a single aspect of the layout.
    auto layout = [](Set in, Set out, Set remote) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.outputBuses.add(out);
        for (int i = 0; i < 8; ++i)
            l.outputBuses.add(remote);
        return l;
    };
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo(), Set::disabled())));
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout(Set::mono(), Set::mono(), Set::mono())));
    // Main input and output must have the same width; mono into stereo is refused even with the
    // remotes switched off.
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(Set::mono(), Set::stereo(), Set::disabled())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo(), Set::stereo())));
    // Matching is not enough by itself: 5.1 on both sides is still refused, while mono and stereo
    // pairs pass.
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(Set::create5point1(), Set::create5point1(), Set::disabled())));
}

TEST(ProcessorInstance, SlotsAreClaimedOnLeavingTheMasterBusAndNeverReused) {
    auto& global = ravelto::registry::instanceRegistry();
    // The slot counter belongs to the process and may already have moved in an earlier test, so
    // every expected slot is an offset from this reading.
    const int base = global.nextReceiveSlot.load();

    auto first = std::make_unique<ravelto::processor::RaveltoProcessor>();
    auto second = std::make_unique<ravelto::processor::RaveltoProcessor>();
    first->updateTrackProperties(named("Bass"));
    EXPECT_EQ(first->instance().getReceiveSlot(), -1);  // never on the master bus yet

    // A slot is claimed at the moment the name stops being a master name, not when the processor
    // is created. The spaces around "Master" do not hide the role. With a base of 5, the first
    // processor gets 5 and the second 6.
    for (auto* p : {first.get(), second.get()}) {
        p->updateTrackProperties(named(" Master "));
        EXPECT_EQ(p->instance().effectiveRole(), ravelto::model::Role::Session);
        p->updateTrackProperties(named("Drums"));
        EXPECT_EQ(p->instance().effectiveRole(), ravelto::model::Role::Send);
    }
    EXPECT_EQ(first->instance().getReceiveSlot(), base);
    EXPECT_EQ(second->instance().getReceiveSlot(), base + 1);

    first.reset();
    {
        // The slot table is read under the registry's mutex, and the scope gives the lock back
        // before the next processor is created.
        std::lock_guard lock(global.mutex);
        EXPECT_EQ(global.receiveSlots.count(base), 0u);
    }
    ravelto::processor::RaveltoProcessor third;
    third.updateTrackProperties(named("Master 3"));
    third.updateTrackProperties(named("Keys"));
    // The slot at base was freed above, yet the counter only moves forward, so the third processor
    // gets base + 2 and not the freed number.
    EXPECT_EQ(third.instance().getReceiveSlot(), base + 2);

    third.updateTrackProperties(named("Main"));  // back to master: slot released
    EXPECT_EQ(third.instance().getReceiveSlot(), -1);
}

TEST(ProcessorInstance, DestroyingTheTakeOwnerClearsTheRecordingFlag) {
    ScopedHome sandbox;
    auto& global = ravelto::takes::sharedTakeState();
    auto owner = std::make_unique<ravelto::processor::RaveltoProcessor>();
    ravelto::processor::RaveltoProcessor other;
    // The shared take state is set by hand, with no play head or audio involved, so only the
    // owner's destruction can clear it. A second living processor must not keep the flag up.
    global.recording = true;
    global.recordingOwner = &owner->instance();
    owner.reset();
    EXPECT_FALSE(global.recording.load());
    EXPECT_EQ(global.recordingOwner.load(), nullptr);
}

TEST(ProcessorInstance, NewInstanceAdoptsTheProcessWideSessionCode) {
    ScopedHome sandbox;
    auto& global = ravelto::registry::instanceRegistry();
    {
        // The code has to be in the registry before the processor exists, because adoption is
        // checked straight after construction. The scope drops the lock first.
        std::lock_guard lock(global.mutex);
        global.sessionCode = "JAM-42";
    }
    ravelto::processor::RaveltoProcessor p;
    EXPECT_EQ(p.instance().getSessionCode(), "JAM-42");
}

}  // namespace

namespace {

// One processor is prepared again and again, so the lane must be resized each time. Doubling 48
// kHz to 96 kHz doubles 10,199,040 to 20,398,080 bytes. 44.1 kHz is not quite proportional:
// 10,199,040 × 44100 / 48000 is 9,370,368, and the lane has 1,280 bytes more.
TEST(ProcessorInstance, StemLaneHoldsTwentyFourSecondsAtThePreparedRate) {
    ravelto::processor::RaveltoProcessor p;
    EXPECT_EQ(p.instance().getSocketClient().stemLaneCapacity(), 10'199'040u);  // 48 kHz before any prepare
    struct Case {
        double rate;
        std::uint64_t bytes;
    };
    // The 4000 Hz case expects the 48 kHz size and not a twelfth of it, so an unusually low rate
    // does not shrink the lane.
    for (const auto& c : {Case{44100.0, 9'371'648u}, Case{48000.0, 10'199'040u}, Case{4000.0, 10'199'040u},
                          Case{96000.0, 20'398'080u}}) {
        p.prepareToPlay(c.rate, 512);
        EXPECT_EQ(p.instance().getSocketClient().stemLaneCapacity(), c.bytes) << c.rate;
    }
    EXPECT_TRUE(p.instance().isPrepared());
    EXPECT_EQ(p.instance().getPreparedSampleRate(), 96000.0);
}

// Only a prepare that follows another one at a different rate adds a sample-rate crumb; the first
// prepare leaves just its own. That gives 1 + 1 + 2 = 4.
TEST(ProcessorInstance, LifecycleLeavesBreadcrumbs) {
    ravelto::processor::RaveltoProcessor p;
    p.prepareToPlay(44100.0, 256);
    p.prepareToPlay(48000.0, 256);
    // created, prepare, sample-rate change, prepare
    EXPECT_EQ(p.instance().crumbs().head(), 4u);
    // Compares the characters, since the ring hands out its id as a C string.
    EXPECT_STREQ(p.instance().crumbs().id(), p.instance().getCrumbRingId().c_str());
}

}  // namespace

namespace {

TEST(ProcessorInstance, CodeAdoptedAtConstructionAlsoNamesTheSessionFolder) {
    ScopedHome sandbox;
    const std::string home = sandbox.path;
    std::filesystem::create_directories(home + "/Ravelto");
    // The folder is made first because a file stream does not create parent folders. The temporary
    // stream closes at the end of this statement, so the text is on disk before the processor
    // reads it. The leading space and the newline must be trimmed from the code.
    std::ofstream(home + "/Ravelto/.session-code") << " ROOM-7\n";
    {
        ravelto::processor::RaveltoProcessor p;
        EXPECT_EQ(p.instance().getSessionCode(), "ROOM-7");
        EXPECT_EQ(p.instance().getSessionFolder(), home + "/Ravelto/sessions/ROOM-7");
        EXPECT_TRUE(std::filesystem::is_directory(home + "/Ravelto/sessions/ROOM-7/remote"));
    }
}

TEST(ProcessorInstance, SessionCodeIsSharedButNeverNamesAFolderOutsideTheSessions) {
    ScopedHome sandbox;
    ravelto::processor::RaveltoProcessor a;
    ravelto::processor::RaveltoProcessor b;
    // Joined to the sessions folder, this code would climb two levels and land beside the Ravelto
    // folder in the home directory.
    a.instance().setSessionCode("../../escape");
    EXPECT_EQ(b.instance().getSessionCode(), "../../escape");  // the code is kept and shared
    EXPECT_EQ(a.instance().getSessionFolder(), "");            // but no folder is derived from it
    a.instance().setSessionCode("JAM-9");
    EXPECT_EQ(b.instance().getSessionCode(), "JAM-9");
    EXPECT_EQ(b.instance().getSessionFolder(), a.instance().getSessionFolder());
}

TEST(ProcessorInstance, ASessionFolderThatCannotBeCreatedIsNeverRecorded) {
    ScopedHome home;
    std::filesystem::create_directories(home.path + "/Ravelto");
    // A plain file under this name makes creating any folder below it fail, which stands for every
    // failed creation.
    std::ofstream(home.path + "/Ravelto/sessions") << "a file where the sessions folder should be";
    ravelto::processor::RaveltoProcessor a;
    ravelto::processor::RaveltoProcessor b;
    a.instance().setSessionCode("JAM-1");
    EXPECT_EQ(b.instance().getSessionCode(), "JAM-1");
    EXPECT_EQ(a.instance().getSessionFolder(), "");
    EXPECT_EQ(b.instance().getSessionFolder(), "");

    std::filesystem::remove(home.path + "/Ravelto/sessions");
    // With the obstacle gone, the next code gets its folder, and the other instance sees it too.
    // An earlier failure does not stick.
    a.instance().setSessionCode("JAM-2");
    EXPECT_EQ(b.instance().getSessionFolder(), home.path + "/Ravelto/sessions/JAM-2");
    // A later code that names no folder leaves none behind from the last one.
    a.instance().setSessionCode("../JAM-3");
    EXPECT_EQ(a.instance().getSessionFolder(), "");
    EXPECT_EQ(b.instance().getSessionFolder(), "");
    EXPECT_EQ(b.instance().getSessionCode(), "../JAM-3");
}

TEST(ProcessorInstance, SessionInputSetsHostAndPort) {
    CapturingCompanion companion;
    ravelto::processor::RaveltoProcessor p;
    const std::string port = std::to_string(companion.port);
    // The text before "@" is returned as the code; host and port are stored on the session without
    // dialling.
    EXPECT_EQ(p.instance().parseSessionInput("JAM-1@studio.local:" + port), "JAM-1");
    EXPECT_EQ(p.instance().session().serverHost(), "studio.local");
    EXPECT_EQ(p.instance().session().serverPort(), companion.port);

    // The next dial goes to that port; the bridge only ever dials loopback,
    // so the host named in the input is kept but not dialled.
    p.instance().session().dial();
    EXPECT_TRUE(p.instance().getSocketClient().isConnected());
    EXPECT_EQ(p.instance().getSocketClient().lastHost(), "127.0.0.1");
    EXPECT_EQ(p.instance().getSocketClient().lastPort(), companion.port);
    // The connection can succeed before the companion's own thread has accepted it, so the count
    // is polled for instead of read once.
    EXPECT_TRUE(CapturingCompanion::waitFor([&] { return companion.connectionCount() == 1; }));

    // Without "@" the input is all code and the default port comes back.
    EXPECT_EQ(p.instance().parseSessionInput("JAM-2"), "JAM-2");
    EXPECT_EQ(p.instance().session().serverHost(), "127.0.0.1");
    EXPECT_EQ(p.instance().session().serverPort(), 9876);
    EXPECT_TRUE(p.instance().getSocketClient().disconnect());
}

// The id stays empty until the host gives a name. "Bass#" is five characters and the suffix four,
// which makes nine. A later rename changes the track name but not the id.
TEST(ProcessorInstance, StemIdIsMintedOnceFromTheFirstHostName) {
    ravelto::processor::RaveltoProcessor p;
    EXPECT_EQ(p.instance().getStemId(), "");
    p.updateTrackProperties(named("Bass"));
    const std::string id = p.instance().getStemId();
    EXPECT_EQ(id.rfind("Bass#", 0), 0u);
    EXPECT_EQ(id.size(), 9u);
    p.updateTrackProperties(named("Bass 2"));
    EXPECT_EQ(p.instance().getStemId(), id);
    EXPECT_EQ(p.instance().getTrackName(), "Bass 2");

    ravelto::processor::RaveltoProcessor master;
    // "Stereo Out" counts as a master name, so the id starts with "master#" and not with the
    // host's own wording.
    master.updateTrackProperties(named("Stereo Out"));
    EXPECT_EQ(master.instance().getStemId().rfind("master#", 0), 0u);
}

}  // namespace

namespace {

TEST(ProcessorInstance, BypassSilencesTheRemoteOutputsAndKeepsTheTrack) {
    ravelto::processor::RaveltoProcessor p;
    // The remotes are not enabled by default, so they are switched on before preparing to have
    // channels to silence.
    p.enableAllBuses();
    p.prepareToPlay(48000.0, 128);
    ASSERT_EQ(p.getTotalNumOutputChannels(), 10);  // stereo main + eight mono remotes
    juce::AudioBuffer<float> buffer(10, 128);
    buffer.clear();
    // Every channel gets its own value at sample 5: 0.5 on channel 0, 1.5 on channel 1, up to 9.5
    // on channel 9. A swapped or copied channel would show.
    for (int ch = 0; ch < 10; ++ch)
        buffer.setSample(ch, 5, 0.5f + float(ch));
    juce::MidiBuffer midi;
    p.processBlockBypassed(buffer, midi);
    EXPECT_EQ(buffer.getSample(0, 5), 0.5f);
    EXPECT_EQ(buffer.getSample(1, 5), 1.5f);
    for (int ch = 2; ch < 10; ++ch)
        EXPECT_EQ(buffer.getMagnitude(ch, 0, 128), 0.0f) << ch;
    EXPECT_EQ(p.instance().getBypassedCallbackCount(), 1u);
}

// The host bypasses the instance speaking for a take (its audio now goes
// through processBlockBypassed, which observes nothing) while another
// track records on: the last playhead reading of the bypassed instance is
// no evidence any more, so the take passes to the other instance under the
// same id instead of being held open or stopped.
TEST(ProcessorInstance, ABypassedOwnerHandsTheTakeToAnInstanceThatRecordsOn) {
    ScopedHome sandbox;
    auto& global = ravelto::takes::sharedTakeState();
    ravelto::processor::RaveltoProcessor a, b;
    TestPlayHead playhead;
    playhead.recording = true;
    // Both processors share one play head, so they see the same transport and either of them may
    // become the take's owner.
    for (auto* p : {&a, &b}) {
        p->prepareToPlay(48000.0, 512);
        p->setPlayHead(&playhead);
    }
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    bool bypassOwner = false;
    // Each round gives both processors one block, moves the play head by it and pumps messages for
    // about 10 ms. A block of 512 at 48 kHz lasts 10.7 ms, so the transport runs at roughly real
    // speed. The condition is tested once more after the deadline.
    const auto runUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            for (auto* p : {&a, &b}) {
                buffer.clear();
                if (bypassOwner && global.recordingOwner.load() == &p->instance())
                    p->processBlockBypassed(buffer, midi);
                else
                    p->processBlock(buffer, midi);
            }
            playhead.position += 512;
            pumpMessages(10);
        }
        return done();
    };
    ASSERT_TRUE(runUntil([&] { return global.recordingOwner.load() != nullptr; }));
    // Which processor claimed the take is not fixed, so the owner is found by comparing instance
    // addresses.
    const auto* owner = global.recordingOwner.load() == &a.instance() ? &a : &b;
    const std::string take = owner->instance().currentTakeId();
    ASSERT_FALSE(take.empty());
    const auto* other = owner == &a ? &b : &a;

    bypassOwner = true;
    ASSERT_TRUE(runUntil([&] { return global.recordingOwner.load() == &other->instance(); }));
    EXPECT_TRUE(global.recording.load());
    // The take id is polled for separately from the ownership. The result is left unused because
    // the comparison below reports both ids if it fails.
    runUntil([&] { return other->instance().currentTakeId() == take; });
    EXPECT_EQ(other->instance().currentTakeId(), take);
}

}  // namespace
