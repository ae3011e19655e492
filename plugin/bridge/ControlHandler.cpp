#include "bridge/ControlHandler.h"

#include <filesystem>
#include <system_error>

#include "bridge/BridgeLog.h"

namespace ravelto::bridge {

void ControlHandler::cloudAppStatus(const CloudAppStatus& status) {
    host_.exchangeAppLinked(status.connected);
    if (status.bound) {
        const bool was = host_.exchangeIdentityBound(*status.bound);
        if (was != *status.bound)
            bridgeLog(*status.bound ? "IDENTITY: bound — record edges will carry our userId"
                                    : "IDENTITY: NOT bound — edges would be unattributed; retrying hello");
    }
    const std::int32_t word = 4 * std::int32_t(status.connected) + (status.bound ? std::int32_t(*status.bound) : 2);
    if (word == lastAppStatusWord_)
        return;
    lastAppStatusWord_ = word;
    host_.recordCrumb(diagnostics::CrumbKind::AppStatus, status.connected ? 1 : 0,
                      status.bound ? std::int64_t(*status.bound) : diagnostics::kCrumbNone);
}

void ControlHandler::sourceDirectory(std::vector<BridgeSource> sources) {
    const std::string line = directory_.replace(std::move(sources));
    bridgeLog(line.c_str());
}

void ControlHandler::route(const RouteRequest& request) {
    std::error_code error;
    // The companion vouches for the path: reading it as audio is the job.
    // It names the file absolutely; a relative path would be read from
    // whatever folder the host happened to start in.
    if (!request.file.empty() && request.file.front() != '/') {
        bridgeLog("ROUTE: file missing — refused (not an absolute path)");
        host_.recordCrumb(diagnostics::CrumbKind::RouteRefused, kFileMissing, 0);
        return;
    }
    // Only a regular file is taken (following links, as any reader would;
    // the loader then opens it once and checks what it opened).
    if (request.file.empty() || !std::filesystem::is_regular_file(request.file, error)) {
        bridgeLog("ROUTE: file missing — refused");
        host_.recordCrumb(diagnostics::CrumbKind::RouteRefused, kFileMissing, 0);
        return;
    }
    if (!host_.isReceive()) {
        bridgeLog("ROUTE: refused — this instance is not RECEIVE");
        host_.recordCrumb(diagnostics::CrumbKind::RouteRefused, kNotReceive, 0);
        return;
    }
    if (!request.startSamples) {
        // A route never falls back to a position of its own.
        bridgeLog("ROUTE: no trusted position — refused (C2)");
        host_.recordCrumb(diagnostics::CrumbKind::RouteRefused, kNoTrustedPosition, 0);
        return;
    }
    const std::int64_t start = *request.startSamples;
    bridgeLogf<256>("ROUTE: %s '%s' at %lld", request.replace ? "replacing" : "queueing", request.file.c_str(),
                    static_cast<long long>(start));
    const char* event = request.replace ? "replaced" : "queued";
    if (request.replace)
        host_.replaceReceiveFile(request.file, start);
    else
        host_.loadReceiveFile(request.file, start);

    // Said whatever the load did; the companion learns of a failed load from
    // the missing first-block testimony.
    const std::string name = std::filesystem::path(request.file).filename().string();
    bridgeLogf<300>("RCV-TESTIMONY %s file='%s' start=%lld", event, name.c_str(), static_cast<long long>(start));
    bridgejson::Message testimony;
    testimony["t"] = "testimony";
    testimony["event"] = event;
    testimony["file"] = name;
    testimony["start"] = std::to_string(start);
    host_.sendBridgeJson(testimony);
}

void ControlHandler::assign(const std::string& source) {
    // An assignment never replaces a subscription the instance already has.
    if (host_.isReceive() && host_.subscribedSource().empty() && !source.empty()) {
        // Named as it is kept: the first 64 characters.
        const std::string adopted = subscriptionSource(source);
        bridgeLog(("ASSIGN: adopting source " + adopted).c_str());
        host_.setSubscription(adopted);
        return;
    }
    bridgeLog("ASSIGN: ignored (bound or not RECEIVE)");
}

void ControlHandler::helloAcknowledged(const HelloAck& ack) {
    if (!ack.uid.empty() && ack.uid != host_.instanceUid())
        bridgeLog("BRIDGE: uid re-keyed by companion (duplicate instance)");
    // Only ever set here; each successful dial clears it, so every
    // connection must announce it again.
    if (ack.crumbs)
        host_.setCrumbsCapable();
    if (ack.stemSeq != host_.replayEnabled())
        bridgeLog(ack.stemSeq ? "BRIDGE: companion dedups stem packets by seq (stemSeq) — re-dials replay the last 2 s"
                              : "BRIDGE: companion lacks stemSeq — re-dials do not replay");
    // The companion discards stem frames it already holds, so a redial may
    // replay the recent history.
    host_.setReplayEnabled(ack.stemSeq);
}

void ControlHandler::hostRecording(const std::string& by) {
    // Said once per host process, whichever instance's connection says it.
    if (!host_.claimTakeTruthSaid())
        return;
    const std::string shortBy = firstCharacters(by, 32);
    const std::string line = "TAKE-TRUTH: the app says the DAW reported recording (by=" + shortBy +
                             ", case=" + host_.takeCaseName() + ") - card 2 may tick from now on";
    bridgeLog(line.c_str());
}

void ControlHandler::hostRoute(bool liveScriptUp) {
    const std::int32_t state = liveScriptUp ? 1 : 0;
    if (host_.exchangeLiveScriptState(state) == state)
        return;
    bridgeLog(liveScriptUp ? "TAKE-TRUTH: the app says Live's Ravelto script is up - Live takes are sent (case takes)"
                           : "TAKE-TRUTH: the app says Live's Ravelto script is down - live only (case live-only)");
}

void ControlHandler::crumbsRequest(std::int64_t id) { host_.sendCrumbs(id); }

}  // namespace ravelto::bridge
