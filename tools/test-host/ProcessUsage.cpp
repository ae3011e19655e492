/*
 * Takes snapshots of this process's resource use from getrusage and the files under /proc/self,
 * which ties it to Linux. Figures that cannot be read stay zero or empty and raise no error. CPU
 * times and switches are running totals, so the cost of a stretch is the difference between two
 * snapshots.
 */
#include "test-host/ProcessUsage.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace ravelto::test_host {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::set<int> ProcessUsage::threadIds() {
    std::set<int> ids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return ids;
    while (dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.')
            ids.insert(std::atoi(entry->d_name));
    ::closedir(tasks);
    return ids;
}

ProcessUsage ProcessUsage::now() {
    ProcessUsage usage;
    rusage self{};
    if (::getrusage(RUSAGE_SELF, &self) == 0) {
        usage.cpuSeconds = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                           1e-6 * double(self.ru_utime.tv_usec + self.ru_stime.tv_usec);
        usage.contextSwitches = self.ru_nvcsw + self.ru_nivcsw;
    }
    // A thread may end after it was listed; its files then read as empty, and it stays in the
    // table with no name and 0 ns.
    for (int id : threadIds()) {
        const std::string task = "/proc/self/task/" + std::to_string(id);
        Thread thread;
        thread.name = firstLine(task + "/comm");
        // The first field is the time spent on a CPU, in nanoseconds.
        thread.cpuNs = std::strtoull(firstLine(task + "/schedstat").c_str(), nullptr, 10);
        usage.threads[id] = thread;
    }
    return usage;
}

double ProcessUsage::residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return 0.0;
    // The kernel counts pages here: with 4096-byte pages, 25600 of them give 100.
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace ravelto::test_host
