#pragma once

// The bridge as the breadcrumb reports see it: they leave as control frames.

#include <cstddef>

#include "bridge/SocketClient.h"

namespace ravelto::instance {

struct CrumbLink {
    bridge::SocketClient& socket;
    bool isConnected() const { return socket.isConnected(); }
    bool sendControl(const void* data, std::size_t length) { return socket.sendControl(data, length); }
};

}  // namespace ravelto::instance
