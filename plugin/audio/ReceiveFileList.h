#pragma once

// The queue of collaborators' files, changed on the message thread and
// played on the audio thread without a lock.
//
// The message thread never edits the list the audio thread is playing: it
// builds a new list (sharing the file objects), publishes it with one pointer
// swap, and frees the old list once the audio thread has moved past it. So a
// load or the testimony never makes the audio thread skip a block, and the
// audio thread never wakes a waiter through a system call.
//
// Files stay queued after they have played, so a host that goes back hears
// them again. What bounds the queue: a file that can never sound again
// (played to its last sample and seen completed) leaves at the next tick
// (prune); a replaced file leaves at once; at most kMaxQueued files are
// queued, and to make room for a new one, or for the memory budget, the
// file that finished playing longest ago goes first, across every
// instance's queue. A file that leaves has its audio freed once the audio
// thread has moved on, and what the companion has not been told of it yet
// is kept aside (a few numbers and its name) until the testimony takes it.
// So the audio thread never walks more than kMaxQueued files a block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/ReceiveFile.h"
#include "audio/ReceiveMemoryBudget.h"
#include "realtime/SnapshotCell.h"

namespace ravelto::audio {

// One piece of playback evidence for the companion.
struct ReceiveTestimony {
    enum class Event { FirstBlock, Completed } event = Event::FirstBlock;
    std::string fileName;
    std::int64_t at = -1;
    std::int64_t start = 0;  // the file's start (first-block only)
};

class ReceiveFileList final : public MemoryReleaser {
public:
    using Read = realtime::SnapshotCell<ReceiveFileSnapshot>::Read;

    // Files queued at once. Far more than a session's collaborators queue on
    // one track; at 1,024 the audio thread's walk stays some ten
    // microseconds a block.
    static constexpr std::size_t kMaxQueued = 1024;
    // Finished files whose testimony has not been taken (the bridge is
    // down); past this the oldest are forgotten.
    static constexpr std::size_t kMaxUntold = 1024;

    // Audio thread: the list for one block.
    Read read() noexcept { return Read(cell_); }

    // Message thread. Whether another file may be queued now (the file that
    // finished longest ago is let go to make room).
    bool hasRoom();
    // Appends `file` at the end of the queue; false (and nothing queued)
    // when kMaxQueued files are queued and none has finished.
    bool append(std::shared_ptr<ReceiveFile> file);
    // Puts `file` in place of the first entry that starts at `startSample`,
    // is named `fileName` and is still active; the entry keeps its name, bus
    // and place in the queue, and its play state starts over. False when no
    // entry matches.
    bool replaceActive(std::int64_t startSample, const std::string& fileName, std::shared_ptr<ReceiveFile> file);
    // The list as last published (message thread).
    const ReceiveFileSnapshot& files() const noexcept { return cell_.current(); }
    // First-block and completion events not reported yet, in queue order,
    // positions at host rate `rate`; each is marked reported as it is
    // returned.
    std::vector<ReceiveTestimony> takeTestimony(double rate);
    // Takes files that can never sound again (played to their last sample)
    // and have been seen completed off the audio thread's list.
    void prune();
    // Finished: completed (the host passed its end after it sounded), or
    // played to its last sample. The oldest such file leaves; a completion
    // not seen yet is then never told.
    std::uint64_t oldestFinished() const override;
    void releaseOldestFinished() override;
    void reclaimReleased() override { (void)reclaim(); }
    // Frees lists the audio thread has left; the number still held back.
    std::size_t reclaim() { return cell_.reclaim(); }
    // Finished files kept only for their testimony.
    std::size_t untold() const noexcept { return untold_.size(); }

private:
    struct Untold {
        std::uint64_t queueOrder = 0;
        std::string fileName;
        std::int64_t startSample = 0;  // as the file's
        double startRate = 0.0;
        std::int32_t sourceSampleRate = 0;
        std::int64_t firstPlayedAt = -1;
        std::int64_t completedAt = -1;
        bool firstBlockReported = false;
        bool completedReported = false;
    };
    // Publishes the list without the files `goes` picks, keeping their
    // untold testimony.
    template <class Picks>
    void takeOff(Picks goes);

    realtime::SnapshotCell<ReceiveFileSnapshot> cell_;
    std::vector<Untold> untold_;
};

}  // namespace ravelto::audio
