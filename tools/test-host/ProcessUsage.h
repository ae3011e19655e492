#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace ravelto::test_host {

// What this process has used so far, read from the kernel's accounting: CPU
// time and context switches of the whole process, CPU time of each thread,
// resident memory. Lets the host tell its own share of a run from the
// plug-in's: every thread born after the host's own threads were up belongs
// to the loaded plug-in.
struct ProcessUsage {
    struct Thread {
        std::string name;
        std::uint64_t cpuNs = 0;
    };
    double cpuSeconds = 0.0;  // user + system
    std::int64_t contextSwitches = 0;
    std::map<int, Thread> threads;  // by thread id

    static ProcessUsage now();
    static std::set<int> threadIds();
    static double residentMegabytes();
};

}  // namespace ravelto::test_host
