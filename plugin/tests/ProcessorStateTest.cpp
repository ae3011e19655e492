// Saved state on real processors: the bytes the framework would write, round
// trips, the restore rules with their log lines, the slot claim, the
// track-name rule both ways, and the fixtures earlier builds wrote.

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagnostics/DebugLog.h"
#include "processor/PluginProcessor.h"
#include "state/SavedState.h"
#include "state/StateTree.h"
#include "state/tests/StateFixtures.h"
#include "tests/ProcessorTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every line the instances log, in a file of this test's own.
const std::string& logPath() {
    // The initialiser runs once, however many callers there are. mkstemp creates the file and
    // writes the final name into the array; only that name is needed, so the descriptor is closed.
    // The redirect must come before the log's first use, so it happens here together with the
    // naming.
    static const std::string path = [] {
        char templ[] = "/tmp/rv-state-log-XXXXXX";
        const int fd = ::mkstemp(templ);
        if (fd >= 0)
            ::close(fd);
        ravelto::diagnostics::redirectPluginLogBeforeFirstUse(templ);
        return std::string(templ);
    }();
    return path;
}
// Calling logPath() while the file's globals are initialised redirects the log before any test
// body creates a processor.
const bool logRedirected = !logPath().empty();

// Remembers how long the log was when the watch was made and returns what was added since. Create
// it right before the step under test, or lines from earlier steps are found too. Reading consumes
// nothing, so since() can be searched several times.
class LogWatch {
public:
    LogWatch() : start_(size()) {}
    std::string since() const {
        const std::uintmax_t end = size();
        // With a start of 1200 and an end of 1500, the text is 300 bytes long. A log that has not
        // grown gives an empty string, not a wrapped-around length.
        std::string text(end > start_ ? std::size_t(end - start_) : 0, '\0');
        std::ifstream in(logPath(), std::ios::binary);
        in.seekg(std::streamoff(start_));
        in.read(text.data(), std::streamsize(text.size()));
        return text;
    }

private:
    static std::uintmax_t size() {
        std::error_code ec;
        const auto n = std::filesystem::file_size(logPath(), ec);
        // A size that cannot be read counts as zero, so the watch starts at the beginning of the
        // file.
        return ec ? 0 : n;
    }
    std::uintmax_t start_;
};

