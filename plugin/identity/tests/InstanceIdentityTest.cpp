// An instance's identity on its own: names, the stem id minted once, the
// session it belongs to.

#include <gtest/gtest.h>

#include <thread>

#include "identity/InstanceIdentity.h"

namespace {

using ravelto::identity::InstanceIdentity;
using Origin = ravelto::identity::InstanceIdentity::StemIdOrigin;

// The id is built from the track name, a '#' and the first four characters of the suffix passed
// in. Minting therefore freezes the name of that moment, while the track name itself stays free to
// change.
TEST(InstanceIdentity, TheStemIdIsMintedOnceFromTheNameAtThatMoment) {
    ravelto::identity::InstanceIdentity id(std::string(32, 'f'));
    EXPECT_EQ(id.trackName(), "Track 1");
    EXPECT_TRUE(id.stemId().empty());
    EXPECT_FALSE(id.hostNamedTrack(""));  // no name is no name
    EXPECT_FALSE(id.hostHasNamedTrack());
    EXPECT_TRUE(id.hostNamedTrack("Bass"));
    EXPECT_FALSE(id.hostNamedTrack("Bass"));  // unchanged
    EXPECT_TRUE(id.mintStemId(false, "a1b2c3", Origin::HostName));
    EXPECT_EQ(id.stemId(), "Bass#a1b2");
    EXPECT_TRUE(id.hostNamedTrack("Bass 2"));
    // An id already exists, so this mint returns false and leaves both the id and its recorded
    // origin alone.
    EXPECT_FALSE(id.mintStemId(false, "zzzz", Origin::Fallback));
    EXPECT_EQ(id.stemId(), "Bass#a1b2");  // a rename never changes the id
    EXPECT_EQ(id.stemIdOrigin(), Origin::HostName);
    // The resolved stem name follows the current track name, unlike the id, which keeps "Bass".
    EXPECT_EQ(id.resolvedStemName(false, false), "Bass 2");

    InstanceIdentity master(std::string(32, 'e'));
    // With the master flag set the prefix is "master", whatever the track is called.
    EXPECT_TRUE(master.mintStemId(true, "9999", Origin::Fallback));
    EXPECT_EQ(master.stemId(), "master#9999");
}

TEST(InstanceIdentity, ConcurrentMintsLeaveOneId) {
    // An identity mints only once, so each round needs a fresh one to run the race again.
    for (int round = 0; round < 50; ++round) {
        ravelto::identity::InstanceIdentity id(std::string(32, 'a'));
        bool first = false, second = false;
        std::thread a([&] { first = id.mintStemId(false, "aaaa", Origin::HostName); });
        std::thread b([&] { second = id.mintStemId(false, "bbbb", Origin::Fallback); });
        a.join();
        b.join();
        // Exactly one caller may be told that it minted. That result must also agree with the
        // stored suffix, which rules out a mix of both.
        EXPECT_NE(first, second);
        EXPECT_EQ(id.stemId(), first ? "Track 1#aaaa" : "Track 1#bbbb");
    }
}

TEST(InstanceIdentity, SessionCodeAndFolderAreReplacedWhole) {
    ravelto::identity::InstanceIdentity id(std::string(32, 'c'));
    EXPECT_EQ(id.sessionCode(), "");
    id.setSessionCode("JAM-1");
    EXPECT_TRUE(id.setSessionFolder("/home/u/Ravelto/sessions/JAM-1"));
    EXPECT_EQ(id.sessionCode(), "JAM-1");
    EXPECT_EQ(id.sessionFolder(), "/home/u/Ravelto/sessions/JAM-1");
}

TEST(InstanceIdentity, ATooLongFolderIsDroppedButATooLongNameIsCut) {
    ravelto::identity::InstanceIdentity id(std::string(32, 'd'));
    ASSERT_TRUE(id.setSessionFolder("/home/u/Ravelto/sessions/JAM-1"));
    EXPECT_FALSE(id.setSessionFolder("/" + std::string(InstanceIdentity::kTextCapacity + 10, 'x')));
    EXPECT_EQ(id.sessionFolder(), "");  // never a cut path, never the old one
    const std::string longName(InstanceIdentity::kTextCapacity - 1, 'n');
    // The é takes two bytes, making the name one longer than kTextCapacity. The cut falls before
    // the whole character, never between its bytes, so kTextCapacity - 1 characters remain.
    EXPECT_TRUE(id.hostNamedTrack(longName + "\xC3\xA9"));  // the last character does not fit whole
    EXPECT_EQ(id.trackName(), longName);
}

}  // namespace
