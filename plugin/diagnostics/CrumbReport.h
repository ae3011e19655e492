#pragma once

// "crumbs" reports to the companion: the JSON text built by hand (keys in a
// fixed order, no blanks) and sent as one AUC frame on the control lane.

#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/Breadcrumbs.h"
#include "diagnostics/CrumbClock.h"

namespace ravelto::diagnostics {

// Reads the ring for a report and writes its JSON text. Mode "full" reads
// the whole window (and moves the cursor past what it carried); any other
// mode reads from `reportCursor` with the cursor rule. `id` < 0 is null.
std::string buildCrumbsReport(const BreadcrumbRing<512>& ring, CrumbCursor& reportCursor, std::string_view mode,
                              std::int64_t id, const CrumbClock& clock = CrumbClock::now());

// "AUC", version 1, 32-bit little-endian length, then the text.
std::string crumbsReportFrame(std::string_view json);

// Sends a report over `link`, anything with isConnected() and
// sendControl(data, length) (the socket client). Nothing is built while the
// bridge is down; a report built while it dropped is discarded. True when
// the frame was queued.
template <class Link>
bool sendCrumbs(const BreadcrumbRing<512>& ring, CrumbCursor& reportCursor, std::string_view mode, std::int64_t id,
                Link& link) {
    if (!link.isConnected())
        return false;
    const std::string text = buildCrumbsReport(ring, reportCursor, mode, id);
    if (!link.isConnected())
        return false;
    const std::string frame = crumbsReportFrame(text);
    return link.sendControl(frame.data(), frame.size());
}

// How report strings are escaped: a backslash before '"' and '\', bytes
// below 0x20 as \u00XX, everything else unchanged.
void appendCrumbString(std::string& out, std::string_view text);

}  // namespace ravelto::diagnostics
