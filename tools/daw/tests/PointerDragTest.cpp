// pointer-drag's arguments, event plan and timing against a recording pointer.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "daw/PointerDrag.h"
#include "daw/tests/DawFakes.h"

namespace ravelto::daw::testing {
namespace {

using platform::PointerEventKind;

// Checks the drag in three parts: parseDragArgs turns arguments into a request or nothing,
// easeInOut shapes the path, and runPointerDrag posts the events and waits between them. The
// fixture hands the tool a FakePointer and a callback that stores each wait, so order, positions
// and timing can be compared exactly without sleeping. A run posts a move, a press, six small
// nudges, the eased steps, one more drag at the end point and the release, with one wait for each
// event.
struct ParseCase {
    std::vector<std::string> args;
    std::optional<std::array<std::int64_t, 3>> counts;  // steps, hold, step; nullopt = usage error
};

TEST(PointerDragArgs, Table) {
    using Counts = std::array<std::int64_t, 3>;
    // Optional values that are not integers fall back to 40, 250 and 15, but integers out of
    // range, such as 0 steps or a wait of -1, are usage errors. The longest wait accepted here is
    // 4294967 ms: in microseconds that is 4294967000, which still fits in 32 unsigned bits, while
    // 4294968 ms does not.
    const ParseCase cases[] = {
        {{"1", "2", "3", "4"}, Counts{40, 250, 15}},
        {{"1", "2", "3", "4", "10", "0", "0"}, Counts{10, 0, 0}},
        {{"1", "2", "3", "4", "x", "1.5", ""}, Counts{40, 250, 15}},  // not integers: defaults
        {{"1", "2", "3", "4", "+7"}, Counts{7, 250, 15}},
        {{"1", "2", "3", "4", "1", "4294967", "4294967"}, Counts{1, 4294967, 4294967}},
        {{"1", "2", "3"}, std::nullopt},
        {{"1", "2", "3", "four"}, std::nullopt},
        {{"nan", "2", "3", "4"}, std::nullopt},
        {{"1", "inf", "3", "4"}, std::nullopt},
        {{"1", "2", "3e10", "4"}, std::nullopt},  // beyond the integer range of the result line
        {{"1", "2", "3", "4", "0"}, std::nullopt},
        {{"1", "2", "3", "4", "-3"}, std::nullopt},
        {{"1", "2", "3", "4", "5", "-1"}, std::nullopt},
        {{"1", "2", "3", "4", "5", "6", "4294968"}, std::nullopt},
    };
    for (const ParseCase& c : cases) {
        const auto drag = parseDragArgs(c.args);
        // Must be an ASSERT: once both sides agree, a parsed drag guarantees that counts holds a
        // value to dereference below.
        ASSERT_EQ(drag.has_value(), c.counts.has_value()) << ::testing::PrintToString(c.args);
        if (!drag)
            continue;
        EXPECT_EQ((std::array<std::int64_t, 3>{drag->steps, drag->holdMs, drag->stepMs}), *c.counts);
    }
}

class PointerDrag : public ::testing::Test {
protected:
    // The empty third argument is the reason text for an absent pointer service, which does not
    // arise here because a pointer is given.
    ToolRun run(const std::vector<std::string>& args) {
        return runPointerDrag(args, &pointer_, {}, [this](std::int64_t ms) { waits_.push_back(ms); });
    }
    FakePointer pointer_;
    std::vector<std::int64_t> waits_;
};

TEST_F(PointerDrag, DefaultsGiveFortyEasedStepsAndTheUsualTiming) {
    const ToolRun result = run({"100", "200", "500", "400"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "pointer-drag: 100,200 -> 500,400 steps=40\n");
    ASSERT_EQ(pointer_.posted.size(), 2u + 6u + 40u + 2u);
    // The 46 step waits belong to the 6 nudges and the 40 eased steps, so the total is 1580 ms.
    EXPECT_EQ(std::accumulate(waits_.begin(), waits_.end(), std::int64_t{0}), 120 + 250 + 46 * 15 + 400 + 120);
    EXPECT_EQ(waits_.front(), 120);
    EXPECT_EQ(waits_[1], 250);
    EXPECT_EQ(waits_[waits_.size() - 2], 400);
    EXPECT_EQ(waits_.back(), 120);

    EXPECT_EQ(pointer_.posted[0], (PostedEvent{PointerEventKind::moved, 100, 200}));
    EXPECT_EQ(pointer_.posted[1], (PostedEvent{PointerEventKind::leftDown, 100, 200}));
    // The nudges go 1 right and half a unit down each time, wherever the end point lies, and
    // finish here at 106,203.
    for (int w = 1; w <= 6; ++w) {
        EXPECT_EQ(pointer_.posted[1 + w], (PostedEvent{PointerEventKind::leftDragged, 100.0 + w, 200.0 + w / 2.0}));
    }
    // Eased: slow at both ends, half way at the middle step.
    EXPECT_DOUBLE_EQ(pointer_.posted[8].x, 100 + 400 * easeInOut(1.0 / 40));
    // Index 8 holds step 1, so index 27 holds step 20 of 40: half way, at 100 + 400 * 0.5 and 200
    // + 200 * 0.5.
    EXPECT_EQ(pointer_.posted[8 + 19], (PostedEvent{PointerEventKind::leftDragged, 300, 300}));
    EXPECT_EQ(pointer_.posted[8 + 39], (PostedEvent{PointerEventKind::leftDragged, 500, 400}));
    // Starts at 9 because the first eased step, at about x 100.74, lies behind the last nudge at
    // 106.
    for (std::size_t i = 9; i < 48; ++i)
        EXPECT_GE(pointer_.posted[i].x, pointer_.posted[i - 1].x);
    // The end point is posted a second time before the release, and the 400 ms wait goes with it.
    EXPECT_EQ(pointer_.posted[48], (PostedEvent{PointerEventKind::leftDragged, 500, 400}));
    EXPECT_EQ(pointer_.posted[49], (PostedEvent{PointerEventKind::leftUp, 500, 400}));
}

TEST(Ease, Smoothstep) {
    // The values follow t * t * (3 - 2 * t): for 0.25 that is 0.0625 * 2.5 = 0.15625.
    const std::pair<double, double> cases[] = {{0.0, 0.0}, {0.25, 0.15625}, {0.5, 0.5}, {0.75, 0.84375}, {1.0, 1.0}};
    for (const auto& [t, e] : cases)
        EXPECT_DOUBLE_EQ(easeInOut(t), e);
}

TEST_F(PointerDrag, OneStepJumpsToTheEnd) {
    EXPECT_EQ(run({"0", "0", "50", "60", "1", "5", "2"}).status, 0);
    ASSERT_EQ(pointer_.posted.size(), 2u + 6u + 1u + 2u);
    EXPECT_EQ(pointer_.posted[7], (PostedEvent{PointerEventKind::leftDragged, 6, 3}));
    EXPECT_EQ(pointer_.posted[8], (PostedEvent{PointerEventKind::leftDragged, 50, 60}));
    // The hold of 5 follows the press wait; the seven waits of 2 are six nudges and the single
    // step.
    EXPECT_EQ(waits_, (std::vector<std::int64_t>{120, 5, 2, 2, 2, 2, 2, 2, 2, 400, 120}));
}

TEST_F(PointerDrag, FractionalCoordinatesAreKeptAndTruncatedOnlyInTheLine) {
    const ToolRun result = run({"10.75", "-0.5", "-20.9", "30.2", "2"});
    // Truncation is toward zero, so -0.5 prints as 0 and -20.9 as -20, where rounding down would
    // give -1 and -21.
    EXPECT_EQ(result.out, "pointer-drag: 10,0 -> -20,30 steps=2\n");
    EXPECT_EQ(pointer_.posted[0], (PostedEvent{PointerEventKind::moved, 10.75, -0.5}));
    EXPECT_EQ(pointer_.posted[2], (PostedEvent{PointerEventKind::leftDragged, 11.75, 0.0}));
    EXPECT_EQ(pointer_.posted.back(), (PostedEvent{PointerEventKind::leftUp, -20.9, 30.2}));
}

TEST_F(PointerDrag, EventsThatCannotBeMadeAreSkipped) {
    pointer_.refuse = true;
    EXPECT_EQ(run({"1", "1", "2", "2", "3", "0", "0"}).status, 0);
    // A refused event still takes its wait, and waits of zero are recorded too, so 3 steps give 13
    // entries.
    EXPECT_EQ(waits_.size(), 2u + 6u + 3u + 2u);
}

TEST(PointerDragService, UsageBeforeServiceAndNoServiceIsAFailure) {
    // Both faults are present here, too few arguments and no pointer, and the usage error with
    // status 2 must win.
    ToolRun result = runPointerDrag({"1", "2"}, nullptr, "no display", [](std::int64_t) {});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "usage: pointer-drag x1 y1 x2 y2 [steps] [holdMs] [stepMs]\n");
    result = runPointerDrag({"1", "2", "3", "4"}, nullptr, "no display", [](std::int64_t) {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pointer-drag: cannot post pointer events: no display\n");
}

}  // namespace
}  // namespace ravelto::daw::testing
