// ring-feed: copies blocks of frames from standard input into the driver's
// audio-in ring and reports its state on standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ring/FeedLoop.h"
#include "ring/FeedSession.h"
#include "ring/RingLayout.h"
#include "ring/RingSegment.h"

namespace {

using namespace ravelto::ring;

// Status lines are read by the companion as they happen.
class StdoutStatus final : public LineSink {
public:
    void line(const char* text) override {
        std::fputs(text, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

class StderrLog final : public LineSink {
public:
    void line(const char* text) override {
        std::fputs(text, stderr);
        std::fputc('\n', stderr);
    }
};

// The real driver's segment unless the environment names another one (tests
// and side-by-side installations use their own).
const char* segmentName() {
    const char* name = std::getenv("RV_IN_SHM_NAME");
    return name != nullptr && name[0] != '\0' ? name : kAudioInName;
}

}  // namespace

int main() {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    StdoutStatus status;
    StderrLog log;

    const char* name = segmentName();
    MappedSegment segment = MappedSegment::open(name);
    if (!segment.mapped()) {
        emitLine(log, "[ring-feed] %s errno=%d (%s)", segmentStepName(segment.failedStep()), segment.error(),
                 std::strerror(segment.error()));
        return kFeedExitSegment;
    }

    MonotonicClock clock;
    FeedSession session(RingView(segment.base()), name, status, log, clock);
    if (!session.start()) {
        segment.unmap();
        return kFeedExitLayoutRefused;
    }
    FdByteSource input(0);
    const int exitStatus = runFeedLoop(input, session, log);
    segment.unmap();
    return exitStatus;
}
