#include "bridge/reactor/PopulatePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C library headers lack the name
#endif

namespace ravelto::bridge::reactor {

void populatePages(void* start, std::size_t length) {
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Whole pages only, inside the stretch: the partial pages at either end
    // are simply faulted by their first write.
    const std::uintptr_t from = (std::uintptr_t(start) + page - 1) / page * page;
    const std::uintptr_t to = (std::uintptr_t(start) + length) / page * page;
    if (to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace ravelto::bridge::reactor
