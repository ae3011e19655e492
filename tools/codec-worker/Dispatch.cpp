/*
 * Turns one request into one reply: the common header check comes first, so a handler sees only
 * requests that passed it, and the type then picks the FLAC, Opus or capabilities handler.
 */
#include "codec-worker/Dispatch.h"

#include "codec-worker/FlacRequests.h"
#include "codec-worker/OpusRequests.h"

namespace ravelto::codec_worker {

Reply handleRequest(const Request& request) {
    if (!passesCommonCheck(request.header))
        return Reply::failure();
    switch (request.header.type) {
        case kFlacEncode:
            return handleFlacEncode(request);
        case kFlacDecode:
            return handleFlacDecode(request);
        case kCapabilities:
            return handleCapabilities(request);
        case kOpusOpen:
            return handleOpusOpen(request);
        case kOpusEncode:
            return handleOpusEncode(request);
        case kOpusDecode:
            return handleOpusDecode(request);
        case kOpusClose:
            return handleOpusClose(request);
        // An unknown type gets the same failure reply as a failed header check.
        default:
            return Reply::failure();
    }
}

}  // namespace ravelto::codec_worker
