#include "daw/PointerDrag.h"

#include <cmath>
#include <limits>

#include "daw/NumberArgs.h"

namespace ravelto::daw {
namespace {

using platform::PointerEventKind;

constexpr const char* kUsage = "usage: pointer-drag x1 y1 x2 y2 [steps] [holdMs] [stepMs]\n";
constexpr int kStartWiggles = 6;
constexpr std::int64_t kAfterMoveMs = 120;
constexpr std::int64_t kSettleMs = 400;
constexpr std::int64_t kAfterUpMs = 120;

// Finite and, truncated, an int, so the result line can print it.
std::optional<double> coordinate(const std::string& text) {
    const auto value = parseDecimal(text);
    if (!value || std::trunc(*value) < std::numeric_limits<int>::min() ||
        std::trunc(*value) > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return value;
}

// A valid integer within the limits, the default when not an integer, and
// nullopt (a usage error) when an integer is outside the limits.
std::optional<std::int64_t> optionalCount(const std::vector<std::string>& args, std::size_t index,
                                          std::int64_t fallback, std::int64_t low, std::int64_t high) {
    if (index >= args.size())
        return fallback;
    const auto value = parseInteger(args[index]);
    if (!value)
        return fallback;
    if (*value < low || *value > high)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<DragRequest> parseDragArgs(const std::vector<std::string>& args) {
    if (args.size() < 4)
        return std::nullopt;
    DragRequest drag;
    double* points[4] = {&drag.x1, &drag.y1, &drag.x2, &drag.y2};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = coordinate(args[i]);
        if (!value)
            return std::nullopt;
        *points[i] = *value;
    }
    const auto steps = optionalCount(args, 4, 40, 1, std::numeric_limits<std::int32_t>::max());
    const auto hold = optionalCount(args, 5, 250, 0, kMaxWaitMs);
    const auto step = optionalCount(args, 6, 15, 0, kMaxWaitMs);
    if (!steps || !hold || !step)
        return std::nullopt;
    drag.steps = *steps;
    drag.holdMs = *hold;
    drag.stepMs = *step;
    return drag;
}

double easeInOut(double t) { return t * t * (3.0 - 2.0 * t); }

void forEachDragEvent(const DragRequest& d, const std::function<void(const PlannedEvent&)>& visit) {
    visit({PointerEventKind::moved, d.x1, d.y1, kAfterMoveMs});
    visit({PointerEventKind::leftDown, d.x1, d.y1, d.holdMs});
    // A few small moves first, as a hand does, so that the target sees a drag
    // begin before the long travel.
    for (int w = 1; w <= kStartWiggles; ++w) {
        visit({PointerEventKind::leftDragged, d.x1 + w, d.y1 + w / 2.0, d.stepMs});
    }
    for (std::int64_t i = 1; i <= d.steps; ++i) {
        const double e = easeInOut(static_cast<double>(i) / static_cast<double>(d.steps));
        visit({PointerEventKind::leftDragged, d.x1 + (d.x2 - d.x1) * e, d.y1 + (d.y2 - d.y1) * e, d.stepMs});
    }
    visit({PointerEventKind::leftDragged, d.x2, d.y2, kSettleMs});
    visit({PointerEventKind::leftUp, d.x2, d.y2, kAfterUpMs});
}

std::vector<PlannedEvent> planDrag(const DragRequest& drag) {
    std::vector<PlannedEvent> plan;
    forEachDragEvent(drag, [&](const PlannedEvent& event) { plan.push_back(event); });
    return plan;
}

ToolRun runPointerDrag(const std::vector<std::string>& args, platform::PointerEvents* events,
                       const std::string& problem, const SleepMs& sleep) {
    const auto drag = parseDragArgs(args);
    if (!drag)
        return {2, {}, kUsage};
    // Without a way to post events nothing would happen; saying it was done
    // would mislead the caller.
    if (events == nullptr)
        return {1, {}, "pointer-drag: cannot post pointer events: " + problem + "\n"};

    // Events are posted as they are made, so a large step count needs no
    // memory in proportion.
    forEachDragEvent(*drag, [&](const PlannedEvent& event) {
        events->post(event.kind, event.x, event.y);  // an event that cannot be made is skipped
        sleep(event.waitMs);
    });

    const auto whole = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
    return {0,
            "pointer-drag: " + whole(drag->x1) + "," + whole(drag->y1) + " -> " + whole(drag->x2) + "," +
                whole(drag->y2) + " steps=" + std::to_string(drag->steps) + "\n",
            {}};
}

}  // namespace ravelto::daw
