#pragma once

#include <cstdint>

namespace ravelto::processor {

enum class Role : std::int32_t { Send = 0, Receive = 1, Session = 2 };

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

// The master bus always takes the Session role; otherwise a role the user
// chose wins, and everything else streams (Send).
constexpr Role effectiveRoleFor(bool onMasterBus, std::int32_t roleUser, std::int32_t roleSource) {
    if (onMasterBus)
        return Role::Session;
    if (roleSource == 1 && roleUser >= 0 && roleUser <= 2)
        return static_cast<Role>(roleUser);
    return Role::Send;
}

}  // namespace ravelto::processor
