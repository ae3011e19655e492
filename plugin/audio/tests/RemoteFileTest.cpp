// Announced files are found in the session's "remote" folder and nowhere
// else, whatever name the companion's frame carries; nothing but a regular
// file is taken, and the file is opened once, by name in that folder,
// without following a link; a late file is polled for.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/AnnouncementPoll.h"
#include "audio/RemoteFileName.h"
#include "bridge/BridgeLog.h"

namespace {

namespace fs = std::filesystem;
using State = ravelto::audio::RemoteFileLookup::State;

std::vector<std::string> gLines;
void captureLine(const char* line) { gLines.emplace_back(line); }

// A session folder with its "remote" sub-folder, a secret beside it, and a
// file inside.
struct Session {
    Session() {
        folder = fs::temp_directory_path() / ("rv-remote-" + std::to_string(::getpid()));
        fs::create_directories(folder / "remote");
        std::ofstream(folder / "secret.wav") << "outside";
        std::ofstream(folder / "remote" / "take.wav") << "inside";
        fs::create_symlink(folder / "secret.wav", folder / "remote" / "link-out.wav");
        fs::create_symlink(folder / "remote" / "take.wav", folder / "remote" / "link-in.wav");
        fs::create_symlink("/etc", folder / "remote" / "etc");
        fs::create_directories(folder / "remote" / "sub.wav");
    }
    ~Session() { fs::remove_all(folder); }
    fs::path folder;
};

TEST(RemoteFile, HostileNamesNeverLeaveTheRemoteFolder) {
    Session s;
    struct Case {
        std::string name;
        State state;
    };
    const Case cases[] = {
        {"take.wav", State::Found},
        {"link-in.wav", State::Refused},  // a link is refused wherever it leads
        {"../x.wav", State::Refused},
        {"../secret.wav", State::Refused},
        {"/etc/passwd", State::Refused},
        {"etc/passwd", State::Refused},
        {"link-out.wav", State::Refused},                                 // a symbolic link out of the folder
        {std::string("take.wav\0../../secret.wav", 25), State::Refused},  // a NUL inside
        {"..", State::Refused},
        {".", State::Refused},
        {"", State::Refused},
        {"..\\secret.wav", State::Refused},
        {"sub.wav", State::Missing},  // a directory is not a file
        {"later.wav", State::Missing},
        {"pipe.wav", State::Refused},  // a FIFO: never opened, so never waited on
    };
    ASSERT_EQ(::mkfifo((s.folder / "remote" / "pipe.wav").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lookup = ravelto::audio::findRemoteFile(s.folder.string(), c.name);
        EXPECT_EQ(lookup.state, c.state);
        if (c.state == State::Found) {
            EXPECT_EQ(fs::path(lookup.path).parent_path(), s.folder / "remote");
        }
        if (c.state == State::Refused) {
            EXPECT_NE(lookup.refusal, nullptr);
        }
    }
}

TEST(RemoteFile, AFileAppearingTenSecondsLateIsFoundOnTheNextLook) {
    Session s;
    auto previous = ravelto::bridge::setBridgeLogSink(captureLine);
    gLines.clear();
    ravelto::audio::AnnouncementPoll poll(s.folder.string(), "late.wav", 96000);
    using Outcome = ravelto::audio::AnnouncementPoll::Outcome;
    // Looks every 500 ms: 10 s are 20 looks that find nothing.
    for (int look = 0; look < 20; ++look)
        ASSERT_EQ(poll.tick(), Outcome::Waiting);
    std::ofstream(s.folder / "remote" / "late.wav") << "arrived";
    ASSERT_EQ(poll.tick(), Outcome::Found);
    EXPECT_EQ(poll.foundPath(), (s.folder / "remote" / "late.wav").string());
    EXPECT_EQ(poll.startSamples(), 96000);
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0], "RCV poll: found 'late.wav' after 20 attempts");
    ravelto::bridge::setBridgeLogSink(previous);
}

