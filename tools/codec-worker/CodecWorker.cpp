// codec-worker: FLAC and Opus conversion for the companion application over
// standard input and output. Takes no arguments.

#include <csignal>

#include "codec-worker/WorkerLoop.h"

int main() {
    // A companion that stops reading must not kill the worker; a failed reply
    // write is simply dropped.
    std::signal(SIGPIPE, SIG_IGN);
    return ravelto::codec_worker::runWorker(0, 1);
}
