#pragma once

// The breadcrumb part of the processor tick, kept apart from the processor:
// the tick hands in what the episodes watch and the bridge link, and this
// runs the trackers, flushes new breadcrumbs to the log and sends reports.

#include <array>
#include <cstdint>
#include <string_view>

#include "diagnostics/Breadcrumbs.h"
#include "diagnostics/CrumbEpisodes.h"
#include "diagnostics/CrumbLog.h"
#include "diagnostics/CrumbReport.h"

namespace ravelto::diagnostics {

struct CrumbsPassInputs {
    bool connected = false;   // the socket client's connected flag, read once
    bool helloDirty = false;  // a bridge hello is still pending
    std::uint64_t dropStem = 0;
    std::uint64_t dropSend = 0;
    std::uint64_t receiveMixSkipped = 0;
    std::uint64_t bridgeResyncCount = 0;
    std::uint64_t monitorOverflowCount = 0;
    std::uint64_t badFrameCount = 0;
    std::int64_t nowNs = 0;  // steady clock
    std::string_view instanceUid;
};

// The processor's breadcrumb reader state.
struct CrumbsPass {
    CrumbCursor logCursor;       // `crumbLogCursor`
    CrumbCursor reportCursor;    // `crumbReportCursor`
    bool fullPending = false;    // `crumbsFullPending`: set on every successful dial
    bool capable = false;        // `crumbsCapable`: the companion asked for reports
    std::int32_t passTicks = 0;  // `crumbPassTicks`
    std::array<EpisodeTracker, kEpisodeCount> episodes = makeEpisodeTrackers();

    static constexpr int kLogLinesPerPass = 32;

    // Called every tick; acts every 30th (about once a second). Returns
    // whether it acted. `link` is the socket client (isConnected, sendControl).
    template <class Link>
    bool tick(BreadcrumbRing<512>& ring, const CrumbsPassInputs& in, Link& link, CrumbLineSink sink = nullptr) {
        if (passTicks++ < 29)
            return false;
        passTicks = 0;
        runEpisodes(ring, in);
        flushCrumbsToLog(ring, logCursor, kLogLinesPerPass, false, in.instanceUid, sink);
        if (in.connected && capable && !in.helloDirty) {
            if (fullPending) {
                fullPending = false;
                sendCrumbs(ring, reportCursor, "full", -1, link);
            } else if (ring.head() > reportCursor.next) {
                sendCrumbs(ring, reportCursor, "delta", -1, link);
            }
        }
        return true;
    }

    void runEpisodes(BreadcrumbRing<512>& ring, const CrumbsPassInputs& in);
};

}  // namespace ravelto::diagnostics
