#pragma once

// Writing breadcrumbs to the debug log: at most `maxLines` CRUMB lines per
// flush, then one summary line when anything was lost, skipped, held or not
// printed ("flood": read but never printed).

#include <cstdint>
#include <string_view>

#include "diagnostics/Breadcrumbs.h"
#include "diagnostics/CrumbClock.h"

namespace ravelto::diagnostics {

using CrumbLineSink = void (*)(const char* line);

struct CrumbFlushResult {
    std::size_t printed = 0;
    std::uint64_t lost = 0;
    std::uint64_t skipped = 0;
    std::uint64_t flood = 0;
    bool held = false;
};

// Non-final: reads from `cursor` with the cursor rule and moves it; prints
// the oldest `maxLines`. Final (teardown): reads from the cursor's position
// to the head without waiting for records in flight, leaves the cursor alone
// and prints the newest `maxLines`. `instanceUid` is cut to
// its first 8 characters; lines go to `sink` (the tagged plug-in log).
CrumbFlushResult flushCrumbsToLog(const BreadcrumbRing<512>& ring, CrumbCursor& cursor, int maxLines, bool final,
                                  std::string_view instanceUid, CrumbLineSink sink = nullptr,
                                  const CrumbClock& clock = CrumbClock::now());

}  // namespace ravelto::diagnostics
