/*
 * Formats breadcrumbs as CRUMB text lines and hands them to a sink function. A flush copies
 * records from the ring into a scratch array, works out how many may be printed, prints that range
 * and adds a summary line when the log is incomplete. The returned counts are the same ones the
 * summary shows.
 */
#include "diagnostics/CrumbLog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "diagnostics/DebugLog.h"

namespace ravelto::diagnostics {
namespace {

// Writes "-" for kCrumbNone. The longest 64-bit value takes 20 characters with its sign, so 24
// bytes hold it and the terminator.
void valueText(std::int64_t v, char (&out)[24]) {
    if (v == kCrumbNone)
        std::snprintf(out, sizeof out, "-");
    else
        std::snprintf(out, sizeof out, "%" PRId64, v);
}

}  // namespace

CrumbFlushResult flushCrumbsToLog(const BreadcrumbRing<512>& ring, CrumbCursor& cursor, int maxLines, bool final,
                                  std::string_view instanceUid, CrumbLineSink sink, const CrumbClock& clock) {
    if (sink == nullptr)
        sink = raveltoLog;
    // A scratch array per read keeps the ring itself free of reader state.
    const auto events = std::make_unique<CrumbEvent[]>(BreadcrumbRing<512>::kSlots);
    CrumbReadInfo info;
    std::size_t count;
    if (final) {
        count = ring.readSince(cursor.next, events.get(), info, false);
    } else {
        count = ring.readWithCursor(cursor, events.get(), info);
    }
    // Copied into a string because %s needs a terminator, which a string_view does not promise. A
    // shorter uid is taken whole.
    const std::string uid(instanceUid.substr(0, 8));

    CrumbFlushResult result;
    // Zero or a negative maxLines prints no records, and everything read then counts as flood.
    const std::size_t limit = maxLines > 0 ? std::size_t(maxLines) : 0;
    result.printed = std::min(count, limit);
    result.lost = info.lost;
    result.skipped = info.skipped;
    result.flood = count - result.printed;
    result.held = info.held;

    // The teardown flush keeps the newest records when there are too many:
    // the last of them is "instance-destroyed", the line that matters most.
    const std::size_t first = final ? count - result.printed : 0;
    char line[200];
    // With 40 records read and a limit of 32, a final flush starts at index 8 and prints 8 to 39,
    // while a normal flush prints 0 to 31.
    for (std::size_t i = first; i < first + result.printed; ++i) {
        const CrumbEvent& e = events[i];
        char a[24], b[24];
        valueText(e.a, a);
        valueText(e.b, b);
        // Phase 0 means no phase, so the name stands alone; otherwise it reads like
        // "stem-drop/start".
        const bool phased = e.phase != 0;
        std::snprintf(line, sizeof line, "CRUMB ring=%s uid=%s #%llu at=%lld thr=%s %s%s%s a=%s b=%s", ring.id(),
                      uid.c_str(), static_cast<unsigned long long>(e.seq), static_cast<long long>(clock.wallMsOf(e.at)),
                      crumbThreadName(e.thread), crumbKindName(e.event), phased ? "/" : "",
                      phased ? crumbPhaseName(e.phase) : "", a, b);
        sink(line);
    }
    // The summary comes on top of maxLines, so a flush can write one line more than the limit.
    if (result.lost != 0 || result.skipped != 0 || result.flood != 0 || result.held) {
        std::snprintf(line, sizeof line,
                      "CRUMB ring=%s uid=%s not logged: lost=%llu (overwritten before the flush) "
                      "skipped=%llu (in flight or refused) flood=%llu held=%d (in flight: retried next flush)",
                      ring.id(), uid.c_str(), static_cast<unsigned long long>(result.lost),
                      static_cast<unsigned long long>(result.skipped), static_cast<unsigned long long>(result.flood),
                      result.held ? 1 : 0);
        sink(line);
    }
    return result;
}

}  // namespace ravelto::diagnostics
