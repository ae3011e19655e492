// Feeds arbitrary bytes through the request framing the way the main loop
// reads standard input, and through the FLAC bundle reader for every
// request that gets that far.

#include <cstddef>
#include <cstdint>

#include "codec-worker/FlacBundle.h"
#include "codec-worker/Request.h"

using namespace ravelto::codec_worker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes input(data, size);
    while (input.size() >= 4) {
        const std::uint32_t length = ByteReader::loadU32(input.data());
        if (!requestLengthValid(length) || input.size() - 4 < length)
            break;
        const auto request = parseRequestBody(input.subspan(4, length));
        if (!request || request->payload.size() != length - kRequestHeaderBytes)
            __builtin_trap();
        if (passesCommonCheck(request->header)) {
            if (const auto bundle = parseFlacBundle(request->payload)) {
                // Every packet the reader hands out lies inside the payload.
                const std::uint8_t* end = request->payload.data() + request->payload.size();
                for (const Bytes& packet : bundle->packets) {
                    if (packet.data() < request->payload.data() || packet.data() + packet.size() > end)
                        __builtin_trap();
                }
                if (bundle->cookie.size() + 8 > request->payload.size())
                    __builtin_trap();
            }
        }
        input = input.subspan(4 + length);
    }
    return 0;
}
