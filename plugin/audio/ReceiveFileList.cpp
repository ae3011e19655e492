/*
 * Changes the queue by copying the current snapshot, altering the copy and publishing it through
 * cell_. Files leave through takeOff, which first saves unreported play positions in untold_;
 * takeTestimony later merges those with the files still queued. The queue grows only in append,
 * after hasRoom has pruned and, if need be, released one finished file.
 */
#include "audio/ReceiveFileList.h"

#include <algorithm>
#include <atomic>

namespace ravelto::audio {

namespace {

// Arrival order across every instance of the process, so "the file that
// finished longest ago" compares across queues.
std::atomic<std::uint64_t> gNextOrder{1};

// Wider than the test in prune: a completed file that is still active can sound again if the host
// goes back, yet it counts as finished when room is needed.
bool finished(const ReceiveFile& file) {
    return file.completedAt.load(std::memory_order_relaxed) >= 0 || !file.active.load(std::memory_order_relaxed);
}

}  // namespace

bool ReceiveFileList::hasRoom() {
    // Files that can never sound again go first, so one that could still be replayed is given up
    // only if pruning was not enough.
    prune();
    if (files().size() < kMaxQueued)
        return true;
    // Releasing one is enough: append adds one file at a time and a replace keeps the count, so
    // the size never passes kMaxQueued.
    releaseOldestFinished();
    return files().size() < kMaxQueued;
}

bool ReceiveFileList::append(std::shared_ptr<ReceiveFile> file) {
    if (!hasRoom())
        return false;
    // Relaxed order is enough, since the counter only has to give out distinct, rising numbers and
    // guards no other data.
    file->queueOrder = gNextOrder.fetch_add(1, std::memory_order_relaxed);
    auto next = std::make_unique<ReceiveFileSnapshot>(files());
    next->push_back(std::move(file));
    cell_.publish(std::move(next));
    return true;
}

bool ReceiveFileList::replaceActive(std::int64_t startSample, const std::string& fileName,
                                    std::shared_ptr<ReceiveFile> file) {
    const ReceiveFileSnapshot& now = files();
    for (std::size_t i = 0; i < now.size(); ++i) {
        // The stored startSample is compared as it was given, not scaled to a host rate.
        const ReceiveFile& old = *now[i];
        if (old.startSample != startSample || old.fileName != fileName || !old.active.load(std::memory_order_relaxed))
            continue;
        // Filled in before publishing, because the audio thread may read the file as soon as the
        // new list is out. Keeping queueOrder also keeps the entry's place in the testimony and in
        // the choice of the oldest.
        file->name = old.name;
        file->outputBus = old.outputBus;
        file->queueOrder = old.queueOrder;
        auto next = std::make_unique<ReceiveFileSnapshot>(now);
        (*next)[i] = std::move(file);
        cell_.publish(std::move(next));
        return true;
    }
    return false;
}

template <class Picks>
void ReceiveFileList::takeOff(Picks goes) {
    const ReceiveFileSnapshot& now = files();
    // With nothing to remove no list is built or published, so calling prune often costs just this
    // walk.
    if (std::none_of(now.begin(), now.end(), [&](const auto& file) { return goes(*file); }))
        return;
    auto next = std::make_unique<ReceiveFileSnapshot>();
    next->reserve(now.size());
    for (const auto& entry : now) {
        const ReceiveFile& file = *entry;
        if (!goes(file)) {
            next->push_back(entry);
            continue;
        }
        Untold left{file.queueOrder,
                    file.fileName,
                    file.startSample,
                    file.startRate,
                    file.sourceSampleRate,
                    file.firstPlayedAt.load(std::memory_order_relaxed),
                    file.completedAt.load(std::memory_order_relaxed),
                    file.firstBlockReported,
                    file.completedReported};
        // Positions start at -1, so 0 or more means it happened. A file that played from 0 and was
        // reported, then completed at 48000 unreported, is kept for its completion alone.
        const bool firstToTell = left.firstPlayedAt >= 0 && !left.firstBlockReported;
        const bool completionToTell = left.completedAt >= 0 && !left.completedReported;
        if (firstToTell || completionToTell)
            untold_.push_back(std::move(left));
    }
    // New entries are added at the back, so the front holds those set aside earliest: with 1030
    // entries the first 6 are dropped.
    if (untold_.size() > kMaxUntold)
        untold_.erase(untold_.begin(), untold_.begin() + std::ptrdiff_t(untold_.size() - kMaxUntold));
    cell_.publish(std::move(next));
}

void ReceiveFileList::prune() {
    // Only a file played to its last sample is inactive, and it never sounds
    // again; once its completion is seen nothing more can happen to it.
    takeOff([](const ReceiveFile& file) {
        return !file.active.load(std::memory_order_relaxed) && file.completedAt.load(std::memory_order_relaxed) >= 0;
    });
}

std::uint64_t ReceiveFileList::oldestFinished() const {
    // 0 can stand for "none" because gNextOrder starts at 1. Among finished files the lowest
    // queueOrder wins, so arrival decides, not the moment of finishing.
    std::uint64_t oldest = 0;
    for (const auto& file : files())
        if (finished(*file) && (oldest == 0 || file->queueOrder < oldest))
            oldest = file->queueOrder;
    return oldest;
}

void ReceiveFileList::releaseOldestFinished() {
    const std::uint64_t oldest = oldestFinished();
    if (oldest != 0)
        takeOff([oldest](const ReceiveFile& file) { return file.queueOrder == oldest; });
}

std::vector<ReceiveTestimony> ReceiveFileList::takeTestimony(double rate) {
    struct Event {
        std::uint64_t order;
        ReceiveTestimony testimony;
    };
    std::vector<Event> events;
    // The flags are taken by reference so that marking them reaches the queued file itself, and
    // the next call does not report the same event again.
    auto take = [&](std::uint64_t order, const std::string& fileName, std::int64_t start, std::int64_t first,
                    std::int64_t completed, bool& firstReported, bool& completedReported) {
        if (first >= 0 && !firstReported) {
            firstReported = true;
            events.push_back({order, {ReceiveTestimony::Event::FirstBlock, fileName, first, start}});
        }
        if (completed >= 0 && !completedReported) {
            completedReported = true;
            events.push_back({order, {ReceiveTestimony::Event::Completed, fileName, completed, start}});
        }
    };
    // The start is scaled here, not when the file left the queue, so it follows the rate of this
    // call.
    for (auto& u : untold_)
        take(u.queueOrder, u.fileName, receiveStartAt(u.startSample, u.startRate, u.sourceSampleRate, rate),
             u.firstPlayedAt, u.completedAt, u.firstBlockReported, u.completedReported);
    untold_.clear();
    for (const auto& entry : files()) {
        ReceiveFile& file = *entry;
        take(file.queueOrder, file.fileName, receiveStartAt(file, rate),
             file.firstPlayedAt.load(std::memory_order_relaxed), file.completedAt.load(std::memory_order_relaxed),
             file.firstBlockReported, file.completedReported);
    }
    // Queue order, each file's first block before its completion.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.order < b.order; });
    std::vector<ReceiveTestimony> out;
    out.reserve(events.size());
    for (auto& e : events)
        out.push_back(std::move(e.testimony));
    return out;
}

}  // namespace ravelto::audio
