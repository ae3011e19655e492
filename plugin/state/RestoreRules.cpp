/*
 * Turns a decoded saved state and a snapshot of the instance into a RestorePlan, without calling
 * into the instance. The track name is settled first, because the role messages quote the name
 * that will be in force afterwards. The saved role is then normalised, and the live flag decides
 * whether it or the current role goes into the plan. Messages are collected in the plan for the
 * caller to log.
 */
#include "state/RestoreRules.h"

#include <cstdio>

namespace ravelto::state {
namespace {

// N bounds the result: snprintf cuts text longer than N - 1 bytes, so a long track name shortens
// the line and cannot overrun the buffer. The arguments must match fmt by hand, since the warning
// for non-literal formats is off here.
template <std::size_t N, typename... Args>
std::string format(const char* fmt, Args... args) {
    char buffer[N];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, fmt, args...);
#pragma GCC diagnostic pop
    return buffer;
}

const char* onOff(bool on) { return on ? "on" : "off"; }

}  // namespace

std::string describeRole(model::Role roleUser, std::int32_t roleSource) {
    if (roleSource == 0)
        return "Auto (Send)";
    // The round trip through the role number filters out enum values that name no role, so
    // roleLabel is asked only about known ones.
    return model::roleFromNumber(model::roleNumber(roleUser)) ? model::roleLabel(roleUser) : "?";
}

std::string firstCharacters(const std::string& text, std::size_t chars) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size() && count < chars) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 0xC3 starts with 110, so 2 bytes. A stray
        // continuation byte such as 0x80 matches no pattern and counts as 1.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
        // A character cut off by the end of the text is counted byte by byte, which also keeps the
        // loop below from reading past the end.
        if (i + length > text.size())
            length = 1;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        i += length;
        ++count;
    }
    return text.substr(0, i);
}

RestorePlan planRestore(const SavedState& saved, const RestoreTarget& target) {
    RestorePlan plan;
    const void* self = target.instance;

    plan.monitorLevel = saved.monitorLevel;

    if (target.hostTrackNameSeen) {
        if (saved.trackName != target.trackName)
            plan.logLines.push_back(
                format<512>("STATE-RESTORE[%p]: kept the host's track name '%s' (the saved '%s' is not this track's)",
                            self, target.trackName.c_str(), saved.trackName.c_str()));
    } else {
        plan.replaceTrackName = true;
        plan.trackName = saved.trackName;
    }

    plan.serverHost = saved.serverHost;
    plan.serverPort = saved.serverPort;
    plan.savedSlot = saved.receiveSlot;

    // Normalise the saved role: a number that names no role is Send.
    model::Role r = model::roleFromNumber(saved.roleUser).value_or(model::Role::Send);
    std::int32_t u = saved.roleSource;
    bool m = saved.masterRecord;
    if (u != 0 && u != 1)
        u = 0;
    // A Session role chosen by the user is not brought back: it becomes automatic Send without the
    // master record. With source 0 the role value passes through unchanged.
    if (r == model::Role::Session && u == 1) {
        r = model::Role::Send;
        u = 0;
        m = false;
    }

    if (!target.live) {
        plan.roleUser = r == model::Role::Receive ? model::Role::Send : r;
        // A saved Receive with source 1 becomes Send with source 0, while a saved Send with source
        // 1 keeps its source.
        plan.roleSource = (r == model::Role::Receive && u == 1) ? 0 : u;
        plan.masterRecord = m;
        plan.roleRestored = true;
        if (r == model::Role::Receive && u == 1 && !target.onMasterBus) {
            plan.hiddenReceiveRestored = true;
            const std::string& name = plan.replaceTrackName ? plan.trackName : target.trackName;
            plan.logLines.push_back(format<512>(
                "ROLE[%p]: the saved state on track '%s' chose RECEIVE — Receive is hidden (#401): restored as "
                "SEND, this track IS recorded (remove the plug-in from this track if it should not be)",
                self, name.c_str()));
        }
    } else {
        model::Role keptUser = target.roleUser;
        std::int32_t keptSource = target.roleSource;
        if (keptUser == model::Role::Receive) {
            keptUser = model::Role::Send;
            if (keptSource == 1)
                keptSource = 0;
        }
        plan.roleUser = keptUser;
        plan.roleSource = keptSource;
        plan.masterRecord = target.masterRecord;
        // The roles are compared only when the loaded source is 1, as with an automatic source the
        // stored role has no say. A difference in source or master record is enough for the
        // message.
        if (keptSource != u || target.masterRecord != m || (u != 0 && keptUser != r)) {
            const std::string& name = plan.replaceTrackName ? plan.trackName : target.trackName;
            plan.logLines.push_back(format<640>(
                "ROLE[%p]: state loaded into a LIVE instance on track '%s' — kept %s (master record %s), ignored the "
                "loaded %s (master record %s): a restore never flips a live role",
                self, name.c_str(), describeRole(target.roleUser, target.roleSource).c_str(),
                onOff(target.masterRecord), describeRole(r, u).c_str(), onOff(m)));
        }
    }

    plan.instanceUid = saved.instanceUid;
    // Cutting by characters and not by bytes keeps a multi-byte character from being split.
    plan.subscribedSourceUid = firstCharacters(saved.subscribedSourceUid, kRestoredNameChars);
    plan.stemName = firstCharacters(saved.stemName, kRestoredNameChars);
    return plan;
}

}  // namespace ravelto::state
