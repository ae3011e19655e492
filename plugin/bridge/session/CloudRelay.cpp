/*
 * Judges a cloud message twice: by link state and queue length before its payload is built, then
 * by size once the JSON exists. Only the shed count outlives a call.
 */
#include "bridge/session/CloudRelay.h"

namespace ravelto::bridge {

bool CloudRelay::sheddable(std::string_view type) {
    return type == "plugin-frt" || type == "plugin-fmt" || type == "plugin-slot" || type == "plugin-trackname";
}

CloudRelay::Verdict CloudRelay::admit(bool cloudLinkOpen, std::size_t queuedCount, std::string_view type) {
    if (!cloudLinkOpen)
        return Verdict::DropLinkClosed;
    if (queuedCount >= kBackPressureQueued && sheddable(type)) {
        ++shed_;
        return Verdict::ShedBackPressure;
    }
    return Verdict::Relay;
}

CloudRelay::Verdict CloudRelay::wrap(std::string_view payloadJson, std::string& frameText) {
    static constexpr std::string_view kOpen = "{\"t\":\"cloud\",\"m\":";
    frameText.clear();
    // The extra 1 is the closing brace. With the 17-byte opening, the largest payload that fits is
    // 262126 bytes.
    if (kOpen.size() + payloadJson.size() + 1 > kMaxWrappedBytes)
        return Verdict::RefuseOverCap;
    frameText.reserve(kOpen.size() + payloadJson.size() + 1);
    frameText.append(kOpen).append(payloadJson).push_back('}');
    return Verdict::Relay;
}

}  // namespace ravelto::bridge
