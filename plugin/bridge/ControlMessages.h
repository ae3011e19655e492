#pragma once

// Control messages from the companion, read with every key's type checked:
// whatever the companion sends, reading it never throws, and a key that is
// missing or of another type takes its default.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ravelto {

// "ack" of a hello: the companion's capabilities for this connection.
struct HelloAck {
    std::string uid;       // the uid the companion filed us under; empty when not said
    bool stemSeq = false;  // it discards stem frames it already holds, so redials replay
    bool crumbs = false;   // it wants breadcrumb reports
};

// The message's "t", or empty when missing or not text.
std::string controlType(const nlohmann::json& message);

// The acknowledgement when `message` is {"t":"ack","of":"hello",...};
// nothing for any other message. Capabilities are read only from a "caps"
// array, and only from its text entries.
std::optional<HelloAck> readHelloAck(const nlohmann::json& message);

// What the receive path counts on the writer thread, read by the tick. It is
// shared with the receive callback, which may outlive the instance.
struct BridgeReceiveCounters {
    std::atomic<std::uint64_t> resyncBytes{0};      // bytes that start no frame
    std::atomic<std::uint64_t> badFrames{0};        // AUC and AUL headers refused
    std::atomic<std::uint64_t> monitorOverflow{0};  // live frames that did not fit the monitor ring
};

}  // namespace ravelto

namespace ravelto {

// What the message thread does with each control message; the processor
// implements it. Types not handled yet are ignored without a message, as an
// unknown "t" is.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    virtual void helloAcknowledged(const HelloAck& ack) = 0;
};

// Runs one control object on `target`. Never throws: whatever a library
// throws on a hostile value is caught and the message dropped.
void dispatchControl(const nlohmann::json& message, ControlTarget& target) noexcept;

}  // namespace ravelto
