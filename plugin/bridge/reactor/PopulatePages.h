#pragma once

// Faults in the pages of a stretch of memory for writing without changing a
// byte of it, so that a later first write (on the audio thread) finds the
// page there. Linux: madvise(MADV_POPULATE_WRITE); where the system cannot,
// it does nothing and the first write takes the fault as before.

#include <cstddef>

namespace ravelto::bridge::reactor {

void populatePages(void* start, std::size_t length);

}  // namespace ravelto::bridge::reactor
