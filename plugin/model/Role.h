#pragma once

// The role of an instance, as every layer of the plug-in names it. The
// numbers are what the saved state stores; the words are what the hello
// says, so neither may change.

#include <cstdint>
#include <optional>

namespace ravelto::model {

enum class Role : std::int32_t { Send = 0, Receive = 1, Session = 2 };

// The number the saved state stores.
constexpr std::int32_t roleNumber(Role role) { return static_cast<std::int32_t>(role); }

// A stored number as a role; nothing for a number that names none.
constexpr std::optional<Role> roleFromNumber(std::int32_t number) {
    switch (number) {
        case 0:
            return Role::Send;
        case 1:
            return Role::Receive;
        case 2:
            return Role::Session;
        default:
            return std::nullopt;
    }
}

// "Send", "Receive" or "Session", as the user reads it.
constexpr const char* roleLabel(Role role) {
    switch (role) {
        case Role::Send:
            return "Send";
        case Role::Receive:
            return "Receive";
        case Role::Session:
            return "Session";
    }
    return "Send";
}

// "send", "receive" or "session", as the hello says it.
constexpr const char* roleWireName(Role role) {
    switch (role) {
        case Role::Receive:
            return "receive";
        case Role::Session:
            return "session";
        case Role::Send:
            break;
    }
    return "send";
}

// "SND", "RCV" or "SES", as the log lines tag an instance.
constexpr const char* roleLogTag(Role role) {
    switch (role) {
        case Role::Receive:
            return "RCV";
        case Role::Session:
            return "SES";
        case Role::Send:
            break;
    }
    return "SND";
}

// The master bus always takes the Session role; otherwise a role the user
// chose (roleSource 1) wins, and everything else streams (Send). A value
// outside the enumeration, however it got there, streams too.
constexpr Role effectiveRoleFor(bool onMasterBus, Role roleUser, std::int32_t roleSource) {
    if (onMasterBus)
        return Role::Session;
    if (roleSource == 1)
        if (const auto chosen = roleFromNumber(roleNumber(roleUser)))
            return *chosen;
    return Role::Send;
}

}  // namespace ravelto::model
