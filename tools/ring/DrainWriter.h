// ring-drain's writer side: takes records off the queue and writes each one
// whole to the output descriptor. It may block on a slow reader; the queue in
// front of it absorbs that.
#pragma once

#include <atomic>

#include "ring/BlockQueue.h"
#include "ring/LineSink.h"

namespace ravelto::ring {

// Runs until the queue is closed and empty, or until a write fails; a
// failure sets `shutdown` so that the reader stops too. A broken pipe is the
// normal way for the companion to leave and is not logged.
void runDrainWriter(BlockQueue& queue, int fd, std::atomic<int>& shutdown, LineSink& log);

}  // namespace ravelto::ring