TEST(RemoteFile, PollingGivesUpAfterThirtySecondsOrAtARefusal) {
    Session s;
    auto previous = ravelto::bridge::setBridgeLogSink(captureLine);
    gLines.clear();
    using Outcome = ravelto::audio::AnnouncementPoll::Outcome;
    ravelto::audio::AnnouncementPoll never(s.folder.string(), "never.wav", 0);
    for (int look = 0; look < 59; ++look)
        ASSERT_EQ(never.tick(), Outcome::Waiting);
    EXPECT_EQ(never.tick(), Outcome::GaveUp);  // the 60th look
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0], "RCV poll: gave up on 'never.wav' after 30s");

    // A link out of the folder that appears while polling is refused, not loaded.
    ravelto::audio::AnnouncementPoll sneaky(s.folder.string(), "sneaky.wav", 0);
    ASSERT_EQ(sneaky.tick(), Outcome::Waiting);
    fs::create_symlink(s.folder / "secret.wav", s.folder / "remote" / "sneaky.wav");
    EXPECT_EQ(sneaky.tick(), Outcome::Refused);

    // Without a session folder nothing is looked for (never a relative path).
    ravelto::audio::AnnouncementPoll nowhere("", "take.wav", 0);
    EXPECT_EQ(nowhere.tick(), Outcome::Waiting);
    ravelto::bridge::setBridgeLogSink(previous);
}

// An instance's announcements wait together, in the order they came, and
// only so many at once: the rest are refused, the first of a run by name and
// the others in one line at the next look.
TEST(RemoteFile, AnnouncementsWaitTogetherUpToTheCap) {
    Session s;
    auto previous = ravelto::bridge::setBridgeLogSink(captureLine);
    gLines.clear();
    using ravelto::audio::AnnouncementPoll;
    using ravelto::audio::AnnouncementPolls;
    AnnouncementPolls polls;
    const auto announce = [&](const std::string& name, std::int64_t start) {
        return polls.add(AnnouncementPoll(s.folder.string(), name, start));
    };
    for (std::size_t k = 0; k < AnnouncementPolls::kMaxWaiting; ++k)
        ASSERT_TRUE(announce("w-" + std::to_string(k) + ".wav", std::int64_t(k)));
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(announce("over-" + std::to_string(k) + ".wav", 0));
    EXPECT_EQ(polls.refused(), 3u);
    EXPECT_EQ(gLines, std::vector<std::string>{
                          "RCV: refused file 'over-0.wav' (256 announced files already waiting, the most that may)"});

    gLines.clear();
    std::ofstream(s.folder / "remote" / "w-10.wav") << "arrived";
    std::ofstream(s.folder / "remote" / "w-3.wav") << "arrived";
    const auto found = polls.tick();
    ASSERT_EQ(found.size(), 2u);  // in announcement order, with their own starts
    EXPECT_EQ(found[0].path, fs::canonical(s.folder / "remote" / "w-3.wav").string());
    EXPECT_EQ(found[0].startSamples, 3);
    EXPECT_EQ(found[1].startSamples, 10);
    EXPECT_EQ(polls.waiting(), AnnouncementPolls::kMaxWaiting - 2);
    EXPECT_EQ(gLines, (std::vector<std::string>{"RCV: 2 more announced files refused since (256 waiting)",
                                                "RCV poll: found 'w-3.wav' after 0 attempts",
                                                "RCV poll: found 'w-10.wav' after 0 attempts"}));

    // Room again for two; the next refusal is named again.
    gLines.clear();
    EXPECT_TRUE(announce("late-1.wav", 0));
    EXPECT_TRUE(announce("late-2.wav", 0));
    EXPECT_FALSE(announce("late-3.wav", 0));
    EXPECT_EQ(gLines, std::vector<std::string>{
                          "RCV: refused file 'late-3.wav' (256 announced files already waiting, the most that may)"});

    // 30 s of looks later every one has given up.
    for (int look = 0; look < AnnouncementPoll::kLastAttempt + 1 && !polls.empty(); ++look)
        EXPECT_TRUE(polls.tick().empty());
    EXPECT_TRUE(polls.empty());
    ravelto::bridge::setBridgeLogSink(previous);
}

}  // namespace
