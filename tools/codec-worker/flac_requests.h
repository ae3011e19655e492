#pragma once
// Request types 1 (FLAC encode) and 2 (FLAC decode).

#include "reply.h"
#include "request.h"

namespace ravelto::codec_worker {

Reply handleFlacEncode(const Request& request);
Reply handleFlacDecode(const Request& request);

}  // namespace ravelto::codec_worker
