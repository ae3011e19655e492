#pragma once
// pointer-drag: one synthetic left-button drag from one point to another,
// with a human-like press, an eased path and a settle before the release.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daw/ToolRun.h"
#include "platform/pointer-events/PointerEvents.h"

namespace ravelto::daw {

struct DragRequest {
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    std::int64_t steps = 40;
    std::int64_t holdMs = 250;
    std::int64_t stepMs = 15;
};

inline constexpr std::int64_t kMaxWaitMs = 4294967;

// nullopt for a usage error: fewer than four arguments, a coordinate that is
// not a finite number in the integer range, steps below 1 or a wait outside
// 0 to kMaxWaitMs. An optional argument that is not an integer keeps its
// default.
std::optional<DragRequest> parseDragArgs(const std::vector<std::string>& args);

struct PlannedEvent {
    platform::PointerEventKind kind;
    double x;
    double y;
    std::int64_t waitMs;  // pause after posting it
};

// Every event of the drag in order with the pause after each.
void forEachDragEvent(const DragRequest& drag, const std::function<void(const PlannedEvent&)>& visit);
std::vector<PlannedEvent> planDrag(const DragRequest& drag);

// Smoothstep easing of the fraction t of the way (0 to 1).
double easeInOut(double t);

using SleepMs = std::function<void(std::int64_t)>;

// Parses, posts the planned events and reports. `events` is null when the
// pointer service is unavailable; `problem` then says why.
ToolRun runPointerDrag(const std::vector<std::string>& args, platform::PointerEvents* events,
                       const std::string& problem, const SleepMs& sleep);

}  // namespace ravelto::daw
