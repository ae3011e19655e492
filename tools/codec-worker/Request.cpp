/*
 * Splits a request body into its header fields and payload, and checks the limits common to
 * requests.
 */
#include "codec-worker/Request.h"

namespace ravelto::codec_worker {

std::optional<Request> parseRequestBody(Bytes body) {
    ByteReader reader(body);
    Request request;
    RequestHeader& h = request.header;
    if (!reader.u8(h.type) || !reader.u32(h.id) || !reader.u8(h.channels) || !reader.u8(h.bits) ||
        !reader.u32(h.sampleRate) || !reader.u32(h.frames)) {
        return std::nullopt;
    }
    // The position is now 15; a body of just that size gives an empty payload.
    request.payload = body.subspan(reader.position());
    return request;
}

bool passesCommonCheck(const RequestHeader& header) {
    return header.bits == kRequiredBits && header.frames >= 1 && header.frames <= kMaxFrames;
}

}  // namespace ravelto::codec_worker
