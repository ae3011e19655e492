// Breadcrumb record cost in nanoseconds with 1 and 4 threads recording into
// one ring, against a baseline of what every record must do anyway: read the
// steady clock and bump a shared atomic counter.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "diagnostics/Breadcrumbs.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPerThread = 2'000'000;

// Runs body(t, i) kPerThread times on every thread and returns the average time per call of the
// slowest thread.
template <class Body>
double nsPerOperation(int threads, Body body) {
    // Workers spin on this flag until all threads exist, so that they run against each other and
    // thread creation is not timed.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    std::vector<double> ns(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load()) {
            }
            const auto start = Clock::now();
            for (int i = 0; i < kPerThread; ++i)
                body(t, i);
            // Every thread writes its own element, and the vector is read after the joins, so no
            // lock is needed.
            ns[std::size_t(t)] = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kPerThread;
        });
    }
    go = true;
    for (auto& w : workers)
        w.join();
    return *std::max_element(ns.begin(), ns.end());
}

}  // namespace

int main() {
    for (const int threads : {1, 4}) {
        // A new ring for each thread count keeps contended() and head() from carrying over between
        // runs.
        auto ring = std::make_unique<ravelto::diagnostics::BreadcrumbRing<512>>();
        std::atomic<std::uint64_t> counter{0};
        std::atomic<std::int64_t> sink{0};
        const double baseline = nsPerOperation(threads, [&](int, int) {
            const auto now = ravelto::diagnostics::crumbSteadyNowNs();
            // Storing the sum gives the clock reading and the count a use, so the baseline work is
            // not optimised away.
            sink.store(now + std::int64_t(counter.fetch_add(1, std::memory_order_relaxed)), std::memory_order_relaxed);
        });
        const double record = nsPerOperation(threads, [&](int t, int i) {
            ring->record(ravelto::diagnostics::CrumbKind::BlockSize, ravelto::diagnostics::CrumbThread::Audio, t, i);
        });
        // A ratio of 1.50 means a record costs half as much again as the baseline, for example 60
        // ns against 40 ns.
        std::printf(
            "crumbs: %d thread(s): record %.1f ns, clock + shared fetch-add %.1f ns, ratio %.2f; "
            "contended %llu of %llu\n",
            threads, record, baseline, record / baseline, static_cast<unsigned long long>(ring->contended()),
            static_cast<unsigned long long>(ring->head()));
    }
    return 0;
}
