#pragma once
// The worker's main loop over a pair of file descriptors.

namespace ravelto::codec_worker {

// Announces readiness, then answers requests strictly in order until the
// input ends or a length prefix is out of range. Open Opus streams are
// destroyed on the way out. Returns the process exit status.
int runWorker(int inputFd, int outputFd);

}  // namespace ravelto::codec_worker
