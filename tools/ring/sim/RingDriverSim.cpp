// ring-driver-sim: stands in for the virtual audio driver so that ring-feed
// and ring-drain can be run and tested against a real peer process. It maps
// the two segments, consumes audio-in and produces audio-out in periods at a
// chosen rate, and takes commands on standard input (one per line):
//
//   stall in|out|both      stop moving that ring (its head stays where it is)
//   resume in|out|both     move it again
//   produce N              write N frames into audio-out now, in one period
//   consume N              take up to N frames out of audio-in now
//   stamp N                stamp layout version N into audio-out
//   status                 print a STATUS line (and flush the capture file)
//   quit                   print the final STATUS line and exit
//
// Each command is answered with "OK <command>" (or "ERROR <command>") on
// standard output, after "READY". SIGTERM and SIGINT end it like "quit".
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "ring/RingLayout.h"
#include "ring/RingSegment.h"
#include "ring/sim/SimEngine.h"

namespace {

using namespace ravelto::ring;
using namespace ravelto::ring::sim;

// Written by the signal handler and polled by Simulator::run once per turn, so a signal ends the
// run between two steps, never in the middle of a copy.
std::atomic<int> gStop{0};
extern "C" void onStopSignal(int) { gStop.store(1); }

// The three pointers refer to strings in argv, not copies. A null ring name means that ring is not
// used in this run.
struct Options {
    const char* inName = nullptr;
    const char* outName = nullptr;
    std::uint32_t rate = 48000;  // frames per second
    bool maxRate = false;
    std::uint32_t period = 512;  // frames per period
    Signal signal = Signal::Counter;
    const char* capturePath = nullptr;
    unsigned outStamp = kLayoutVersion;
    bool stallIn = false;
    bool stallOut = false;
};

void usage() {
    std::fputs(
        "usage: ring-driver-sim [--in NAME] [--out NAME] [--rate FRAMES_PER_S|max] [--period FRAMES]\n"
        "                       [--signal counter|silence|sine] [--capture FILE] [--out-stamp N]\n"
        "                       [--stall-in] [--stall-out]\n",
        stderr);
}

// Accepts only a decimal number that fills the whole string: "12x" fails because end stops at the
// x, "" because end never moves. errno is cleared first since strtoul sets it on overflow but does
// not reset it on success. A leading minus is refused here because strtoul would accept and wrap
// it. value is overwritten even when the result is false.
bool parseUnsigned(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-' && value <= max;
}

// The two stall flags are tested before hasValue, so they may come last on the line. Each other
// option takes the next word by way of ++i, which is in range only because hasValue was checked
// first.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long number = 0;
        if (arg == "--stall-in") {
            options.stallIn = true;
        } else if (arg == "--stall-out") {
            options.stallOut = true;
        } else if (!hasValue) {
            return std::nullopt;
        } else if (arg == "--in") {
            options.inName = argv[++i];
        } else if (arg == "--out") {
            options.outName = argv[++i];
        } else if (arg == "--rate") {
            const char* value = argv[++i];
            if (std::strcmp(value, "max") == 0) {
                options.maxRate = true;
            } else if (parseUnsigned(value, 10000000, number) && number > 0) {
                options.rate = static_cast<std::uint32_t>(number);
            } else {
                return std::nullopt;
            }
        } else if (arg == "--period") {
            if (!parseUnsigned(argv[++i], kRingFrames - 1, number) || number == 0)
                return std::nullopt;
            options.period = static_cast<std::uint32_t>(number);
        } else if (arg == "--signal") {
            const auto signal = parseSignal(argv[++i]);
            if (!signal)
                return std::nullopt;
            options.signal = *signal;
        } else if (arg == "--capture") {
            options.capturePath = argv[++i];
        } else if (arg == "--out-stamp") {
            if (!parseUnsigned(argv[++i], 255, number))
                return std::nullopt;
            options.outStamp = static_cast<unsigned>(number);
        } else {
            return std::nullopt;
        }
    }
    // One ring is enough to run with; the engine treats the other as absent and moves nothing for
    // it.
    if (options.inName == nullptr && options.outName == nullptr)
        return std::nullopt;
    return options;
}

