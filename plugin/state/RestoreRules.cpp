#include "state/RestoreRules.h"

#include <cstdio>

namespace ravelto::state {
namespace {

constexpr std::int32_t kSend = 0;
constexpr std::int32_t kReceive = 1;
constexpr std::int32_t kSession = 2;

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

std::string describeRole(std::int32_t roleUser, std::int32_t roleSource) {
    if (roleSource == 0)
        return "Auto (Send)";
    switch (roleUser) {
        case kSend:
            return "Send";
        case kReceive:
            return "Receive";
        case kSession:
            return "Session";
        default:
            return "?";
    }
}

std::string firstCharacters(const std::string& text, std::size_t chars) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size() && count < chars) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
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

    // Normalise the saved role.
    std::int32_t r = saved.roleUser;
    std::int32_t u = saved.roleSource;
    bool m = saved.masterRecord;
    if (r < 0 || r >= 3)
        r = 0;
    if (u != 0 && u != 1)
        u = 0;
    if (r == kSession && u == 1) {
        r = 0;
        u = 0;
        m = false;
    }

    if (!target.live) {
        plan.roleUser = r == kReceive ? kSend : r;
        plan.roleSource = (r == kReceive && u == 1) ? 0 : u;
        plan.masterRecord = m;
        plan.roleRestored = true;
        if (r == kReceive && u == 1 && !target.onMasterBus) {
            plan.hiddenReceiveRestored = true;
            const std::string& name = plan.replaceTrackName ? plan.trackName : target.trackName;
            plan.logLines.push_back(format<512>(
                "ROLE[%p]: the saved state on track '%s' chose RECEIVE — Receive is hidden (#401): restored as "
                "SEND, this track IS recorded (remove the plug-in from this track if it should not be)",
                self, name.c_str()));
        }
    } else {
        std::int32_t keptUser = target.roleUser;
        std::int32_t keptSource = target.roleSource;
        if (keptUser == kReceive) {
            keptUser = kSend;
            if (keptSource == 1)
                keptSource = 0;
        }
        plan.roleUser = keptUser;
        plan.roleSource = keptSource;
        plan.masterRecord = target.masterRecord;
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
    plan.subscribedSourceUid = firstCharacters(saved.subscribedSourceUid, kRestoredNameChars);
    plan.stemName = firstCharacters(saved.stemName, kRestoredNameChars);
    return plan;
}

}  // namespace ravelto::state
