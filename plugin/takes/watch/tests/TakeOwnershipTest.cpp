// Who speaks for the take, on its own: a stop hands the take to an
// instance that records on or ends it, a take handed to an instance that
// goes away before collecting it is ended by that instance, and a teardown
// racing a start edge never leaves an owner without the recording flag.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "takes/watch/TakeOwnership.h"

namespace ravelto::takes {
namespace {

struct FakeParticipant final : TakeOwnership::Participant {
    bool recordsNow(std::int64_t) const override { return recording.load(); }
    std::atomic<bool> recording{false};
};

// An owner's side that holds one take id.
struct FakeSide final : TakeOwnership::OwnerSide {
    void endTake() override {
        ++stopsSent;
        take.clear();
    }
    TakeBaton handOff() override {
        TakeBaton baton;
        baton.takeId = take;
        baton.anchorPending = true;
        take.clear();
        return baton;
    }
    void adopt(const TakeBaton& baton) override { take = baton.takeId; }
    std::string take;
    int stopsSent = 0;
};

struct Instance {
    Instance(TakeOwnership& o, ravelto::takes::SharedTakeState& s) : registration(o, s, this, participant) {}
    FakeParticipant participant;
    FakeSide side;
    TakeOwnership::Registration registration;
};

struct World {
    std::unique_ptr<ravelto::takes::SharedTakeState> state = std::make_unique<ravelto::takes::SharedTakeState>();
    TakeOwnership ownership;
    const void* owner() const { return state->recordingOwner.load(); }
};

TEST(TakeOwnership, TheOwnersStopHandsTheTakeToAnInstanceThatRecordsOnElseEndsIt) {
    World w;
    Instance a(w.ownership, *w.state), b(w.ownership, *w.state), c(w.ownership, *w.state);
    ASSERT_TRUE(w.ownership.start(*w.state, &a, true).owner);
    a.side.take = "take-1";
    EXPECT_FALSE(w.ownership.start(*w.state, &b, true).owner);  // already owned
    EXPECT_TRUE(w.state->recording.load());

    // a's host stopped calling it; b records on, c does not.
    b.participant.recording = true;
    const auto handed = w.ownership.stop(*w.state, &a, a.side, 0);
    EXPECT_EQ(handed.outcome, TakeOwnership::Outcome::HandedOver);
    EXPECT_EQ(handed.heir, &b);
    EXPECT_EQ(w.owner(), &b);
    EXPECT_TRUE(w.state->recording.load());
    EXPECT_EQ(a.side.stopsSent, 0);
    EXPECT_TRUE(a.side.take.empty());

    // Only the heir collects the take, and only once.
    EXPECT_FALSE(w.ownership.collect(*w.state, &c).has_value());
    const auto baton = w.ownership.collect(*w.state, &b);
    ASSERT_TRUE(baton.has_value());
    EXPECT_EQ(baton->takeId, "take-1");
    EXPECT_TRUE(baton->anchorPending);
    EXPECT_FALSE(w.ownership.collect(*w.state, &b).has_value());
    b.side.adopt(*baton);

    // a's late stop changes nothing now; b's stop, with nobody recording, ends it.
    EXPECT_EQ(w.ownership.stop(*w.state, &a, a.side, 0).outcome, TakeOwnership::Outcome::NotOwner);
    EXPECT_TRUE(w.state->recording.load());
    b.participant.recording = false;
    w.state->transportCaptured = true;
    EXPECT_EQ(w.ownership.stop(*w.state, &b, b.side, 0).outcome, TakeOwnership::Outcome::Ended);
    EXPECT_EQ(b.side.stopsSent, 1);
    EXPECT_FALSE(w.state->recording.load());
    EXPECT_FALSE(w.state->transportCaptured.load());
    EXPECT_EQ(w.owner(), nullptr);

    // The next pass is a new take with its own owner.
    const auto next = w.ownership.start(*w.state, &c, true);
    EXPECT_TRUE(next.rose);
    EXPECT_TRUE(next.owner);
}

TEST(TakeOwnership, APureReceiverNeverOwnsAndItsStopLowersAFlagNobodyOwns) {
    World w;
    Instance receiver(w.ownership, *w.state);
    EXPECT_FALSE(w.ownership.start(*w.state, &receiver, false).owner);
    EXPECT_TRUE(w.state->recording.load());
    EXPECT_EQ(w.ownership.stop(*w.state, &receiver, receiver.side, 0).outcome, TakeOwnership::Outcome::NotOwner);
    EXPECT_FALSE(w.state->recording.load());
}

// The heir is destroyed before its tick collected the take: its teardown
// takes the take over and, with nobody else recording, sends its stop.
TEST(TakeOwnership, AnHeirTornDownBeforeCollectingTheTakeEndsIt) {
    World w;
    Instance a(w.ownership, *w.state);
    auto b = std::make_unique<Instance>(w.ownership, *w.state);
    w.ownership.start(*w.state, &a, true);
    a.side.take = "take-1";
    b->participant.recording = true;
    ASSERT_EQ(w.ownership.stop(*w.state, &a, a.side, 0).heir, b.get());

    b->participant.recording = false;
    EXPECT_EQ(w.ownership.teardown(*w.state, b.get(), b->side, 0).outcome, TakeOwnership::Outcome::Ended);
    EXPECT_EQ(b->side.stopsSent, 1);
    EXPECT_FALSE(w.state->recording.load());
    EXPECT_EQ(w.owner(), nullptr);
    b.reset();
    EXPECT_FALSE(w.ownership.collect(*w.state, &a).has_value());
}

// A start edge on the message thread while another instance's teardown (on
// a host thread) is between lowering the flag and clearing the owner: the
// start must end up owning a take whose flag is up. Were the two not
// ordered, the start would win an owner that teardown then leaves without
// the flag: no heartbeats, no capture, its anchor pending for ever.
TEST(TakeOwnership, ATeardownRacingAStartNeverLeavesAnOwnerWithoutTheFlag) {
    World w;
    Instance dying(w.ownership, *w.state), starting(w.ownership, *w.state);
    w.ownership.start(*w.state, &dying, true);
    dying.side.take = "take-1";

    std::atomic<bool> startLaunched{false};
    std::thread starter;
    w.ownership.setPauseForTests([&] {
        // Between the two stores: let the other instance's start edge run
        // now and give it time to get as far as it can.
        starter = std::thread([&] {
            startLaunched = true;
            w.ownership.start(*w.state, &starting, true);
        });
        while (!startLaunched.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::thread teardown([&] { w.ownership.teardown(*w.state, &dying, dying.side, 0); });
    teardown.join();
    starter.join();

    EXPECT_EQ(dying.side.stopsSent, 1);
    EXPECT_EQ(w.owner(), &starting);
    EXPECT_TRUE(w.state->recording.load()) << "an owner without the recording flag";
}

}  // namespace
}  // namespace ravelto::takes
