// Throughput and CPU figures for ring-feed and ring-drain, run as the real
// processes against the driver simulator. Each figure is printed with its
// baseline from the same run:
//   - throughput as a multiple of real time (48,000 frames/s) and as a ratio
//     to a plain memcpy of the same bytes in the same block pattern;
//   - CPU at the nominal rate as a share of one core (goal: under 2 %).
// Usage: ring_bench [seconds per throughput run, default 3] [seconds per CPU run, default 5]
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ring/RingLayout.h"
#include "ring/tests/ChildProcess.h"

namespace {

using namespace ravelto::ring;
using ravelto::testing::ChildProcess;
using ravelto::testing::Millis;
using ravelto::testing::SpawnOptions;
using SteadyClock = std::chrono::steady_clock;

constexpr double kRealTime = 48000.0;
constexpr std::uint32_t kBlockFrames = 512;  // what the companion sends per block, about 10.7 ms

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

std::string segmentName(const char* tag) { return "/rvbench-" + std::to_string(getpid()) + "-" + tag; }

std::unique_ptr<ChildProcess> spawn(std::vector<std::string> argv,
                                    std::vector<std::pair<std::string, std::string>> env) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.env = std::move(env);
    return std::make_unique<ChildProcess>(options);
}

bool expectReady(ChildProcess& child, const char* what) {
    for (int i = 0; i < 4; ++i) {
        const auto line = child.readLine();
        if (line && *line == "READY")
            return true;
    }
    std::fprintf(stderr, "%s did not become ready: %s\n", what, child.stderrText().c_str());
    return false;
}

// CPU time of all threads of a process so far, in seconds, from the
// scheduler's nanosecond accounting.
double cpuSeconds(pid_t pid) {
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* dir = opendir(taskDir.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(taskDir + "/" + entry->d_name + "/schedstat");
            unsigned long long runNs = 0;
            if (stat >> runNs)
                total += static_cast<double>(runNs) / 1e9;
        }
        closedir(dir);
    }
    return total;
}

long long fieldOf(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size() + 1);
}

// The baseline: memcpy of `frames` frames in blocks into a ring-sized
// buffer, wrapping like the tools do. Returns frames per second.
double memcpyFramesPerSecond(std::uint64_t frames) {
    std::vector<std::uint8_t> ring(kSegmentBytes);
    std::vector<std::uint8_t> block(std::size_t{kBlockFrames} * kFrameBytes, 0x5a);
    RingView view(ring.data());
    std::uint32_t position = 0;
    const auto start = SteadyClock::now();
    for (std::uint64_t done = 0; done < frames; done += kBlockFrames)
        position = view.copyIn(position, block.data(), kBlockFrames);
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(ring.data());  // the copies must not be optimised away
    benchmark::ClobberMemory();
    return static_cast<double>(frames) / seconds;
}

std::string feedBlock(std::uint8_t fill) {
    std::string record(4 + std::size_t{kBlockFrames} * kFrameBytes, static_cast<char>(fill));
    const std::uint32_t n = kBlockFrames;
    std::memcpy(record.data(), &n, 4);
    return record;
}

struct FeedRun {
    double seconds = 0;
    long long accepted = 0;
    long long dropped = 0;
    double cpu = 0;
};

// Feeds blocks for `seconds`, as fast as possible or paced to real time.
FeedRun runFeed(double seconds, bool paced, const char* simRate) {
    const std::string in = segmentName("in");
    FeedRun run;
    {
        auto sim = spawn({RING_DRIVER_SIM_PATH, "--in", in, "--rate", simRate}, {});
        auto feed = spawn({RING_FEED_PATH}, {{"RV_IN_SHM_NAME", in}});
        if (!expectReady(*sim, "simulator") || !expectReady(*feed, "ring-feed"))
            std::exit(1);
        const std::string block = feedBlock(0x33);
        // Statistics lines must be read or the feed would block on its stdout.
        std::thread statusReader([&feed] { feed->readToEnd(Millis(600000)); });
        const double cpuBefore = cpuSeconds(feed->pid());
        const auto start = SteadyClock::now();
        std::uint64_t blocks = 0;
        while (secondsSince(start) < seconds) {
            if (paced) {
                std::this_thread::sleep_until(start +
                                              std::chrono::nanoseconds(blocks * kBlockFrames * 1000000000ull / 48000));
            }
            if (!feed->write(block))
                break;
            ++blocks;
        }
        run.cpu = cpuSeconds(feed->pid()) - cpuBefore;
        run.seconds = secondsSince(start);
        feed->closeStdin();
        feed->waitExit();
        statusReader.join();
        const std::string log = feed->stderrText();
        run.accepted = fieldOf(log, "framesAccepted");
        run.dropped = fieldOf(log, "framesDropped");
        sim->signal(SIGTERM);
        sim->waitExit();
    }
    shm_unlink(in.c_str());
    return run;
}

