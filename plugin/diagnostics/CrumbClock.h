#pragma once

// The two clocks the breadcrumb readers need: the steady clock the records
// are stamped with, and the wall clock their output is given in.

#include <sys/time.h>
#include <cstdint>

#include "diagnostics/Breadcrumbs.h"

namespace ravelto::diagnostics {

struct CrumbClock {
    std::int64_t steadyNs = 0;
    std::int64_t wallMs = 0;  // milliseconds since 1970

    static CrumbClock now() {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        return {crumbSteadyNowNs(), std::int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000};
    }
    // Wall time of an event stamped `atNs` on the steady clock.
    std::int64_t wallMsOf(std::int64_t atNs) const { return wallMs - (steadyNs - atNs) / 1'000'000; }
};

}  // namespace ravelto::diagnostics
