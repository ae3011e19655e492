#include "test-host/TakePlan.h"

#include <algorithm>
#include <cmath>

namespace ravelto::test_host {

namespace {

// Stretches are whole blocks, so every jump and record flip lands on a block
// start, as a DAW's transport changes between callbacks.
int blocksFor(double seconds, double rate, int block) { return std::max(1, int(std::lround(seconds * rate / block))); }

}  // namespace

int TakePlan::totalBlocks() const {
    int total = 0;
    for (const auto& s : steps)
        total += s.blocks;
    return total;
}

TakePlan makeTakePlan(const std::vector<std::string>& kinds, double rate, int block, std::string& error,
                      double settleSeconds) {
    TakePlan plan;
    error.clear();
    // Parked at 0 while the plug-ins reach the companion (the first dial
    // comes about 2 s after start; a loaded machine takes longer).
    plan.steps.push_back({blocksFor(6.0, rate, block), false, false, 0});
    const std::int64_t bar = std::int64_t(std::lround(2.0 * rate));  // 120 bpm in 4/4
    const int recordBlocks = blocksFor(2.0, rate, block);
    const int settleBlocks = blocksFor(settleSeconds, rate, block);
    const int parkBlocks = blocksFor(0.5, rate, block);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // Each pass well after the last, on a block boundary.
        const std::int64_t base = (std::int64_t(i + 1) * std::int64_t(std::lround(20.0 * rate)) / block) * block;
        const std::int64_t recorded = std::int64_t(recordBlocks) * block;
        TakePass pass;
        pass.kind = kinds[i];
        if (kinds[i] == "parked") {
            // Parked at the take's start, then rolled straight into recording.
            plan.steps.push_back({parkBlocks, false, false, base});
            plan.steps.push_back({recordBlocks, true, true, -1});
            pass.punch = pass.flagFrom = base;
            pass.flagTo = base + recorded;
        } else if (kinds[i] == "countin") {
            // Parked at the punch point, back by one bar, rolled with the
            // record flag on through the count-in; the take starts at the
            // punch point.
            const int countInBlocks = int((bar + block - 1) / block);
            const std::int64_t countIn = std::int64_t(countInBlocks) * block;
            const std::int64_t punchPoint = base + countIn;
            plan.steps.push_back({parkBlocks, false, false, punchPoint});
            plan.steps.push_back({3, false, false, base});
            plan.steps.push_back({countInBlocks + recordBlocks, true, true, -1});
            pass.punch = punchPoint;
            pass.flagFrom = base;
            pass.flagTo = punchPoint + recorded;
        } else if (kinds[i] == "punch") {
            // Rolling, then recording switched on and off mid-roll.
            const int before = blocksFor(1.5, rate, block);
            plan.steps.push_back({parkBlocks, false, false, base});
            plan.steps.push_back({before, true, false, -1});
            plan.steps.push_back({recordBlocks, true, true, -1});
            plan.steps.push_back({blocksFor(0.5, rate, block), true, false, -1});
            pass.punch = pass.flagFrom = base + std::int64_t(before) * block;
            pass.flagTo = pass.flagFrom + recorded;
        } else {
            error = "unknown take kind " + kinds[i] + " (parked, countin, punch)";
            return plan;
        }
        plan.steps.push_back({settleBlocks, false, false, -1});
        plan.passes.push_back(pass);
    }
    return plan;
}

}  // namespace ravelto::test_host
