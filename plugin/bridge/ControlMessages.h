#pragma once

// Control messages from the companion, read with every key's type checked:
// whatever the companion sends, reading it never throws, and a key that is
// missing or of another type takes its default; flags ("connected",
// "bound", "online", "replace", "live") are converted, not refused
// (bridgejson::truthOf).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravelto::bridge {

// "ack" of a hello: the companion's capabilities for this connection.
struct HelloAck {
    std::string uid;       // the uid the companion filed us under; empty when not said
    bool stemSeq = false;  // it discards stem frames it already holds, so redials replay
    bool crumbs = false;   // it wants breadcrumb reports
};

// "cloud" with an "m" of type "plugin-app-status".
struct CloudAppStatus {
    bool connected = false;
    std::optional<bool> bound;  // only when "bound" is there (of any type, converted)
};

// One entry of the companion's directory of sources ("dir").
struct BridgeSource {
    std::string uid;  // never empty
    std::string user;
    std::string name;
    bool online = false;
};

// "route": a collaborator's file at a position the companion vouches for.
struct RouteRequest {
    std::string file;                          // absolute path, as received
    std::optional<std::int64_t> startSamples;  // none: missing, null or not a number
    bool replace = false;
};

// The message's "t", or empty when missing or not text.
std::string controlType(const nlohmann::json& message);

// The first `count` characters of UTF-8 text (a continuation byte is not a
// character of its own), never a cut inside one.
std::string firstCharacters(std::string_view text, std::size_t count);

// A source id as an instance keeps it, and says it back in its "sub": the
// first 64 characters.
inline constexpr std::size_t kSourceUidCharacters = 64;
inline std::string subscriptionSource(std::string_view id) { return firstCharacters(id, kSourceUidCharacters); }

// The acknowledgement when `message` is {"t":"ack","of":"hello",...};
// nothing for any other message. Capabilities are read only from a "caps"
// array, and only from its text entries.
std::optional<HelloAck> readHelloAck(const nlohmann::json& message);
// The app status of a "cloud" message; nothing when "m" is not an object or
// its "type" is not "plugin-app-status".
std::optional<CloudAppStatus> readCloudAppStatus(const nlohmann::json& message);
// The entries of a "dir" with a uid, in order; empty when "sources" is not
// an array.
std::vector<BridgeSource> readSourceDirectory(const nlohmann::json& message);
RouteRequest readRoute(const nlohmann::json& message);
// "crumbs-req": the "id" as an integer (a fraction cut off); -1 when it is
// negative, missing or of another type.
std::int64_t readCrumbsRequestId(const nlohmann::json& message);

// What the receive path counts on the reactor thread, read by the tick. It is
// shared with the receive callback, which may outlive the instance.
struct BridgeReceiveCounters {
    std::atomic<std::uint64_t> resyncBytes{0};      // bytes that start no frame
    std::atomic<std::uint64_t> badFrames{0};        // AUC and AUL headers refused
    std::atomic<std::uint64_t> monitorOverflow{0};  // live frames that did not fit the monitor ring
};

// What the message thread does with each control message, by type. Every
// type the companion may send has a call; the defaults ignore it.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    virtual void cloudAppStatus(const CloudAppStatus& /*status*/) {}
    virtual void sourceDirectory(std::vector<BridgeSource> /*sources*/) {}
    virtual void route(const RouteRequest& /*request*/) {}
    virtual void assign(const std::string& /*source*/) {}
    virtual void helloAcknowledged(const HelloAck& /*ack*/) {}
    virtual void hostRecording(const std::string& /*by*/) {}
    virtual void hostRoute(bool /*liveScriptUp*/) {}
    virtual void crumbsRequest(std::int64_t /*id*/) {}
};

// Runs one control object on `target`: "cloud", "dir", "route", "assign",
// "ack", "host-rec", "host-route" and "crumbs-req"; any other type, an
// "ack" of anything but a hello, a cloud message of another type and a
// "host-route" for another host than "ableton" are ignored without a
// message. Never throws: whatever a library or the target throws on a
// hostile value is caught and the message dropped.
void dispatchControl(const nlohmann::json& message, ControlTarget& target) noexcept;

}  // namespace ravelto::bridge
