// Runs arbitrary requests through the whole request handling, with the real
// converters behind it: a malformed request must get its reply and leave the
// worker able to go on, never crash it. Sample rates other than 48 kHz are
// folded onto a few values so the converter cache (which only grows, by
// design) stays small over millions of inputs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codec-worker/Dispatch.h"
#include "codec-worker/OpusStream.h"
#include "codec-worker/Request.h"
#include "codec-worker/WorkerLog.h"

using namespace ravelto::codec_worker;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decode failures are logged by design; keep them out of the fuzzer's output.
    setWorkerLogStream(std::fopen("/dev/null", "w"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint32_t kRates[] = {0, 8000, 44100, 96000, 4000000000u};
    Bytes input(data, size);
    while (input.size() >= 2 + kRequestHeaderBytes) {
        // A two-byte payload length: short enough to chain several requests in
        // one input, long enough for a stereo Opus block.
        const std::size_t payload = std::size_t(input[0]) | (std::size_t(input[1]) << 8);
        const std::size_t length = std::min(kRequestHeaderBytes + payload, input.size() - 2);
        const auto request = parseRequestBody(input.subspan(2, length));
        input = input.subspan(2 + length);
        if (!request)
            break;
        Request folded = *request;
        if (folded.header.sampleRate != 48000)
            folded.header.sampleRate = kRates[folded.header.sampleRate % 5];
        const Reply reply = handleRequest(folded);
        if (reply.status != 0 && !reply.payload.empty())
            __builtin_trap();  // failures carry no payload
    }
    destroyAllOpusStreams();
    return 0;
}
