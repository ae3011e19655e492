/*
 * Builds the JSON report text from the ring and wraps it in a binary frame for sending.
 * buildCrumbsReport first copies the wanted records into a scratch array, then appends the header
 * fields and one array per record to a string. The small append helpers write numbers, nulls and
 * quoted text; crumbsReportFrame puts a header in front of the finished text.
 */
#include "diagnostics/CrumbReport.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

namespace ravelto::diagnostics {
namespace {

void appendNumber(std::string& out, std::int64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, v);
    out += text;
}

void appendUnsigned(std::string& out, std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, v);
    out += text;
}

// An absent value becomes a JSON null, so a reader can tell it from a real 0.
void appendValue(std::string& out, std::int64_t v) {
    if (v == kCrumbNone)
        out += "null";
    else
        appendNumber(out, v);
}

}  // namespace

void appendCrumbString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        // Plain char may be signed. Without the cast, bytes from 0x80 up would be negative, pass
        // the test below 0x20 and be escaped, which would break UTF-8 text.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string buildCrumbsReport(const BreadcrumbRing<512>& ring, CrumbCursor& reportCursor, std::string_view mode,
                              std::int64_t id, const CrumbClock& clock) {
    constexpr std::size_t kSlots = BreadcrumbRing<512>::kSlots;
    const auto events = std::make_unique<CrumbEvent[]>(kSlots);
    CrumbReadInfo info;
    std::size_t count;
    const bool full = mode == "full";
    if (full) {
        // The whole window; what the ring forgot since the instance started
        // counts as lost.
        const std::uint64_t head = ring.head();
        // For a ring of 512 slots, head 700 gives oldest 188: the read starts at 188 and those 188
        // earlier records are added to lost. Up to head 512 nothing is added.
        const std::uint64_t oldest = head > kSlots ? head - kSlots : 0;
        count = ring.readSince(oldest, events.get(), info, false);
        info.lost += oldest;
    } else {
        count = ring.readWithCursor(reportCursor, events.get(), info);
    }

    std::string out;
    // A size estimate that saves regrowing; the string still grows if the events need more.
    out.reserve(64 * count + 200);
    out += R"({"t":"crumbs","ver":1,"mode":)";
    appendCrumbString(out, mode);
    out += R"(,"id":)";
    if (id < 0)
        out += "null";
    else
        appendNumber(out, id);
    out += R"(,"ring":)";
    appendCrumbString(out, ring.id());
    out += R"(,"cap":)";
    appendUnsigned(out, kSlots);
    out += R"(,"head":)";
    appendUnsigned(out, info.head);
    out += R"(,"lost":)";
    appendUnsigned(out, info.lost);
    out += R"(,"skipped":)";
    appendUnsigned(out, info.skipped);
    out += R"(,"contended":)";
    appendUnsigned(out, ring.contended());
    out += R"(,"now":)";
    appendNumber(out, clock.wallMs);
    out += R"(,"events":[)";
    for (std::size_t i = 0; i < count; ++i) {
        const CrumbEvent& e = events[i];
        if (i != 0)
            out += ',';
        out += '[';
        // Event fields have no keys, so their order is the format: sequence, wall time, kind,
        // thread, a, b, phase.
        appendUnsigned(out, e.seq);
        out += ',';
        appendNumber(out, clock.wallMsOf(e.at));
        out += ',';
        appendCrumbString(out, crumbKindName(e.event));
        out += ',';
        appendCrumbString(out, crumbThreadName(e.thread));
        out += ',';
        appendValue(out, e.a);
        out += ',';
        appendValue(out, e.b);
        out += ',';
        // The phase is written even when there is none, as an empty string, so an event has seven
        // elements either way.
        appendCrumbString(out, e.phase == 0 ? "" : crumbPhaseName(e.phase));
        out += ']';
    }
    out += "]}";

    // The next delta starts after what this full report carried.
    if (full && info.next > reportCursor.next)
        reportCursor.next = info.next;
    return out;
}

std::string crumbsReportFrame(std::string_view json) {
    const auto n = static_cast<std::uint32_t>(json.size());
    std::string frame = "AUC\x01";
    // Shifting by 0, 8, 16 and 24 puts the lowest byte first whatever the machine's byte order: a
    // length of 300 becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        frame += char(std::uint8_t(n >> shift));
    frame += json;
    return frame;
}

}  // namespace ravelto::diagnostics
