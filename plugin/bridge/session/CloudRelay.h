#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ravelto::bridge {

// The rules for relaying a cloud message over the bridge. Cloud messages
// exist only while the cloud link is open and are never queued for later.
// When the bridge's send queue backs up, the messages that are re-sent anyway
// (frame rate, audio format, slot, track name) give way to the rest.
class CloudRelay {
public:
    static constexpr std::size_t kBackPressureQueued = 32;
    // The bridge's payload cap for one control frame.
    static constexpr std::size_t kMaxWrappedBytes = 262'144;

    enum class Verdict {
        Relay,
        DropLinkClosed,    // silently
        ShedBackPressure,  // counted in shedCount()
        RefuseOverCap,     // the caller logs and records "cloud-refused"
    };

    // Before the payload is built: may a message of `type` go out now?
    Verdict admit(bool cloudLinkOpen, std::size_t queuedCount, std::string_view type);

    // The message's JSON (with its "type" already set) wrapped for the
    // bridge: {"t":"cloud","m":<payload>}. Relay with `frameText` filled, or
    // RefuseOverCap when the wrapped text exceeds the cap.
    static Verdict wrap(std::string_view payloadJson, std::string& frameText);

    static bool sheddable(std::string_view type);

    std::uint64_t shedCount() const { return shed_; }

private:
    std::uint64_t shed_ = 0;
};

}  // namespace ravelto::bridge
