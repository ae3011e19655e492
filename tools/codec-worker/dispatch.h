#pragma once
// One request in, one reply out: the common header check and the table of
// request types.

#include "reply.h"
#include "request.h"

namespace ravelto::codec_worker {

Reply handleRequest(const Request& request);

}  // namespace ravelto::codec_worker
