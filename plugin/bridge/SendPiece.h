#pragma once

// A stretch of bytes offered to the socket as one part of a gathered write.

#include <cstddef>
#include <cstdint>

namespace ravelto::bridge {

struct SendPiece {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

}  // namespace ravelto::bridge
