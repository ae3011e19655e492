/*
 * Turns a path into a queued file in two stages: one shared step checks, decodes and resamples
 * into a new object, and the callers then append it or swap it for a matching entry. Nothing
 * reaches the queue until the object is complete, so each failure before that only logs and
 * returns false. Files from the server take their position from metadata first, then follow the
 * ordinary load path.
 */
#include "processor/ReceiveLoader.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "bridge/BridgeLog.h"
#include "processor/LinearResample.h"

namespace ravelto::processor {

namespace {

// The error_code overload turns a failed lookup into false instead of an exception. Anything that
// exists and is not a directory passes; whether it can be opened is not tested here.
bool isReadableFile(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }
std::string stemOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

}  // namespace

std::shared_ptr<ReceiveFile> ReceiveLoader::decodeFile(const std::string& path, std::int64_t startSample, double rate,
                                                       const char* tag) {
    if (!isReadableFile(path)) {
        bridge::bridgeLog((std::string(tag) + ": file not found — " + path).c_str());
        return nullptr;
    }
    try {
        DecodedAudio audio;
        // The limit in frames at the processor's rate: 48000 Hz gives 48000 × 3600 + 1 =
        // 172,800,001. Raising the rate to at least 1.0 keeps the limit positive when the rate is
        // zero or negative.
        const auto maxFrames = std::int64_t(std::max(rate, 1.0) * double(kMaxSeconds)) + 1;
        switch (decoder_.decode(path, double(kMaxSeconds), audio)) {
            case AudioDecoder::Status::Ok:
                break;
            case AudioDecoder::Status::CannotRead:
                bridge::bridgeLog((std::string(tag) + ": cannot read audio — " + path).c_str());
                return nullptr;
            case AudioDecoder::Status::Empty:
                bridge::bridgeLog((std::string(tag) + ": empty or invalid audio file").c_str());
                return nullptr;
            case AudioDecoder::Status::TooLong:
                bridge::bridgeLogf<512>("%s: file too long (over %lld s) — %s", tag,
                                        static_cast<long long>(kMaxSeconds), path.c_str());
                return nullptr;
        }
        const auto fileRate = std::int32_t(audio.sampleRate);
        auto file = std::make_shared<ReceiveFile>();
        // Decided while the decoded vectors are still whole, because the branch without resampling
        // moves them out.
        file->channels = audio.right.empty() ? 1 : 2;
        file->sourceSampleRate = fileRate;
        file->startSample = startSample;
        file->fileName = fileNameOf(path);
        if (needsResampling(rate, fileRate)) {
            // The length is worked out before the resampled vectors are allocated, so a file
            // refused here never costs a second copy in memory.
            const std::int64_t newLength = resampledLength(audio.frames, rate, fileRate);
            if (newLength > maxFrames) {
                bridge::bridgeLogf<512>("%s: file too long (over %lld s) — %s", tag,
                                        static_cast<long long>(kMaxSeconds), path.c_str());
                return nullptr;
            }
            file->left = resampleLinear(audio.left, rate, fileRate);
            if (!audio.right.empty())
                file->right = resampleLinear(audio.right, rate, fileRate);
            bridge::bridgeLogf<256>("RCV: resampled %d→%.0f Hz, %lld→%lld frames", fileRate, rate,
                                    static_cast<long long>(audio.frames), static_cast<long long>(newLength));
            file->lengthFrames = newLength;
        } else {
            file->left = std::move(audio.left);
            file->right = std::move(audio.right);
            file->lengthFrames = audio.frames;
        }
        return file;
    } catch (const std::bad_alloc&) {
        // An hour of stereo at 48 kHz needs 172,800,000 × 2 × 4 bytes, about 1.4 GB, so a failed
        // allocation is a real outcome. It becomes a refused file like the others, and the partly
        // filled object is freed on the way out.
        bridge::bridgeLog((std::string(tag) + ": cannot read audio — " + path + " (out of memory)").c_str());
        return nullptr;
    }
}

bool ReceiveLoader::loadReceiveFile(const std::string& path, std::int64_t startSample, double rate) {
    auto file = decodeFile(path, startSample, rate, "RCV");
    if (!file)
        return false;
    file->name = stemOf(path);
    // Name and bus are set before the append, because the audio thread can see the object as soon
    // as it is published.
    file->outputBus = busAssigner_.busFor(file->name);
    // Copied for the log line, since the pointer is empty once it has been moved into the queue.
    const auto length = file->lengthFrames;
    const auto channels = file->channels;
    const auto fileRate = file->sourceSampleRate;
    const std::string fileName = file->fileName;
    const auto bus = file->outputBus;
    files_.append(std::move(file));
    bridge::bridgeLogf<512>("RCV: queued '%s' → output bus %d — %lld frames @ sample %lld (%d ch, %d Hz)",
                            fileName.c_str(), bus, static_cast<long long>(length), static_cast<long long>(startSample),
                            channels, fileRate);
    return true;
}

bool ReceiveLoader::replaceReceiveFile(const std::string& path, std::int64_t startSample, double rate) {
    auto file = decodeFile(path, startSample, rate, "RCV-REPLACE");
    if (!file)
        return false;
    const auto length = file->lengthFrames;
    const std::string fileName = file->fileName;
    // The pointer is passed as a copy: when no entry matches, this one still holds the file for
    // the append below.
    if (files_.replaceActive(startSample, fileName, file)) {
        bridge::bridgeLogf<256>("RCV-REPLACE: upgraded MONITORING→LOSSLESS @ sample %lld (%lld frames)",
                                static_cast<long long>(startSample), static_cast<long long>(length));
        return true;
    }
    files_.append(std::move(file));
    bridge::bridgeLogf<256>("RCV-REPLACE: no monitoring entry at sample %lld, added as new LOSSLESS",
                            static_cast<long long>(startSample));
    return true;
}

bool ReceiveLoader::queueFileFromServer(const std::string& path, double rate) {
    if (!isReadableFile(path)) {
        bridge::bridgeLog(("RCV: queueFileFromServer — file not found: " + path).c_str());
        return false;
    }
    std::int64_t position = 0;
    // Without a reference the position stays 0 and the file is queued at the start of the
    // timeline.
    if (const auto reference = decoder_.timeReference(path)) {
        switch (reference->key) {
            case TimeReference::Key::BwfTimeReference:
                bridge::bridgeLogf<128>("RCV: BWF TimeReference = %lld", static_cast<long long>(reference->value));
                break;
            case TimeReference::Key::BwavTimeReference:
                bridge::bridgeLogf<128>("RCV: BWAVTimeReference = %lld", static_cast<long long>(reference->value));
                break;
            case TimeReference::Key::None:
                bridge::bridgeLog("RCV: no BWF time reference found, using position 0");
                break;
        }
        position = reference->value;
    }
    return loadReceiveFile(path, position, rate);
}

}  // namespace ravelto::processor
