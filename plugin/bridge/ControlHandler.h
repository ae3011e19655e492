#pragma once

// What an instance does with each control message from the companion, on the
// message thread: keeps the source directory, routes collaborators' files to
// the receive queue, adopts a source, learns the companion's capabilities and
// records what it says about the cloud service and the host. The instance is
// reached only through ControlHost, so every rule is tested against a fake.

#include <cstdint>
#include <string>

#include "bridge/BridgeJson.h"
#include "bridge/ControlMessages.h"
#include "bridge/SourceDirectory.h"
#include "diagnostics/Breadcrumbs.h"

namespace ravelto::bridge {

class ControlHost {
public:
    virtual ~ControlHost() = default;
    virtual bool isReceive() = 0;  // the effective role is Receive
    virtual std::string instanceUid() = 0;
    virtual void recordCrumb(diagnostics::CrumbKind kind, std::int64_t a, std::int64_t b) = 0;
    // Each returns the value it replaced, so a change is logged once.
    virtual bool exchangeAppLinked(bool linked) = 0;
    virtual bool exchangeIdentityBound(bool bound) = 0;
    virtual std::int32_t exchangeLiveScriptState(std::int32_t state) = 0;
    // The process-wide "the DAW reported recording" flag; true when this call set it.
    virtual bool claimTakeTruthSaid() = 0;
    virtual const char* takeCaseName() = 0;
    virtual void setCrumbsCapable() = 0;
    virtual bool replayEnabled() = 0;
    virtual void setReplayEnabled(bool enabled) = 0;
    virtual void loadReceiveFile(const std::string& path, std::int64_t start) = 0;
    virtual void replaceReceiveFile(const std::string& path, std::int64_t start) = 0;
    virtual std::string subscribedSource() = 0;
    virtual void setSubscription(const std::string& source) = 0;
    virtual void sendBridgeJson(const bridgejson::Message& message) = 0;
    virtual void sendCrumbs(std::int64_t id) = 0;
};

class ControlHandler final : public ControlTarget {
public:
    explicit ControlHandler(ControlHost& instance) : host_(instance) {}

    void cloudAppStatus(const CloudAppStatus& status) override;
    void sourceDirectory(std::vector<BridgeSource> sources) override;
    void route(const RouteRequest& request) override;
    void assign(const std::string& source) override;
    void helloAcknowledged(const HelloAck& ack) override;
    void hostRecording(const std::string& by) override;
    void hostRoute(bool liveScriptUp) override;
    void crumbsRequest(std::int64_t id) override;

    const SourceDirectory& sources() const noexcept { return directory_; }

    // Route refusals, as recorded in the "route-refused" breadcrumb.
    enum RouteRefusal : std::int64_t { kFileMissing = 1, kNotReceive = 2, kNoTrustedPosition = 3 };

private:
    ControlHost& host_;
    SourceDirectory directory_;
    std::int32_t lastAppStatusWord_ = -100;
};

}  // namespace ravelto::bridge
