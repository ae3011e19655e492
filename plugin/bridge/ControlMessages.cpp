/*
 * Turns parsed JSON from the companion into typed values and passes each to the matching call of a
 * ControlTarget. dispatchControl picks the branch by the message's type, and the readers are free
 * functions that keep no state between messages. Where absence matters, a reader returns an empty
 * optional or -1 instead of a default that could pass for real data.
 */
#include "bridge/ControlMessages.h"

#include "bridge/BridgeJson.h"

namespace ravelto::bridge {

std::string controlType(const nlohmann::json& message) { return bridgejson::textOr(message, "t"); }

// Counts lead bytes and cuts just before the one that would exceed `count`. For "aéb" and 2, the
// bytes are a, C3, A9, b: A9 is skipped as a continuation, b finds `seen` at 2, and the 3 bytes of
// "aé" are returned.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::optional<HelloAck> readHelloAck(const nlohmann::json& message) {
    if (controlType(message) != "ack" || bridgejson::textOr(message, "of") != "hello")
        return std::nullopt;
    HelloAck ack;
    ack.uid = bridgejson::textOr(message, "uid");
    if (const nlohmann::json* caps = bridgejson::arrayAt(message, "caps"))
        for (const auto& cap : *caps) {
            // get_ref throws on a value that is not a string, so other entries are passed over
            // first.
            if (!cap.is_string())
                continue;
            const auto& name = cap.get_ref<const std::string&>();
            // Or-ed with the earlier result, so a later entry cannot clear a capability already
            // found; order, duplicates and unknown names do not matter.
            ack.stemSeq = ack.stemSeq || name == "stemSeq";
            ack.crumbs = ack.crumbs || name == "crumbs";
        }
    return ack;
}

std::optional<CloudAppStatus> readCloudAppStatus(const nlohmann::json& message) {
    const nlohmann::json* m = bridgejson::objectAt(message, "m");
    if (m == nullptr || bridgejson::textOr(*m, "type") != "plugin-app-status")
        return std::nullopt;
    CloudAppStatus status;
    status.connected = bridgejson::boolOr(*m, "connected");
    // Stays empty when the key is absent, which ControlHandler treats as a third state: it then
    // leaves the host's identity flag alone.
    status.bound = bridgejson::truthOf(*m, "bound");
    return status;
}

std::vector<BridgeSource> readSourceDirectory(const nlohmann::json& message) {
    std::vector<BridgeSource> sources;
    if (const nlohmann::json* list = bridgejson::arrayAt(message, "sources"))
        for (const auto& entry : *list) {
            BridgeSource source;
            source.uid = bridgejson::textOr(entry, "uid");
            // The uid is read first, so an entry without one is dropped before its other keys are
            // read.
            if (source.uid.empty())
                continue;
            source.user = bridgejson::textOr(entry, "user");
            source.name = bridgejson::textOr(entry, "name");
            source.online = bridgejson::boolOr(entry, "online");
            sources.push_back(std::move(source));
        }
    return sources;
}

RouteRequest readRoute(const nlohmann::json& message) {
    RouteRequest route;
    route.file = bridgejson::textOr(message, "file");
    // Left optional so that a missing position is not mistaken for sample 0, which is a valid
    // start; ControlHandler refuses a route without one.
    route.startSamples = bridgejson::integerOf(message, "startSamples");
    route.replace = bridgejson::boolOr(message, "replace");
    return route;
}

// Zero is a valid id and passes through; -5 and a missing id both come back as -1.
std::int64_t readCrumbsRequestId(const nlohmann::json& message) {
    const auto id = bridgejson::integerOf(message, "id");
    return id && *id >= 0 ? *id : -1;
}

// Being noexcept, it would end the process if an exception escaped, hence the catch around the
// whole body. Whatever the target did before throwing is not undone.
void dispatchControl(const nlohmann::json& message, ControlTarget& target) noexcept {
    try {
        if (!message.is_object())
            return;
        const std::string type = controlType(message);
        if (type == "cloud") {
            if (const auto status = readCloudAppStatus(message))
                target.cloudAppStatus(*status);
        } else if (type == "dir") {
            target.sourceDirectory(readSourceDirectory(message));
        } else if (type == "route") {
            target.route(readRoute(message));
        } else if (type == "assign") {
            target.assign(bridgejson::textOr(message, "source"));
        } else if (type == "ack") {
            if (const auto ack = readHelloAck(message))
                target.helloAcknowledged(*ack);
        } else if (type == "host-rec") {
            target.hostRecording(bridgejson::textOr(message, "by"));
        } else if (type == "host-route") {
            if (bridgejson::textOr(message, "host") == "ableton")
                target.hostRoute(bridgejson::boolOr(message, "live"));
        } else if (type == "crumbs-req") {
            target.crumbsRequest(readCrumbsRequestId(message));
        }
    } catch (...) {
        // Reading is type-checked; this guards against allocation failure
        // and against a target that lets a library's exception through.
    }
}

}  // namespace ravelto::bridge
