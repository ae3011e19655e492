#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "takes/TakeCase.h"

namespace ravelto::takes {

// What the plug-in knows about where it runs; none of it changes while the
// host process lives, so the caller may gather it once.
struct HostFacts {
    std::string_view description;      // the framework's host description, "Unknown" when it has none
    std::string_view path;             // the host application's file path
    std::string_view wrapperTypeName;  // the framework's wrapper type name ("AU", "VST3", ...)
};

struct TakeCaseReading {
    model::TakeCase takeCase = model::TakeCase::Unknown;
    // This call decided the case for the first time: the caller logs
    // takeTruthLine() once.
    bool decidedNow = false;
    // The key and token of that evaluation (string literals); set only with
    // decidedNow.
    const char* hostKey = nullptr;
    const char* formatToken = nullptr;
};

// The take case of one plug-in instance, evaluated on demand: at most once a
// second until a definite case turns up, then fixed, except that Live keeps
// following the companion's report on its Live script. Message thread only.
class TakeCaseTracker {
public:
    // nowMs: the framework's 32-bit millisecond counter (wrap-around is
    // fine). liveScriptState: -1 unknown, 0 down, 1 up.
    TakeCaseReading current(std::uint32_t nowMs, const HostFacts& host, std::int32_t liveScriptState);

    bool decided() const { return caseDecided_; }
    bool hostIsLive() const { return live_; }

    static constexpr std::uint32_t kReevaluateAfterMs = 1000;

private:
    model::TakeCase cachedCase_ = model::TakeCase::Unknown;
    bool caseDecided_ = false;
    bool evaluated_ = false;
    std::uint32_t evaluatedAtMs_ = 0;
    bool live_ = false;
};

// "TAKE-TRUTH[<instance>]: case=<name> (host='<description>' format=<token>)",
// the description reduced to printable ASCII (at most 64 characters) and the
// whole cut to 199 characters, as a 200-byte log buffer would.
std::string takeTruthLine(const void* instance, model::TakeCase takeCase, std::string_view hostDescription,
                          std::string_view formatToken);

}  // namespace ravelto::takes
