#include "codec-worker/WorkerLoop.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "codec-worker/Dispatch.h"
#include "codec-worker/OpusStream.h"
#include "codec-worker/Reply.h"
#include "codec-worker/Request.h"

namespace ravelto::codec_worker {
namespace {

// False at the end of input or on a read error.
bool readExactly(int fd, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::read(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int runWorker(int inputFd, int outputFd) {
    // The companion waits for this line before it sends anything.
    std::fputs("READY\n", stdout);
    std::fflush(stdout);

    for (;;) {
        std::uint8_t prefix[4];
        if (!readExactly(inputFd, prefix, sizeof prefix))
            break;
        const std::uint32_t length = ByteReader::loadU32(prefix);
        if (!requestLengthValid(length))
            break;  // the framing is lost: stop rather than guess
        const auto body = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        if (!readExactly(inputFd, body.get(), length))
            break;

        const std::optional<Request> request = parseRequestBody(Bytes(body.get(), length));
        if (!request)
            break;  // cannot happen for a valid length; kept as a guard
        const Reply reply = handleRequest(*request);
        respond(outputFd, request->header.id, reply.status, reply.payload.data(), reply.payload.size());
    }
    destroyAllOpusStreams();
    return 0;
}

}  // namespace ravelto::codec_worker
