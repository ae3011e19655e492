#pragma once

// Loads collaborators' files into the receive queue, on the message thread:
// decodes the whole file from the descriptor it was opened with, gives its
// name a remote output bus and publishes it to the audio thread (which
// resamples it as it plays). A file that cannot be opened safely or read,
// that is cut short, empty, too wide, too long, too slow to read, or over
// the process's memory budget is refused with a log line (and reported
// through onRefused) and never half-loaded; the audio thread keeps playing
// what it had.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/AudioDecoder.h"
#include "audio/OpenedFile.h"
#include "audio/OutputBusAssigner.h"
#include "audio/ReceiveFileList.h"
#include "audio/ReceiveMemoryBudget.h"

namespace ravelto::audio {

class ReceiveLoader {
public:
    // Longest file taken, in seconds of its own audio: a whole file lives in
    // memory (4 bytes per sample, two channels at most).
    static constexpr std::int64_t kMaxSeconds = 3600;
    // Starts, and broadcast-wave references, farther from 0 than this are
    // refused: 2^53 samples are some 6,000 years at 48 kHz, and within it a
    // start scaled to another rate plus a length cannot overflow.
    static constexpr std::int64_t kFarthestStart = std::int64_t(1) << 53;
    // What one load may take on the message thread. Work is bounded by the
    // file's bytes and frames, so this is a backstop: an hour of stereo FLAC
    // or Ogg Vorbis decodes in about a minute on a busy two-core machine;
    // past two minutes the file is refused rather than the host kept frozen.
    static constexpr std::chrono::milliseconds kTimeLimit{120'000};

    // Why a file was refused, as reported ("receive-refused" breadcrumb).
    enum class Refusal : std::int64_t {
        NotFound = 1,     // nothing there, or a directory
        NotAFile = 2,     // a symbolic link, FIFO, device; a relative path
        Unreadable = 3,   // not audio we read, or damaged
        CutShort = 4,     // ends before its header says
        TooWide = 5,      // more channels than are read
        Empty = 6,        // no frames or no channels
        TooLong = 7,      // over kMaxSeconds
        OverBudget = 8,   // the process's memory budget has no room
        TooSlow = 9,      // over kTimeLimit
        QueueFull = 10,   // ReceiveFileList::kMaxQueued files already queued
        OutOfRange = 11,  // a start or time reference past kFarthestStart
        BadRate = 12,     // a sample rate no one records at
    };

    ReceiveLoader(AudioDecoder& audioDecoder, ReceiveFileList& fileList,
                  ReceiveMemoryBudget& budget = ReceiveMemoryBudget::process());
    ~ReceiveLoader();
    ReceiveLoader(const ReceiveLoader&) = delete;
    ReceiveLoader& operator=(const ReceiveLoader&) = delete;

    // Each returns whether a file was queued or replaced. `rate` is the
    // processor's sample rate now: the rate a given start is counted at.
    bool loadReceiveFile(OpenedFile file, std::int64_t startSample, double rate);
    bool replaceReceiveFile(OpenedFile file, std::int64_t startSample, double rate);
    // At the position the file's broadcast-wave metadata gives (0 without).
    bool queueFileFromServer(OpenedFile file, double rate);
    // The same by absolute path (OpenedFile::atAbsolutePath).
    bool loadReceiveFile(const std::string& path, std::int64_t startSample, double rate);
    bool replaceReceiveFile(const std::string& path, std::int64_t startSample, double rate);
    bool queueFileFromServer(const std::string& path, double rate);

    // Tests shorten it to reach it.
    void setTimeLimit(std::chrono::milliseconds limit) noexcept { timeLimit_ = limit; }
    // Called with every refusal after its log line.
    void onRefused(std::function<void(Refusal)> sink) { refused_ = std::move(sink); }

    OutputBusAssigner& buses() noexcept { return busAssigner_; }

private:
    std::shared_ptr<ReceiveFile> decodeFile(OpenedFile& file, std::int64_t startSample, double startRate,
                                            bool startFromFile, double rate, const char* tag);
    bool roomFor(const OpenedFile& opened);
    bool queue(std::shared_ptr<ReceiveFile> file, double rate);
    bool refuse(Refusal why);

    AudioDecoder& decoder_;
    ReceiveFileList& files_;
    ReceiveMemoryBudget& budget_;
    OutputBusAssigner busAssigner_;
    std::chrono::milliseconds timeLimit_ = kTimeLimit;
    std::function<void(Refusal)> refused_;
};

}  // namespace ravelto::audio
