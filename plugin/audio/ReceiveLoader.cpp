/*
 * Takes an opened file through decoding and into the playback queue, on three routes: a load at a
 * given start, a replace of an active entry, and a load whose start comes from the file's own time
 * reference. decodeFile does the shared work and returns null once it has logged and reported a
 * refusal, so its callers just return false. The decoder, queue and budget are held by reference
 * and must outlive the loader, whose destructor still uses the budget and the queue.
 */
#include "audio/ReceiveLoader.h"

#include <new>

#include "audio/LinearResample.h"
#include "bridge/BridgeLog.h"

namespace ravelto::audio {

namespace {

std::string stemOf(const std::string& fileName) {
    // Cuts at the last dot only: "take.01.wav" gives "take.01". A name whose only dot comes first,
    // such as ".wav", stays whole rather than becoming empty.
    const auto dot = fileName.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

bool outOfRange(std::int64_t start) {
    return start > ReceiveLoader::kFarthestStart || start < -ReceiveLoader::kFarthestStart;
}

}  // namespace

ReceiveLoader::ReceiveLoader(AudioDecoder& audioDecoder, ReceiveFileList& fileList, ReceiveMemoryBudget& budget)
    : decoder_(audioDecoder), files_(fileList), budget_(budget) {
    // Finished audio of this instance's queue is given back when any
    // instance's load needs the room.
    budget_.addReleaser(&files_);
}

// The budget was given a pointer to files_, which must be withdrawn before the queue can go away.
ReceiveLoader::~ReceiveLoader() { budget_.removeReleaser(&files_); }

// Returns false so that a bool caller can report and leave in one statement; decodeFile ignores
// the result and returns null itself.
bool ReceiveLoader::refuse(Refusal why) {
    if (refused_)
        refused_(why);
    return false;
}

// With startFromFile the startSample and startRate passed in are ignored and replaced by the
// file's reference; otherwise startSample is counted at startRate. `rate` serves only the log line
// at the end, and `tag` marks the log lines of the calling route.
std::shared_ptr<ReceiveFile> ReceiveLoader::decodeFile(OpenedFile& opened, std::int64_t startSample, double startRate,
                                                       bool startFromFile, double rate, const char* tag) {
    switch (opened.state()) {
        case OpenedFile::State::Opened:
            break;
        case OpenedFile::State::Missing:
            bridge::bridgeLog((std::string(tag) + ": file not found — " + opened.path()).c_str());
            refuse(Refusal::NotFound);
            return nullptr;
        case OpenedFile::State::Refused:
            bridge::bridgeLogf<768>("%s: refused file '%s' (%s)", tag, opened.askedFor().c_str(), opened.refusal());
            refuse(Refusal::NotAFile);
            return nullptr;
    }
    // A given start can be checked before the costly decode; one taken from the file is known only
    // afterwards and is checked below.
    if (!startFromFile && outOfRange(startSample)) {
        bridge::bridgeLogf<768>("%s: refused file '%s' (start %lld is out of range)", tag, opened.askedFor().c_str(),
                                static_cast<long long>(startSample));
        refuse(Refusal::OutOfRange);
        return nullptr;
    }

    DecodeLimits limits;
    limits.maxSeconds = double(kMaxSeconds);
    // The time allowed counts from just before the decode, on a clock that changes to the system
    // time do not move.
    limits.deadline = std::chrono::steady_clock::now() + timeLimit_;
    limits.memory = &budget_;
    DecodedAudio audio;
    AudioDecoder::Result result;
    try {
        result = decoder_.decode(opened.fd(), opened.size(), limits, audio);
    } catch (const std::bad_alloc&) {
        // Running out of memory is turned into an ordinary result, so it takes the same path as a
        // budget refusal and the exception does not reach the caller.
        result = {AudioDecoder::Status::OverBudget, "out of memory"};
    }
    const std::string& path = opened.path();
    switch (result.status) {
        case AudioDecoder::Status::Ok:
            break;
        case AudioDecoder::Status::Empty:
            bridge::bridgeLog((std::string(tag) + ": empty or invalid audio file").c_str());
            refuse(Refusal::Empty);
            return nullptr;
        case AudioDecoder::Status::TooLong:
            bridge::bridgeLogf<768>("%s: file too long (over %lld s) — %s", tag, static_cast<long long>(kMaxSeconds),
                                    path.c_str());
            refuse(Refusal::TooLong);
            return nullptr;
        default: {
            bridge::bridgeLog((std::string(tag) + ": cannot read audio — " + path + " (" + result.why + ")").c_str());
            // A status without a refusal of its own is reported as Unreadable; the log line above
            // still carries the decoder's reason.
            Refusal why = Refusal::Unreadable;
            if (result.status == AudioDecoder::Status::Truncated)
                why = Refusal::CutShort;
            else if (result.status == AudioDecoder::Status::TooWide)
                why = Refusal::TooWide;
            else if (result.status == AudioDecoder::Status::OverBudget)
                why = Refusal::OverBudget;
            else if (result.status == AudioDecoder::Status::TooSlow)
                why = Refusal::TooSlow;
            else if (result.status == AudioDecoder::Status::BadRate)
                why = Refusal::BadRate;
            refuse(why);
            return nullptr;
        }
    }

    if (startFromFile) {
        const TimeReference& reference = audio.timeReference;
        switch (reference.key) {
            case TimeReference::Key::BwfTimeReference:
                bridge::bridgeLogf<128>("RCV: BWF TimeReference = %llu",
                                        static_cast<unsigned long long>(reference.value));
                break;
            case TimeReference::Key::BwavTimeReference:
                bridge::bridgeLogf<128>("RCV: BWAVTimeReference = %llu",
                                        static_cast<unsigned long long>(reference.value));
                break;
            case TimeReference::Key::None:
                bridge::bridgeLog("RCV: no BWF time reference found, using position 0");
                break;
        }
        // Compared while still unsigned: a value above the signed 64-bit range would turn negative
        // in the cast below and pass for an early start.
        if (reference.value > std::uint64_t(kFarthestStart)) {
            bridge::bridgeLogf<768>("%s: refused file '%s' (time reference %llu is out of range)", tag,
                                    opened.askedFor().c_str(), static_cast<unsigned long long>(reference.value));
            refuse(Refusal::OutOfRange);
            return nullptr;
        }
        // Samples since midnight at the file's own rate.
        startSample = std::int64_t(reference.value);
        // 0 marks the start as counted at the file's own rate. A reference of 96000 in a 48 kHz
        // file is 2 seconds in, whatever rate the host runs at.
        startRate = 0.0;
    }

    auto file = std::make_shared<ReceiveFile>();
    // Read before the vectors are moved out below, after which audio.right would no longer tell
    // mono from stereo.
    file->channels = audio.right.empty() ? 1 : 2;
    file->sourceSampleRate = std::int32_t(audio.sampleRate);
    file->frames = audio.frames;
    file->startSample = startSample;
    file->startRate = startRate;
    file->fileName = opened.fileName();
    file->left = std::move(audio.left);
    file->right = std::move(audio.right);
    // The charge moves along with the samples, so the budget counts them for as long as the file
    // object lives, not just until this function returns.
    file->memory = std::move(audio.memory);
    // Only a log line: the samples stay at the file's rate, and the second frame count is the
    // length they will have at the host's.
    if (needsResampling(rate, file->sourceSampleRate))
        bridge::bridgeLogf<256>("RCV: resampled %d→%.0f Hz, %lld→%lld frames", file->sourceSampleRate, rate,
                                static_cast<long long>(file->frames),
                                static_cast<long long>(receiveLengthAt(*file, rate)));
    return file;
}

bool ReceiveLoader::queue(std::shared_ptr<ReceiveFile> file, double rate) {
    file->name = stemOf(file->fileName);
    // The bus goes by the name without extension, so "vox.wav" and "vox.flac" share one.
    file->outputBus = busAssigner_.busFor(file->name);
    // What the log lines need is copied out first, because `file` is empty once it has been moved
    // into append.
    const auto length = receiveLengthAt(*file, rate);
    const auto start = receiveStartAt(*file, rate);
    const auto channels = file->channels;
    const auto fileRate = file->sourceSampleRate;
    const std::string fileName = file->fileName;
    const auto bus = file->outputBus;
    if (!files_.append(std::move(file))) {
        bridge::bridgeLogf<768>("RCV: refused file '%s' (%zu files already queued)", fileName.c_str(),
                                ReceiveFileList::kMaxQueued);
        return refuse(Refusal::QueueFull);
    }
    bridge::bridgeLogf<768>("RCV: queued '%s' → output bus %d — %lld frames @ sample %lld (%d ch, %d Hz)",
                            fileName.c_str(), bus, static_cast<long long>(length), static_cast<long long>(start),
                            channels, fileRate);
    return true;
}

// A file that is not open passes, so that decodeFile reports it as missing or refused instead of
// the queue being blamed.
bool ReceiveLoader::roomFor(const OpenedFile& opened) {
    // Said before anything is read: a full queue costs no decoding.
    if (opened.state() != OpenedFile::State::Opened || files_.hasRoom())
        return true;
    bridge::bridgeLogf<768>("RCV: refused file '%s' (%zu files already queued)", opened.askedFor().c_str(),
                            ReceiveFileList::kMaxQueued);
    return refuse(Refusal::QueueFull);
}

bool ReceiveLoader::loadReceiveFile(OpenedFile opened, std::int64_t startSample, double rate) {
    if (!roomFor(opened))
        return false;
    auto file = decodeFile(opened, startSample, rate, false, rate, "RCV");
    // A null file has already been reported, so the short circuit keeps each failed load to one
    // refusal.
    return file != nullptr && queue(std::move(file), rate);
}

bool ReceiveLoader::replaceReceiveFile(OpenedFile opened, std::int64_t startSample, double rate) {
    // There is no roomFor check first, since a swap needs no free place: a full queue can still
    // have an entry replaced.
    auto file = decodeFile(opened, startSample, rate, false, rate, "RCV-REPLACE");
    if (!file)
        return false;
    const auto length = receiveLengthAt(*file, rate);
    const std::string fileName = file->fileName;
    // A copy of the pointer is passed, so when no entry matches, the decoded file is still held
    // here and can be appended.
    if (files_.replaceActive(startSample, fileName, file)) {
        bridge::bridgeLogf<256>("RCV-REPLACE: upgraded MONITORING→LOSSLESS @ sample %lld (%lld frames)",
                                static_cast<long long>(startSample), static_cast<long long>(length));
        return true;
    }
    // This append bypasses queue(), so the file keeps an empty name and output bus -1.
    if (!files_.append(std::move(file))) {
        bridge::bridgeLogf<768>("RCV-REPLACE: refused file '%s' (%zu files already queued)", opened.askedFor().c_str(),
                                ReceiveFileList::kMaxQueued);
        return refuse(Refusal::QueueFull);
    }
    bridge::bridgeLogf<256>("RCV-REPLACE: no monitoring entry at sample %lld, added as new LOSSLESS",
                            static_cast<long long>(startSample));
    return true;
}

bool ReceiveLoader::queueFileFromServer(OpenedFile opened, double rate) {
    // Handled ahead of roomFor and decodeFile so that a missing file gets this route's own log
    // line and is reported once.
    if (opened.state() == OpenedFile::State::Missing) {
        bridge::bridgeLog(("RCV: queueFileFromServer — file not found: " + opened.path()).c_str());
        return refuse(Refusal::NotFound);
    }
    if (!roomFor(opened))
        return false;
    // The 0 and the rate given as start are overwritten in decodeFile, because startFromFile is
    // true.
    auto file = decodeFile(opened, 0, rate, true, rate, "RCV");
    return file != nullptr && queue(std::move(file), rate);
}

// The path versions open the file and hand it to the versions above. A relative path comes back
// Refused and ends as NotAFile; a path with nothing there ends as NotFound.
bool ReceiveLoader::loadReceiveFile(const std::string& path, std::int64_t startSample, double rate) {
    return loadReceiveFile(OpenedFile::atAbsolutePath(path), startSample, rate);
}

bool ReceiveLoader::replaceReceiveFile(const std::string& path, std::int64_t startSample, double rate) {
    return replaceReceiveFile(OpenedFile::atAbsolutePath(path), startSample, rate);
}

bool ReceiveLoader::queueFileFromServer(const std::string& path, double rate) {
    return queueFileFromServer(OpenedFile::atAbsolutePath(path), rate);
}

}  // namespace ravelto::audio
