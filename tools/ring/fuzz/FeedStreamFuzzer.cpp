// Fuzzes ring-feed's handling of its standard input (and of the heads it
// finds in the segment): the first 9 bytes are the segment's writeHead,
// readHead and version stamp, the rest is the input stream. A fake driver
// consumes frames now and then (and sometimes writes nonsense into its
// head), and time moves on with every read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ring/FeedLoop.h"
#include "ring/FeedSession.h"
#include "ring/RingLayout.h"

namespace {

using namespace ravelto::ring;

class NullSink final : public LineSink {
public:
    void line(const char* text) override { lines += text[0] != '\0'; }
    std::size_t lines = 0;
};

class SteppingClock final : public Clock {
public:
    std::uint64_t nowMs() override { return now; }
    std::uint64_t now = 5000;
};

// Serves the fuzz input as standard input; between reads the driver takes
// some frames and the clock advances.
class FuzzInput final : public ByteSource {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size, RingView ring, SteppingClock& clock)
        : data_(data), size_(size), ring_(ring), clock_(clock) {}

    ReadOutcome readExact(void* buffer, std::size_t size, int& error) override {
        ++reads_;
        clock_.now += 7 * (reads_ % 5) * (reads_ % 7);  // sometimes still, sometimes over a second
        const std::uint32_t writeHead = ring_.loadWriteHead() % kRingFrames;
        const std::uint32_t readHead = ring_.loadReadHead() % kRingFrames;
        if (reads_ % 13 == 0) {
            // A misbehaving driver: a ring that looks full, or a head out of range.
            ring_.storeReadHead(reads_ % 26 == 0 ? advance(writeHead, 1)
                                                 : 0xFFFFFFF0u - static_cast<std::uint32_t>(reads_));
        } else if (reads_ % 3 == 0) {
            ring_.storeReadHead(advance(readHead, occupancy(writeHead, readHead) / 2));
        }
        const std::size_t n = std::min(size, size_ - at_);
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        if (n == size)
            return ReadOutcome::Complete;
        if (reads_ % 11 == 0) {
            error = 5;
            return ReadOutcome::Error;
        }
        return ReadOutcome::EndOfInput;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t reads_ = 0;
    RingView ring_;
    SteppingClock& clock_;
};

std::uint8_t* segmentMemory() {
    static std::vector<std::uint64_t> storage(kSegmentBytes / 8 + 1);
    return reinterpret_cast<std::uint8_t*>(storage.data());
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9)
        return 0;
    RingView ring(segmentMemory());
    ring.storeWriteHead(le32(data));
    ring.storeReadHead(le32(data + 4));
    ring.storeVersion(data[8]);

    NullSink status;
    NullSink log;
    SteppingClock clock;
    FeedSession session(ring, "fuzz-in", status, log, clock);
    if (!session.start()) {
        if (data[8] <= kLayoutVersion)
            std::abort();  // refused a layout it understands
        return 0;
    }
    if (ring.loadWriteHead() >= kRingFrames || ring.loadReadHead() >= kRingFrames ||
        ring.loadWriteHead() != ring.loadReadHead()) {
        std::abort();  // start-up must leave an empty ring inside the contract
    }

    FuzzInput input(data + 9, size - 9, ring, clock);
    const int status_code = runFeedLoop(input, session, log);
    const FeedCounters& c = session.counters();
    if (c.framesReceivedFromApp != c.framesWrittenToRing + c.framesDroppedRingFull)
        std::abort();
    if (ring.loadWriteHead() >= kRingFrames)
        std::abort();
    if (status_code != kFeedExitOk && status_code != kFeedExitProtocolError)
        std::abort();
    return 0;
}
