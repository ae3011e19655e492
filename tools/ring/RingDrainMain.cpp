// ring-drain: empties the driver's audio-out ring continuously and streams
// it to standard output as records, with gap markers where a slow reader
// forced frames to be dropped.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "ring/BlockQueue.h"
#include "ring/DrainConfig.h"
#include "ring/DrainReader.h"
#include "ring/DrainWriter.h"
#include "ring/RingLayout.h"
#include "ring/RingSegment.h"

namespace {

using namespace ravelto::ring;

// Set by SIGTERM/SIGINT and by the writer when output fails.
std::atomic<int> gShutdown{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

constexpr int kExitOk = 0;
// Returned only when the segment could not be opened, sized or mapped; a shutdown through
// gShutdown ends with kExitOk, even when failed output caused it.
constexpr int kExitSegment = 2;

// Only stores the flag, since little else is allowed inside a signal handler; the polling loop in
// main notices it and does the actual shutdown.
extern "C" void OnSignal(int) { gShutdown.store(1); }

class StderrLog final : public LineSink {
public:
    // Called from the main thread and the writer thread. A single fprintf per line keeps text and
    // newline together, because stdio locks the stream for each call.
    void line(const char* text) override { std::fprintf(stderr, "%s\n", text); }
};

void installSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A reader that went away must show up as a write error, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
}

// Nothing here is fatal: when stdout is a pipe, for instance, setsockopt fails with ENOTSOCK and
// draining goes on with the default buffer.
void applySendBuffer(LineSink& log) {
    const char* text = std::getenv("RV_RING_READER_SNDBUF_BYTES");
    const SendBufferSetting setting = parseSendBufferBytes(text);
    if (setting.kind == SendBufferSetting::Kind::Unset)
        return;
    if (setting.kind == SendBufferSetting::Kind::Refused) {
        emitLine(
            log,
            "[ring-drain] RV_RING_READER_SNDBUF_BYTES=%.32s refused (16384..8388608 only) — stdout keeps its default "
            "buffer",
            text);
        return;
    }
    const int asked = static_cast<int>(setting.bytes);
    if (setsockopt(1, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked) != 0) {
        // Saved at once, because later library calls may overwrite errno.
        const int error = errno;
        emitLine(log, "[ring-drain] stdout SO_SNDBUF: asked %zu, setsockopt errno=%d (%s) — kept the default",
                 setting.bytes, error, std::strerror(error));
        return;
    }
    // Reads back what the kernel granted, which may differ from the request: Linux caps it and
    // reports double the value, so 65536 can come back as 131072. -1 means the size could not be
    // read.
    int got = 0;
    socklen_t length = sizeof got;
    if (getsockopt(1, SOL_SOCKET, SO_SNDBUF, &got, &length) != 0)
        got = -1;
    emitLine(log, "[ring-drain] stdout SO_SNDBUF: asked %zu got %d (C9)", setting.bytes, got);
}

void sleepOneMs() {
    const timespec delay{0, 1000000};
    nanosleep(&delay, nullptr);
}

}  // namespace

int main() {
    // Must precede any output. The writer is given descriptor 1 itself, so text held back in a
    // stdio buffer could land among the records.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    installSignals();
    StderrLog log;
    applySendBuffer(log);

    MappedSegment segment = MappedSegment::open(drainSegmentName(std::getenv("RV_OUT_SHM_NAME")));
    if (!segment.mapped()) {
        emitLine(log, "[ring-drain] %s errno=%d (%s)", segmentStepName(segment.failedStep()), segment.error(),
                 std::strerror(segment.error()));
        return kExitSegment;
    }
    // Sent after mapping succeeded and before the writer thread exists, so it precedes every
    // record.
    std::fputs("READY\n", stdout);

    const ElasticBounds bounds{parseElasticBytes(std::getenv("RV_RING_READER_ELASTIC_BYTES")),
                               parseElasticFrames(std::getenv("RV_RING_READER_ELASTIC_FRAMES"))};
    constexpr double kMiB = 1024.0 * 1024.0;
    // 48000 * 264 = 12,672,000 bytes per second; a 64 MiB window would thus be logged as 5.30 s.
    constexpr double kBytesPerSecond = 48000.0 * static_cast<double>(kFrameBytes);
    emitLine(
        log, "[ring-drain] elastic window: bytes=%zu (%.1f MB, %.2f s @48k) frames=%u (%.1f MB) — the BYTE bound binds",
        bounds.bytes, static_cast<double>(bounds.bytes) / kMiB, static_cast<double>(bounds.bytes) / kBytesPerSecond,
        bounds.frames, static_cast<double>(bounds.frames) * static_cast<double>(kFrameBytes) / kMiB);

    BlockQueue queue;
    MonotonicClock clock;
    DrainReader reader(RingView(segment.base()), queue, bounds, log, clock);
    // If the thread cannot be started std::thread throws and the process ends
    // abnormally: without a writer there is nothing useful to do.
    std::thread writer([&queue, &log] { runDrainWriter(queue, 1, gShutdown, log); });

    // Sleeps only after an empty poll, so a backlog is drained without pauses. At 48 kHz one sleep
    // lets about 48 frames arrive, against a ring capacity of 47,999.
    while (gShutdown.load() == 0) {
        if (reader.poll() == DrainReader::Poll::Empty)
            sleepOneMs();
    }

    reader.finish();
    // After the join no other thread uses the queue or the log, so the figures below are final.
    writer.join();

    const DrainStats& stats = reader.stats();
    const BlockQueue::HighMarks high = queue.highMarks();
    emitLine(log,
             "[ring-drain] exit: framesEmitted=%llu framesLost=%llu overrunEvents=%u ringNearFullPolls=%u "
             "queuedBytesHigh=%zu (%.1f MB of %.1f MB cap) queuedFramesHigh=%u",
             static_cast<unsigned long long>(stats.framesEmitted), static_cast<unsigned long long>(stats.framesLost),
             stats.overrunEvents, stats.ringNearFullPolls, high.queuedBytesHigh,
             static_cast<double>(high.queuedBytesHigh) / kMiB, static_cast<double>(bounds.bytes) / kMiB,
             high.queuedFramesHigh);
    // The reader's RingView still holds the old base address, so the reader must not be polled
    // after this.
    segment.unmap();
    return kExitOk;
}
