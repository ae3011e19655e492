#pragma once

#include <cstdint>

namespace ravelto::bridge {

// Whether the host has bypassed this instance, as told to the companion in
// every heartbeat. Hosts signal bypass in two ways: the bypass parameter, or
// calling processBlockBypassed instead of processBlock. When neither kind of
// callback ran since the last heartbeat (transport stopped, host idle), the
// last answer stands unless it came from the parameter, which has since been
// cleared.
struct BypassEvaluation {
    struct Inputs {
        bool paramBypassed = false;               // the bypass parameter exists and is at least 0.5
        std::uint64_t audioCallbackCount = 0;     // processBlock calls
        std::uint64_t bypassedCallbackCount = 0;  // processBlockBypassed calls
    };

    struct Result {
        bool bypassed = false;  // the heartbeat's "bypassed"
        bool known = false;     // the heartbeat's "bypassKnown"
        // bypassed + 2 × known changed since the last BYPASS-REPORT line:
        // the caller logs a new one.
        bool reportChanged = false;
    };

    Result evaluate(const Inputs& inputs);

    bool bypassReported = false;
    bool bypassParamLast = false;
    bool bypassKnown = false;
    std::uint64_t lastBypassAudioCount = 0;
    std::uint64_t lastBypassedCallbackCount = 0;
    std::int32_t lastBypassReport = -1;
};

}  // namespace ravelto::bridge
