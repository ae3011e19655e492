#pragma once

// Faults in every page a stretch of memory touches, for writing, without
// changing a byte of it, so that a later first write (on the audio thread)
// finds the page there and costs no more than any other write. Linux: madvise(MADV_POPULATE_WRITE); where the system
// cannot, it does nothing and the first write takes the fault as before.

#include <cstddef>

namespace ravelto::bridge::reactor {

void populatePages(void* start, std::size_t length);

}  // namespace ravelto::bridge::reactor
