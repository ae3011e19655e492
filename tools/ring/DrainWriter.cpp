#include "ring/DrainWriter.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace ravelto::ring {

namespace {

// Writes all bytes, going on after partial and interrupted writes. Returns 0
// on success, else the errno; a write that takes nothing counts as EIO.
int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            return wrote == 0 ? EIO : errno;
        }
    }
    return 0;
}

}  // namespace

void runDrainWriter(BlockQueue& queue, int fd, std::atomic<int>& shutdown, LineSink& log) {
    while (auto record = queue.waitPop()) {
        const int error = writeAll(fd, record->data(), record->size());
        if (error != 0) {
            if (error != EPIPE)
                emitLine(log, "[ring-drain] write errno=%d (%s)", error, std::strerror(error));
            shutdown.store(1);
            return;
        }
    }
}

}  // namespace ravelto::ring
