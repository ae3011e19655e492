// ring-feed's record loop: reads blockFrames headers and frames from a byte
// source and hands each record to the FeedSession.
#pragma once

#include <cstddef>

#include "ring/FeedSession.h"
#include "ring/LineSink.h"

namespace ravelto::ring {

enum class ReadOutcome { Complete, EndOfInput, Error };

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills all `size` bytes, or reports the end of input (also in the middle
    // of the request) or an error with its errno in `error`.
    virtual ReadOutcome readExact(void* buffer, std::size_t size, int& error) = 0;
};

// A ByteSource over a file descriptor that retries interrupted reads.
class FdByteSource final : public ByteSource {
public:
    explicit FdByteSource(int fd) : fd_(fd) {}
    ReadOutcome readExact(void* buffer, std::size_t size, int& error) override;

private:
    int fd_;
};

inline constexpr int kFeedExitOk = 0;
inline constexpr int kFeedExitProtocolError = 1;
inline constexpr int kFeedExitSegment = 2;
inline constexpr int kFeedExitLayoutRefused = 3;

// Runs until the end of input (returns kFeedExitOk after the final lines) or
// a protocol error (returns kFeedExitProtocolError without them). The
// session must have been started.
int runFeedLoop(ByteSource& input, FeedSession& session, LineSink& log);

}  // namespace ravelto::ring
