#include "bridge/reactor/PopulatePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C library headers lack the name
#endif

namespace ravelto::bridge::reactor {
namespace {

inline void touch(std::uint8_t* byte) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("lock orb $0, %0" : "+m"(*byte));
#else
    __atomic_fetch_or(byte, std::uint8_t(0), __ATOMIC_RELAXED);
#endif
}

}  // namespace

void populatePages(void* start, std::size_t length) {
    static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Every page the stretch touches, the partial ones at either end too:
    // populating does not change a byte, so a page shared with memory in use
    // is safe, and consecutive stretches leave no page out between them.
    const std::uintptr_t from = std::uintptr_t(start) / page * page;
    const std::uintptr_t to = (std::uintptr_t(start) + length + page - 1) / page * page;
    if (to <= from)
        return;
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    // Under a hypervisor that keeps its own copy of the page tables, a page
    // the kernel has just mapped still costs an exit on its first write, a
    // few microseconds that would land on the audio thread. One write per
    // page here takes that too. The byte written is inside the stretch, and
    // a locked "or" of zero changes nothing even should the audio thread
    // write the same byte at that moment.
    const std::uintptr_t first = std::uintptr_t(start);
    for (std::uintptr_t at = from; at < to; at += page)
        touch(reinterpret_cast<std::uint8_t*>(at < first ? first : at));
}

}  // namespace ravelto::bridge::reactor
