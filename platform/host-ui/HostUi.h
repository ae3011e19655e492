#pragma once

// What the record detector reads of the host application's own user
// interface: its windows and their view trees, one named 64-bit instance
// variable of a view, and weak references that read as nothing once the
// view is gone. Only hosts that draw their transport with inspectable native
// views (a macOS host and its object runtime) can answer; elsewhere the
// provider has no windows and says why, and the detector falls back on the
// host playhead.
//
// Objects are opaque handles; 0 is "none". A provider never reuses a handle
// for another object, so a stale handle can only read as gone.
//
// Thread: the host's message thread (where the platform's user-interface
// objects live); never the audio thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelto::platform {

using UiObject = std::uint64_t;

struct UiRect {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
};

// One integer instance variable as a class declares it, read from an object.
struct UiIntegerVariable {
    std::string name;
    std::string typeEncoding;  // the runtime's encoding ("q", "i", "B", ...)
    std::int64_t value = 0;    // widened to 64 bits; kNoVariable when not found
};

class HostUi {
public:
    static constexpr std::int64_t kNoVariable = -999;

    virtual ~HostUi() = default;

    // False when this platform offers no host window tree at all; `why()`
    // then says so in a sentence for the log.
    virtual bool inspectable() const = 0;
    virtual const char* why() const = 0;

    // Each scan runs inside a scope of its own (an autorelease pool where the
    // runtime needs one); balanced calls.
    virtual void beginScan() {}
    virtual void endScan() {}

    // Windows of the host application, front to back.
    virtual std::vector<UiObject> windows() = 0;
    virtual std::string windowTitle(UiObject window) = 0;  // empty when it has none
    virtual bool windowVisible(UiObject window) = 0;
    virtual UiObject contentView(UiObject window) = 0;  // 0 when none

    // Any object: its class name and frame.
    virtual std::string className(UiObject object) = 0;
    virtual UiRect frame(UiObject object) = 0;

    // Views.
    virtual std::vector<UiObject> subviews(UiObject view) = 0;
    // The accessibility label; nothing when the view has none. May throw
    // when the platform raises while reading it.
    virtual std::optional<std::string> label(UiObject view) = 0;
    virtual std::int64_t tag(UiObject view) = 0;

    // The first class from the object's class up (the root class excluded)
    // that declares `name`; its 64-bit value in the object. Nothing when no
    // class declares it.
    virtual std::optional<std::int64_t> int64Variable(UiObject object, const char* name) = 0;
    // The integer variables (type encodings starting with B, I, L, Q, c, i,
    // l or q) each class declares, from the object's class up to the root
    // class excluded, each read by name from the object's class upwards.
    virtual std::vector<UiIntegerVariable> integerVariables(UiObject object) = 0;

    // Weak references: what a reference to `object` reads now (0 once the
    // object is gone).
    virtual UiObject loadWeak(UiObject object) = 0;
};

// The provider of this platform. On Linux no host exposes such a tree: it
// has no windows and says so.
HostUi& hostUi();

}  // namespace ravelto::platform
