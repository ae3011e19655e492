#pragma once

// Loads collaborators' files into the receive queue, on the message thread:
// decodes the whole file, resamples it to the processor's rate, gives its
// name a remote output bus and publishes it to the audio thread. A file that
// cannot be read, is empty or too long is refused with a log line and never
// half-loaded; the audio thread keeps playing what it had.

#include <cstdint>
#include <string>

#include "processor/AudioDecoder.h"
#include "processor/OutputBusAssigner.h"
#include "processor/ReceiveFileList.h"

namespace ravelto::processor {

class ReceiveLoader {
public:
    // Longest file taken, in seconds at the processor's rate: a whole file
    // lives in memory (4 bytes per sample, two channels at most).
    static constexpr std::int64_t kMaxSeconds = 3600;

    ReceiveLoader(AudioDecoder& audioDecoder, ReceiveFileList& fileList) : decoder_(audioDecoder), files_(fileList) {}

    // Each returns whether a file was queued or replaced. `rate` is the
    // processor's sample rate.
    bool loadReceiveFile(const std::string& path, std::int64_t startSample, double rate);
    bool replaceReceiveFile(const std::string& path, std::int64_t startSample, double rate);
    // At the position the file's broadcast-wave metadata gives (0 without).
    bool queueFileFromServer(const std::string& path, double rate);

    OutputBusAssigner& buses() noexcept { return busAssigner_; }

private:
    std::shared_ptr<ReceiveFile> decodeFile(const std::string& path, std::int64_t startSample, double rate,
                                            const char* tag);

    AudioDecoder& decoder_;
    ReceiveFileList& files_;
    OutputBusAssigner busAssigner_;
};

}  // namespace ravelto::processor
