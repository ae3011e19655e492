#pragma once

// The instance's two ports: what it needs of the framework that carries it
// (HostPort, which the JUCE glue implements), and how it speaks to the
// companion (Outbox, which its bridge session implements). Everything the
// instance owns reaches the outside through one of these, so a test drives
// an instance with fakes of both and no framework at all.

#include <cstdint>
#include <functional>
#include <string>

#include "bridge/BridgeJson.h"

namespace ravelto::instance {

// What the host says about itself, as the framework reports it.
struct HostFacts {
    std::string description;
    std::string path;
    std::string wrapper;
};

// The framework and the host, as the instance sees them. Message thread
// unless noted.
class HostPort {
public:
    virtual ~HostPort() = default;

    // Asked on every use; the port answers from its own cache (the wrapper
    // is only known once the host has loaded the plug-in).
    virtual const HostFacts& hostFacts() = 0;
    // A millisecond counter that only moves forward; any thread.
    virtual std::uint32_t millisecondCounter() = 0;
    virtual std::int64_t wallClockMs() = 0;
    // Uniform in 0 .. limit-1.
    virtual int randomBelow(int limit) = 0;
    // A random version-4 UUID as 32 lower-case hex digits.
    virtual std::string freshUuidHex() = 0;
    // Runs work later on the message thread, from any thread. The poster
    // is self-contained: the reactor may keep it after the instance is gone.
    using Poster = std::function<void(std::function<void()>)>;
    virtual Poster messageThreadPoster() = 0;
    // Calls `step` on the message thread every `intervalMs` until it returns
    // false. The port keeps the step alive until then.
    virtual void repeatOnMessageThread(int intervalMs, std::function<bool()> step) = 0;
    // The host's bypass parameter; any thread.
    virtual bool bypassed() = 0;
    // The channels the host feeds in, over every input bus.
    virtual int totalInputChannels() = 0;
};

// How the instance speaks to the companion: the control handler's replies,
// the take edges and the playback testimony all leave through here.
// Message thread.
class Outbox {
public:
    virtual ~Outbox() = default;
    // Both drop the message when their channel is down.
    virtual void sendBridgeJson(const bridgejson::Message& message) = 0;
    virtual void sendPluginJson(const std::string& type, const bridgejson::Message& payload) = 0;
    virtual bool connected() = 0;
    virtual bool cloudLinkOpen() = 0;
};

}  // namespace ravelto::instance
