#pragma once
// One request in, one reply out: the common header check and the table of
// request types.

#include "codec-worker/Reply.h"
#include "codec-worker/Request.h"

namespace ravelto::codec_worker {

Reply handleRequest(const Request& request);

}  // namespace ravelto::codec_worker
