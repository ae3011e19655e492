#pragma once
// Request types 1 (FLAC encode) and 2 (FLAC decode).

#include "codec-worker/Reply.h"
#include "codec-worker/Request.h"

namespace ravelto::codec_worker {

Reply handleFlacEncode(const Request& request);
Reply handleFlacDecode(const Request& request);

}  // namespace ravelto::codec_worker