// Copies the bytes out of the framework's block, so they outlive it and can be compared with ==.
Bytes save(ravelto::processor::RaveltoProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

void restore(ravelto::processor::RaveltoProcessor& p, const Bytes& bytes) {
    p.setStateInformation(bytes.data(), int(bytes.size()));
}

juce::AudioProcessor::TrackProperties named(const char* name) {
    juce::AudioProcessor::TrackProperties props;
    props.name = name;
    return props;
}

// Reads the values back through the saved bytes and not through the instance's getters, so the
// tests check what a session file would hold.
ravelto::state::SavedState decoded(ravelto::processor::RaveltoProcessor& p) {
    return ravelto::state::decodeSavedState(save(p)).values;
}

// Compares byte for byte with the framework's own writer. The values come from the instance's
// saved state, so a difference points to the encoding: the order of the properties, their types or
// their framing.
TEST(ProcessorState, WritesWhatTheFrameworksValueTreeWrites) {
    ASSERT_TRUE(logRedirected);
    ravelto::processor::RaveltoProcessor p;
    p.updateTrackProperties(named("Bass"));
    const Bytes ours = save(p);

    juce::ValueTree tree("RaveltoState");
    const auto s = decoded(p);
    // The number types are part of the bytes: the level is written as a double although it is held
    // as a float, and masterRecord further down as the integer 1 or 0, not as a bool.
    tree.setProperty("monitorLevel", double(s.monitorLevel), nullptr);
    tree.setProperty("sessionCode", juce::String(s.sessionCode), nullptr);
    tree.setProperty("trackName", juce::String(s.trackName), nullptr);
    tree.setProperty("serverHost", juce::String(s.serverHost), nullptr);
    tree.setProperty("serverPort", s.serverPort, nullptr);
    tree.setProperty("sessionFolder", juce::String(s.sessionFolder), nullptr);
    tree.setProperty("receiveSlot", s.receiveSlot, nullptr);
    tree.setProperty("roleUser", s.roleUser, nullptr);
    tree.setProperty("roleSource", s.roleSource, nullptr);
    tree.setProperty("instanceUid", juce::String(s.instanceUid), nullptr);
    tree.setProperty("subscribedSourceUid", juce::String(s.subscribedSourceUid), nullptr);
    tree.setProperty("stemName", juce::String(s.stemName), nullptr);
    tree.setProperty("masterRecord", s.masterRecord ? 1 : 0, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    const auto* data = static_cast<const std::uint8_t*>(out.getData());
    EXPECT_EQ(ours, Bytes(data, data + out.getDataSize()));

    // And the framework reads ours back.
    const auto back = juce::ValueTree::readFromData(ours.data(), ours.size());
    EXPECT_EQ(back.getType().toString(), "RaveltoState");
    EXPECT_EQ(back.getProperty("trackName").toString(), "Bass");
    EXPECT_EQ(back.getNumProperties(), 13);
}

// Makes saved bytes straight from values, so a test can restore a state that an instance would not
// write itself, such as a chosen Receive.
Bytes encoded(const ravelto::state::SavedState& s) { return ravelto::state::encodeSavedState(s); }

TEST(ProcessorState, RoundTripIntoAFreshInstanceGivesTheSameBytes) {
    auto a = std::make_unique<ravelto::processor::RaveltoProcessor>();
    a->updateTrackProperties(named("Bass"));
    ravelto::state::SavedState chosen = decoded(*a);
    // Ten past the next free slot, so no living instance can hold it. If the next one is 5, the
    // state asks for 15.
    chosen.receiveSlot = ravelto::registry::instanceRegistry().nextReceiveSlot.load() + 10;
    chosen.roleSource = 1;
    chosen.stemName = "Low end";
    chosen.subscribedSourceUid = "any";
    chosen.monitorLevel = 0.5f;
    chosen.serverHost = "localhost";
    chosen.serverPort = 9877;
    // The chosen values pass through an instance first, so the bytes compared below are ones a
    // processor really wrote.
    restore(*a, encoded(chosen));
    const Bytes saved = save(*a);
    const auto before = ravelto::state::decodeSavedState(saved).values;
    EXPECT_EQ(before.stemName, "Low end");
    EXPECT_EQ(before.roleSource, 1);
    EXPECT_GE(before.receiveSlot, 1);
    // The slot has to be released before the second instance restores; while it was held, that
    // instance would get a fresh slot and the bytes would differ.
    a.reset();  // its slot is free again

    ravelto::processor::RaveltoProcessor b;
    restore(b, saved);
    EXPECT_EQ(save(b), saved);
    EXPECT_EQ(b.instance().getInstanceUid(), before.instanceUid);
    EXPECT_EQ(b.instance().getTrackName(), "Bass");
    EXPECT_EQ(b.instance().getReceiveSlot(), before.receiveSlot);
    // Restore and save again on the same instance: still the same bytes.
    restore(b, save(b));
    // The instance already holds the slot named in its own state. That claim must not count as
    // taken, or the slot would move with every restore.
    EXPECT_EQ(save(b), saved);
}

TEST(ProcessorState, HiddenReceiveComesBackAsSendAndSaysSoOffTheMasterBus) {
    ravelto::state::SavedState receive;
    receive.trackName = "Remote";
    // Here roleUser 1 is Receive and roleSource 1 marks it as the user's choice. Both come back as
    // 0, which is Send chosen automatically.
    receive.roleUser = 1;
    receive.roleSource = 1;
    {
        ravelto::processor::RaveltoProcessor p;
        // Made after the processor, so lines logged during construction are not searched.
        LogWatch log;
        restore(p, encoded(receive));
        const auto s = decoded(p);
        EXPECT_EQ(s.roleUser, 0);
        EXPECT_EQ(s.roleSource, 0);
        EXPECT_EQ(p.instance().effectiveRole(), ravelto::model::Role::Send);
        EXPECT_NE(log.since().find("the saved state on track 'Remote' chose RECEIVE — Receive is hidden (#401): "
                                   "restored as SEND, this track IS recorded"),
                  std::string::npos);
    }
    {
        ravelto::processor::RaveltoProcessor p;
        // Naming the track before the restore puts the instance on the master bus. The role is
        // reset just the same, but the message that the track is recorded as SEND must not appear
        // there.
        p.updateTrackProperties(named("Master"));
        LogWatch log;
        restore(p, encoded(receive));
        const auto s = decoded(p);
        EXPECT_EQ(s.roleUser, 0);
        EXPECT_EQ(s.roleSource, 0);
        EXPECT_EQ(log.since().find("chose RECEIVE"), std::string::npos);
        EXPECT_NE(log.since().find("kept the host's track name 'Master' (the saved 'Remote' is not this track's)"),
                  std::string::npos);
    }
}

TEST(ProcessorState, SessionChosenByTheUserComesBackAsAutomaticSend) {
    ravelto::processor::RaveltoProcessor p;
    ravelto::state::SavedState session;
    // roleUser 2 is Session. When the user chose it, the role returns to automatic Send and the
    // master record flag is dropped with it.
    session.roleUser = 2;
    session.roleSource = 1;
    session.masterRecord = true;
    restore(p, encoded(session));
    const auto s = decoded(p);
    EXPECT_EQ(s.roleUser, 0);
    EXPECT_EQ(s.roleSource, 0);
    EXPECT_FALSE(s.masterRecord);
}

TEST(ProcessorState, ALiveInstanceKeepsItsRole) {
    ravelto::processor::RaveltoProcessor p;
    // The first restore settles the role, even though it carries only default values. From then on
    // the instance counts as live, and later restores may not change its role.
    restore(p, encoded({}));  // automatic send, master record off: now live
    {
        LogWatch log;
        restore(p, encoded({}));  // the same role: nothing to say
        EXPECT_EQ(log.since().find("ROLE["), std::string::npos);
    }
    // Differs from the live state only in the master record flag, which shows that the flag is
    // part of the protected role.
    ravelto::state::SavedState masterOn;
    masterOn.masterRecord = true;
    LogWatch log;
    restore(p, encoded(masterOn));
    EXPECT_FALSE(decoded(p).masterRecord);
    // The line names both the role that was kept and the one that was ignored. The host never
    // named this track, and the log calls it 'Track 1'.
    EXPECT_NE(log.since().find("]: state loaded into a LIVE instance on track 'Track 1' — kept Auto (Send) (master "
                               "record off), ignored the loaded Auto (Send) (master record on): a restore never "
                               "flips a live role"),
              std::string::npos);
}

// Claiming a saved slot moves the shared counter past it. With a base of 5, the restored instance
// holds 8, the next claim gets 9, and the copy, whose saved 8 is taken, gets 10. All three
// processors live until the end of the test, so no slot is freed in between.
TEST(ProcessorState, ASavedSlotIsClaimedAndLaterSlotsFollowIt) {
    auto& global = ravelto::registry::instanceRegistry();
    const int base = global.nextReceiveSlot.load();
    ravelto::processor::RaveltoProcessor restored;
    ravelto::state::SavedState slot;
    slot.receiveSlot = base + 3;
    restore(restored, encoded(slot));
    EXPECT_EQ(restored.instance().getReceiveSlot(), base + 3);

    ravelto::processor::RaveltoProcessor other;  // leaves the master bus: takes the next slot
    other.updateTrackProperties(named("Master"));
    other.updateTrackProperties(named("Keys"));
    EXPECT_EQ(other.instance().getReceiveSlot(), base + 4);

    ravelto::processor::RaveltoProcessor copy;  // the same saved slot, already held: a fresh one
    restore(copy, encoded(slot));
    EXPECT_EQ(copy.instance().getReceiveSlot(), base + 5);
}

// A name from the host wins over the saved one whichever comes first. The saved name is used only
// while the host has given none, and a later name from the host replaces it.
TEST(ProcessorState, TrackNameRuleBothWays) {
    ravelto::state::SavedState bass;
    bass.trackName = "Bass";
    {
        ravelto::processor::RaveltoProcessor p;
        p.updateTrackProperties(named("Drums"));
        LogWatch log;
        restore(p, encoded(bass));
        EXPECT_EQ(p.instance().getTrackName(), "Drums");
        // The log has to tell that the saved name was set aside, and name both tracks.
        EXPECT_NE(log.since().find("STATE-RESTORE["), std::string::npos);
        EXPECT_NE(log.since().find("kept the host's track name 'Drums' (the saved 'Bass' is not this track's)"),
                  std::string::npos);
    }
    {
        ravelto::processor::RaveltoProcessor p;
        restore(p, encoded(bass));
        EXPECT_EQ(p.instance().getTrackName(), "Bass");
        p.updateTrackProperties(named("Drums"));
        EXPECT_EQ(p.instance().getTrackName(), "Drums");
    }
}

// Both fields are cut on restore: of 100 characters the first 64 remain, and the next save writes
// the shortened text.
TEST(ProcessorState, LongNamesAreCutToSixtyFourCharacters) {
    ravelto::processor::RaveltoProcessor p;
    ravelto::state::SavedState longNames;
    longNames.stemName = std::string(100, 's');
    longNames.subscribedSourceUid = std::string(100, 'u');
    restore(p, encoded(longNames));
    const auto s = decoded(p);
    EXPECT_EQ(s.stemName, std::string(64, 's'));
    EXPECT_EQ(s.subscribedSourceUid, std::string(64, 'u'));
}

Bytes readFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing file gives an empty vector, which the caller's check for emptiness turns into a
    // failure.
    Bytes bytes(ec ? 0 : std::size_t(size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

TEST(ProcessorState, FixturesFromEarlierBuildsRestore) {
    for (const auto& fixture : ravelto::state::stateFixtures()) {
        // Adds the fixture's file name to every failure inside the loop, since all fixtures share
        // the same checks.
        SCOPED_TRACE(fixture.file);
        const Bytes bytes = readFile(std::filesystem::path(RAVELTO_STATE_FIXTURE_DIR) / fixture.file);
        ASSERT_FALSE(bytes.empty());
        ravelto::processor::RaveltoProcessor p;
        restore(p, bytes);
        const auto s = decoded(p);
        const auto& want = fixture.state;
        EXPECT_EQ(s.trackName, want.trackName);
        EXPECT_EQ(s.instanceUid, want.instanceUid);
        EXPECT_EQ(s.stemName, want.stemName);
        EXPECT_EQ(s.subscribedSourceUid, want.subscribedSourceUid);
        EXPECT_EQ(s.serverHost, want.serverHost);
        EXPECT_EQ(s.serverPort, want.serverPort);
        EXPECT_EQ(s.monitorLevel, want.monitorLevel);
        // Only whether a slot is held is compared, not its number: the saved slot may already be
        // taken in this process, and then a fresh one is given.
        EXPECT_EQ(s.receiveSlot >= 1, want.receiveSlot >= 1);
        // A Receive or Session chosen by the user (roleSource 1) is expected back as 0 and 0. The
        // same roles with another source are expected unchanged.
        const bool hiddenOrUserSession = want.roleSource == 1 && (want.roleUser == 1 || want.roleUser == 2);
        EXPECT_EQ(s.roleUser, hiddenOrUserSession ? 0 : want.roleUser);
        EXPECT_EQ(s.roleSource, hiddenOrUserSession ? 0 : want.roleSource);
        // Only a Session chosen by the user loses its master record flag; a chosen Receive keeps
        // the saved value although its role is reset.
        EXPECT_EQ(s.masterRecord, want.roleUser == 2 && want.roleSource == 1 ? false : want.masterRecord);
        // Session code and folder come from the registry, never from the state.
        EXPECT_NE(s.sessionFolder, "/home/player/Ravelto/sessions/K7Q2");
    }
}

TEST(ProcessorState, HostileBlobsNeverCrashNorHalfRestore) {
    ravelto::processor::RaveltoProcessor p;
    p.updateTrackProperties(named("Vox"));
    const Bytes untouched = save(p);
    // Nothing at all, a single zero byte and three stray bytes: each must leave the saved state
    // exactly as it was, not partly overwritten.
    for (const Bytes& blob : {Bytes{}, Bytes{0}, Bytes{0xff, 0xfe, 0xfd}}) {
        restore(p, blob);
        EXPECT_EQ(save(p), untouched);
    }
    p.setStateInformation(nullptr, 0);
    p.setStateInformation(nullptr, 100);
    // The pointer is good but the length is negative. Converted to an unsigned size, -5 would
    // become an enormous length, so it must be refused first.
    p.setStateInformation(untouched.data(), -5);
    EXPECT_EQ(save(p), untouched);

    ravelto::state::SavedState s;
    s.trackName = "Cut";
    s.stemName = "Cut stem";
    s.instanceUid = "0123456789abcdef0123456789abcdef";
    const Bytes whole = encoded(s);
    // Tries every possible cut, from no bytes to one short of the whole. Each cut gets a fresh
    // processor, so nothing restored from one length can hide the result of another.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        ravelto::processor::RaveltoProcessor fresh;
        const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
        restore(fresh, cut);
        const auto after = ravelto::state::decodeSavedState(save(fresh));
        ASSERT_TRUE(after.readable);
        // Whether the cut state was used or refused, the instance must hold a full 32-character
        // id.
        EXPECT_EQ(after.values.instanceUid.size(), 32u);
        // The stem name comes back whole or not at all; a fragment such as "Cut st" would mean
        // that a half-read string got through.
        EXPECT_TRUE(after.values.stemName.empty() || after.values.stemName == "Cut stem");
    }

    // Wrong types and a huge string.
    ravelto::state::Tree tree{"RaveltoState",
                              {{"trackName", ravelto::state::TreeValue::ofString(std::string(1 << 20, 'x'))},
                               {"roleUser", ravelto::state::TreeValue::ofString("1")},
                               {"roleSource", ravelto::state::TreeValue::ofDouble(1.0)},
                               {"serverPort", ravelto::state::TreeValue::ofString("nonsense")},
                               {"stemName", ravelto::state::TreeValue::ofInt(42)}}};
    ravelto::processor::RaveltoProcessor typed;
    LogWatch log;
    restore(typed, ravelto::state::writeTree(tree));
    const auto after = decoded(typed);
    // The integer 42 is converted to its text and not dropped.
    EXPECT_EQ(after.stemName, "42");
    // "nonsense" converts to 0, which is not a port, so the default 9876 stays.
    EXPECT_EQ(after.serverPort, 9876);
    // The string "1" and the double 1.0 both convert to 1, so together they mean a Receive chosen
    // by the user.
    EXPECT_EQ(after.roleUser, 0);  // Receive comes back as Send
    // The saved name has 1,048,576 characters, and at most 1024 bytes of it may remain.
    EXPECT_LE(after.trackName.size(), 1024u);
    // A converted type and a rejected value are logged as different messages, so both are looked
    // for.
    EXPECT_NE(log.since().find("'roleUser' is string, converted"), std::string::npos);
    EXPECT_NE(log.since().find("'serverPort' 0 is not a port"), std::string::npos);
}

}  // namespace
