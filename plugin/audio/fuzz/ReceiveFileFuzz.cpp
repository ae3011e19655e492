// A collaborator's file is outside input: whatever its bytes, the loader
// must refuse it or queue it whole, within its time limit and the memory
// budget, and the queued audio must play without reading out of bounds.
// The bytes are written to a real file and go through the same opening,
// loader, decoder and mixing as an announced file.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/AudioFileDecoder.h"
#include "audio/ReceiveLoader.h"
#include "bridge/BridgeLog.h"

namespace {

void quiet(const char*) {}

// A budget of its own, far below the fuzzer's memory limit: reaching it is
// a refusal, never a crash.
constexpr std::size_t kBudgetBytes = std::size_t(256) << 20;

const std::string& folder() {
    static const std::string made = [] {
        char name[] = "/tmp/rv-receive-fuzz-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            std::abort();
        return std::string(name);
    }();
    return made;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = folder() + "/input";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += std::size_t(n);
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        ravelto::bridge::setBridgeLogSink(quiet);
        return true;
    }();
    (void)ready;
    writeInput(data, size);

    ravelto::audio::ReceiveMemoryBudget budget(kBudgetBytes);
    ravelto::audio::AudioFileDecoder decoder;
    {
        ravelto::audio::ReceiveFileList files;
        ravelto::audio::ReceiveLoader loader(decoder, files, budget);
        loader.setTimeLimit(std::chrono::seconds(3));
        // Both ways a file is placed: at the position its header carries, and
        // at a position the companion gives.
        auto opened = ravelto::audio::OpenedFile::inFolder(folder(), "input");
        const bool queued = size % 2 == 0 ? loader.queueFileFromServer(std::move(opened), 48000.0)
                                          : loader.loadReceiveFile(std::move(opened), 1000, 48000.0);
        if (queued != (files.files().size() == 1))
            std::abort();
        if (budget.held() > kBudgetBytes)
            std::abort();
        if (queued) {
            const auto& file = *files.files().front();
            if (file.left.size() != std::size_t(file.frames) ||
                (!file.right.empty() && file.right.size() != std::size_t(file.frames)))
                std::abort();
            // A few blocks around its start, at the file's rate and at
            // another, so the resampling reads its samples too.
            for (double rate : {48000.0, 44100.0}) {
                const std::int64_t start = ravelto::audio::receiveStartAt(file, rate);
                for (int b = -1; b < 3; ++b) {
                    std::vector<float> left(512, 0.0f), right(512, 0.0f);
                    ravelto::audio::mixReceiveFiles(files.files(), left.data(), right.data(), 512, start + b * 512,
                                                    rate);
                    for (float v : left)
                        if (!std::isfinite(v))
                            std::abort();  // a NaN or an infinity reached the output
                }
            }
        }
        while (files.oldestFinished() != 0)
            files.releaseOldestFinished();
    }
    if (budget.held() != 0)
        std::abort();  // every byte charged was given back
    return 0;
}
