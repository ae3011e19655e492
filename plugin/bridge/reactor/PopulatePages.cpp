#include "bridge/reactor/PopulatePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C library headers lack the name
#endif

namespace ravelto::reactor {

void populatePages(void* start, std::size_t length) {
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Every page the stretch touches, the partial ones at either end too:
    // populating does not change a byte, so a page shared with memory in use
    // is safe, and consecutive stretches leave no page out between them.
    const std::uintptr_t from = std::uintptr_t(start) / page * page;
    const std::uintptr_t to = (std::uintptr_t(start) + length + page - 1) / page * page;
    if (to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace ravelto::reactor
