#include "bridge/ControlMessages.h"

#include "bridge/BridgeJson.h"

namespace ravelto {

std::string controlType(const nlohmann::json& message) { return bridgejson::textOr(message, "t"); }

std::optional<HelloAck> readHelloAck(const nlohmann::json& message) {
    if (controlType(message) != "ack" || bridgejson::textOr(message, "of") != "hello")
        return std::nullopt;
    HelloAck ack;
    ack.uid = bridgejson::textOr(message, "uid");
    if (const nlohmann::json* caps = bridgejson::arrayAt(message, "caps"))
        for (const auto& cap : *caps) {
            if (!cap.is_string())
                continue;
            const auto& name = cap.get_ref<const std::string&>();
            ack.stemSeq = ack.stemSeq || name == "stemSeq";
            ack.crumbs = ack.crumbs || name == "crumbs";
        }
    return ack;
}

}  // namespace ravelto

namespace ravelto {

void dispatchControl(const nlohmann::json& message, ControlTarget& target) noexcept {
    try {
        if (!message.is_object())
            return;
        if (controlType(message) == "ack") {
            if (const auto ack = readHelloAck(message))
                target.helloAcknowledged(*ack);
        }
    } catch (...) {
        // Reading is type-checked; this only guards against allocation failure.
    }
}

}  // namespace ravelto
