#pragma once
// Runs the real codec-worker binary behind pipes and speaks its protocol:
// requests go to its standard input, framed replies come back from its
// standard output, and its standard error is kept in a temporary file so a
// chatty worker can never block. Every wait has a deadline, so a worker that
// stops answering fails the caller instead of hanging it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ravelto::codec_worker::testing {

using ByteVector = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Generous enough for sanitizer builds on a busy two-core machine.
inline constexpr std::chrono::milliseconds kDefaultDeadline = 60s;

struct RequestFields {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::uint8_t channels = 2;
    std::uint8_t bits = 24;
    std::uint32_t sampleRate = 48000;
    std::uint32_t frames = 960;
};

struct WorkerReply {
    std::uint32_t id = 0;
    std::uint8_t status = 0xFF;
    ByteVector payload;
    bool ok() const { return status == 0; }
};

// Length prefix, header and payload, as the companion sends them.
ByteVector encodeRequest(const RequestFields& fields, const ByteVector& payload);

class WorkerProcess {
public:
    // Starts `binary` with the given extra environment variables and waits for
    // its "READY" line; check started().
    explicit WorkerProcess(const std::string& binary,
                           const std::vector<std::pair<std::string, std::string>>& environment = {});
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }

    // Writes raw bytes; false when the worker stopped reading or the deadline passed.
    bool write(const ByteVector& bytes, std::chrono::milliseconds deadline = kDefaultDeadline);
    bool sendRequest(const RequestFields& fields, const ByteVector& payload) {
        return write(encodeRequest(fields, payload));
    }
    // The next reply frame, or nothing when the output closed or the deadline passed.
    std::optional<WorkerReply> readReply(std::chrono::milliseconds deadline = kDefaultDeadline);
    std::optional<WorkerReply> call(const RequestFields& fields, const ByteVector& payload = {}) {
        if (!sendRequest(fields, payload))
            return std::nullopt;
        return readReply();
    }

    // True when standard output reaches its end with no further bytes.
    bool outputEndsWithoutData(std::chrono::milliseconds deadline = kDefaultDeadline);
    void closeInput();
    // Stops reading replies, as a companion that went away would.
    void closeOutput();
    // The exit status once the worker exits (closing its input first), or
    // nothing when it has to be killed after the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline = kDefaultDeadline);

    std::string errorOutput() const;
    // Peak and current resident memory of the running worker in KiB (Linux).
    std::pair<long, long> residentMemoryKiB() const;

private:
    bool readExactly(std::uint8_t* data, std::size_t length, std::chrono::steady_clock::time_point until);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    ByteVector pending_;  // read from the worker but not yet consumed
    std::size_t pendingStart_ = 0;
    std::string errorPath_;
    bool started_ = false;
    bool exited_ = false;
    int exitStatus_ = -1;
};

}  // namespace ravelto::codec_worker::testing