// The floor for a poller that sleeps 1 ms whenever it finds nothing to do:
// the CPU share of a thread doing only that, measured here.
double sleeperCpuShare(double seconds) {
    double share = 0;
    std::thread sleeper([&] {
        timespec cpuStart{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
        const auto start = SteadyClock::now();
        const timespec delay{0, 1000000};
        while (secondsSince(start) < seconds)
            nanosleep(&delay, nullptr);
        timespec cpuEnd{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
        const double cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) +
                           static_cast<double>(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
        share = cpu / secondsSince(start);
    });
    sleeper.join();
    return share;
}

struct DrainRun {
    double seconds = 0;
    std::uint64_t audioFrames = 0;
    std::uint64_t lostFrames = 0;
    double cpu = 0;
};

// Reads ring-drain's output for `seconds` while the simulator produces.
DrainRun runDrain(double seconds, const char* simRate) {
    const std::string out = segmentName("out");
    DrainRun run;
    {
        auto sim = spawn({RING_DRIVER_SIM_PATH, "--out", out, "--rate", simRate, "--signal", "silence"}, {});
        auto drain = spawn({RING_DRAIN_PATH}, {{"RV_OUT_SHM_NAME", out}});
        if (!expectReady(*sim, "simulator") || !expectReady(*drain, "ring-drain"))
            std::exit(1);
        // Parses the record stream in place from large reads, as the companion
        // would, so that the reader is not the bottleneck being measured.
        std::vector<std::uint8_t> buffer(1 << 20);
        std::size_t held = 0;
        const double cpuBefore = cpuSeconds(drain->pid());
        const auto start = SteadyClock::now();
        while (secondsSince(start) < seconds) {
            const std::size_t got = drain->readSome(buffer.data() + held, buffer.size() - held);
            if (got == 0)
                break;
            held += got;
            std::size_t at = 0;
            while (held - at >= 4) {
                std::uint32_t h = 0;
                std::memcpy(&h, buffer.data() + at, 4);
                if (h & 0x80000000u) {
                    run.lostFrames += h & 0x7fffffffu;
                    at += 4;
                    continue;
                }
                const std::size_t size = 4 + std::size_t{h} * kFrameBytes;
                if (held - at < size)
                    break;
                run.audioFrames += h;
                at += size;
            }
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
        }
        run.seconds = secondsSince(start);
        run.cpu = cpuSeconds(drain->pid()) - cpuBefore;
        drain->signal(SIGTERM);
        drain->readToEnd();
        drain->waitExit();
        sim->signal(SIGTERM);
        sim->waitExit();
    }
    shm_unlink(out.c_str());
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const double throughputSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const double cpuRunSeconds = argc > 2 ? std::atof(argv[2]) : 5.0;

    std::printf("ring bridges, 66 channels x 4 bytes = %zu bytes per frame, blocks of %u frames\n", kFrameBytes,
                kBlockFrames);

    const FeedRun feedMax = runFeed(throughputSeconds, false, "max");
    const DrainRun drainMax = runDrain(throughputSeconds, "max");
    const double baseline = memcpyFramesPerSecond(static_cast<std::uint64_t>(
        std::max(static_cast<double>(feedMax.accepted), static_cast<double>(drainMax.audioFrames))));
    std::printf("baseline memcpy into a ring buffer: %.0f frames/s = %.0fx real time\n", baseline,
                baseline / kRealTime);

    const double feedRate = static_cast<double>(feedMax.accepted) / feedMax.seconds;
    std::printf(
        "ring-feed  max: %.0f frames/s into the ring = %.0fx real time = %.3f of memcpy "
        "(%lld accepted, %lld dropped by a full ring, %.2f s)\n",
        feedRate, feedRate / kRealTime, feedRate / baseline, feedMax.accepted, feedMax.dropped, feedMax.seconds);
    // Emitted frames are what reached the reader; dropped ones left the ring
    // too but were only counted (the elastic window was full).
    const double drainRate = static_cast<double>(drainMax.audioFrames) / drainMax.seconds;
    std::printf(
        "ring-drain max: %.0f frames/s emitted to the reader = %.0fx real time = %.3f of memcpy "
        "(%llu emitted, %llu dropped behind a full elastic window, %.2f s)\n",
        drainRate, drainRate / kRealTime, drainRate / baseline, static_cast<unsigned long long>(drainMax.audioFrames),
        static_cast<unsigned long long>(drainMax.lostFrames), drainMax.seconds);

    const FeedRun feedNominal = runFeed(cpuRunSeconds, true, "48000");
    std::printf(
        "ring-feed  at 48000 frames/s: CPU %.2f %% of one core (%.3f s over %.2f s; %lld accepted, %lld dropped)\n",
        100.0 * feedNominal.cpu / feedNominal.seconds, feedNominal.cpu, feedNominal.seconds, feedNominal.accepted,
        feedNominal.dropped);
    const DrainRun drainNominal = runDrain(cpuRunSeconds, "48000");
    std::printf(
        "ring-drain at 48000 frames/s: CPU %.2f %% of one core (%.3f s over %.2f s; %llu emitted, %llu dropped)\n",
        100.0 * drainNominal.cpu / drainNominal.seconds, drainNominal.cpu, drainNominal.seconds,
        static_cast<unsigned long long>(drainNominal.audioFrames),
        static_cast<unsigned long long>(drainNominal.lostFrames));
    std::printf("baseline: a thread that only sleeps 1 ms in a loop uses %.2f %% of one core here\n",
                100.0 * sleeperCpuShare(cpuRunSeconds));
    return 0;
}