std::optional<MappedSegment> mapOrReport(const char* name) {
    MappedSegment segment = MappedSegment::open(name);
    if (!segment.mapped()) {
        std::fprintf(stderr, "[ring-driver-sim] %s %s errno=%d (%s)\n", segmentStepName(segment.failedStep()), name,
                     segment.error(), std::strerror(segment.error()));
        return std::nullopt;
    }
    return segment;
}

// Monotonic time, so setting the wall clock cannot stretch or shorten a period.
std::uint64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Single-threaded: one loop alternates between moving frames and running commands, so a command
// never overlaps an engine call. The options and the engine are held by reference and must outlive
// this object.
class Simulator {
public:
    Simulator(const Options& options, SimEngine& engine, std::FILE* capture)
        : options_(options),
          engine_(engine),
          capture_(capture),
          stallIn_(options.stallIn),
          stallOut_(options.stallOut) {
        // Without a capture file captureFn_ stays empty, which SimEngine::consume checks before
        // calling it. The lambda holds this, so the object must stay where it was built.
        if (capture_ != nullptr) {
            captureFn_ = [this](const std::uint8_t* frames, std::uint32_t count) {
                std::fwrite(frames, kFrameBytes, count, capture_);
            };
        }
    }

    void run() {
        // 512 frames at 48000 per second give 10666666 ns, rounded down. The product is taken in
        // 64 bits because 512 * 1000000000 does not fit in 32, and the parser has already refused
        // a rate of zero.
        const std::uint64_t periodNs = std::uint64_t{options_.period} * 1000000000u / options_.rate;
        std::uint64_t deadline = nowNs() + periodNs;
        while (gStop.load() == 0 && !quit_) {
            if (options_.maxRate) {
                std::uint32_t moved = 0;
                if (!stallIn_)
                    moved += engine_.consume(kRingFrames, captureFn_);
                if (!stallOut_)
                    moved += engine_.produceWhatFits(kRingFrames);
                // While frames move, commands are only polled for; when both rings are stuck or
                // stalled the 50 µs wait keeps the loop from spinning.
                waitForCommands(moved > 0 ? 0 : 50000);
                continue;
            }
            const std::uint64_t now = nowNs();
            // The wait may end early for a command or a signal, so the clock is read again on the
            // next turn rather than taking the deadline as reached.
            if (now < deadline) {
                waitForCommands(deadline - now);
                continue;
            }
            if (!stallIn_)
                engine_.consume(options_.period, captureFn_);
            if (!stallOut_)
                engine_.produce(options_.period);
            // Counted from the old deadline, not from now, so small delays do not add up. Waking
            // three periods late runs the missed periods back to back until the schedule is met
            // again.
            deadline += periodNs;
            // After a long hiccup (a stopped process, a loaded machine) pick up
            // from now rather than bursting to catch up.
            if (now > deadline + 10 * periodNs)
                deadline = now + periodNs;
        }
        // Reached after a signal as well as after "quit", which is why runCommand prints nothing
        // itself for "quit".
        printStatus();
    }

private:
    // Waits up to `timeoutNs` for commands on standard input and runs them.
    void waitForCommands(std::uint64_t timeoutNs) {
        const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000u),
                               static_cast<long>(timeoutNs % 1000000000u)};
        // A closed input would make ppoll return at once every time and turn the pacing into a
        // busy loop, so the time is slept instead. A stop signal cuts the sleep short and run then
        // sees gStop.
        if (inputClosed_) {
            if (timeoutNs > 0)
                nanosleep(&timeout, nullptr);
            return;
        }
        pollfd fd{0, POLLIN, 0};
        // ppoll takes the timeout in nanoseconds; poll's whole milliseconds would be too coarse
        // for short periods. A timeout and an interruption both just return to run.
        if (ppoll(&fd, 1, &timeout, nullptr) <= 0)
            return;
        char buffer[4096];
        const ssize_t got = read(0, buffer, sizeof buffer);
        // End of input does not stop the simulator: it keeps moving frames without commands until
        // a signal arrives. Only an interrupted read leaves the input open for another try.
        if (got <= 0) {
            if (got == 0 || errno != EINTR)
                inputClosed_ = true;
            return;
        }
        // A read can end inside a line or hold several. After "stall in\nsta" the first command
        // runs and "sta" waits in pending_ for the rest; text that never gets its newline is never
        // run.
        pending_.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t newline; (newline = pending_.find('\n')) != std::string::npos;) {
            const std::string command = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            runCommand(command);
        }
    }

    // An unknown word changes neither flag and returns false, which the caller answers with ERROR.
    static bool setStall(const std::string& which, bool value, bool& in, bool& out) {
        if (which == "in" || which == "both")
            in = value;
        if (which == "out" || which == "both")
            out = value;
        return which == "in" || which == "out" || which == "both";
    }

    void runCommand(const std::string& command) {
        const std::size_t space = command.find(' ');
        const std::string verb = command.substr(0, space);
        // Without a space, space + 1 would wrap to 0 and pass the whole command as its own
        // argument, hence the separate case.
        const std::string argument = space == std::string::npos ? std::string() : command.substr(space + 1);
        unsigned long number = 0;
        bool ok = true;
        if (verb == "stall" || verb == "resume") {
            ok = setStall(argument, verb == "stall", stallIn_, stallOut_);
        } else if (verb == "produce" && parseUnsigned(argument.c_str(), kRingFrames, number)) {
            engine_.produce(static_cast<std::uint32_t>(number));
        } else if (verb == "consume" && parseUnsigned(argument.c_str(), kRingFrames, number)) {
            engine_.consume(static_cast<std::uint32_t>(number), captureFn_);
        } else if (verb == "stamp" && parseUnsigned(argument.c_str(), 255, number)) {
            engine_.stampOut(static_cast<std::uint8_t>(number));
        } else if (verb == "status") {
            // The STATUS line is itself the answer; no OK follows.
            printStatus();
            return;
        } else if (verb == "quit") {
            quit_ = true;
            return;
        } else {
            ok = false;
        }
        std::printf("%s %s\n", ok ? "OK" : "ERROR", command.c_str());
        // Standard output is fully buffered when it is a pipe, so without the flush a peer waiting
        // for the answer would hang.
        std::fflush(stdout);
    }

    void printStatus() {
        // Flushed before the STATUS line goes out, so whoever has read the line finds the frames
        // it counts in the file.
        if (capture_ != nullptr)
            std::fflush(capture_);
        const SimCounters& c = engine_.counters();
        std::printf("STATUS consumedIn=%llu producedOut=%llu skippedOut=%llu inOccupancy=%u outOccupancy=%u\n",
                    static_cast<unsigned long long>(c.consumedIn), static_cast<unsigned long long>(c.producedOut),
                    static_cast<unsigned long long>(c.skippedOut), engine_.inOccupancy(), engine_.outOccupancy());
        std::fflush(stdout);
    }

    const Options& options_;
    SimEngine& engine_;
    std::FILE* capture_;
    SimEngine::Capture captureFn_;
    bool stallIn_;
    bool stallOut_;
    bool inputClosed_ = false;
    bool quit_ = false;
    std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    // The handlers are in place before READY, so a peer may signal as soon as it has seen that
    // line. The flags stay zero, without SA_RESTART, so a signal breaks a blocking read with EINTR
    // and the loop can notice gStop.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A reader that closes our standard output then causes a failed write instead of ending the
    // process before the capture file is closed.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<MappedSegment> in;
    std::optional<MappedSegment> out;
    if (options->inName != nullptr && !(in = mapOrReport(options->inName)))
        return 2;
    if (options->outName != nullptr && !(out = mapOrReport(options->outName)))
        return 2;

    std::FILE* capture = nullptr;
    if (options->capturePath != nullptr && (capture = std::fopen(options->capturePath, "wb")) == nullptr) {
        std::fprintf(stderr, "[ring-driver-sim] cannot open %s: %s\n", options->capturePath, std::strerror(errno));
        return 2;
    }

    // The views are built on the segments' base addresses, so in and out must stay alive until run
    // has returned.
    std::optional<RingView> inView;
    std::optional<RingView> outView;
    if (in)
        inView.emplace(in->base());
    if (out)
        outView.emplace(out->base());
    SimEngine engine(inView, outView, options->signal);
    // Stamped before READY, so a peer started after that line finds the version in place. The
    // parser keeps the value at 255 or below, so the cast loses nothing.
    engine.stampOut(static_cast<std::uint8_t>(options->outStamp));

    std::puts("READY");
    std::fflush(stdout);
    // The capture file may be closed only after run returns, because both consume and the final
    // status still use it.
    Simulator(*options, engine, capture).run();
    if (capture != nullptr)
        std::fclose(capture);
    return 0;
}
