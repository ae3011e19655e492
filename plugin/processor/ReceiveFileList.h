#pragma once

// The queue of collaborators' files, changed on the message thread and
// played on the audio thread without a lock.
//
// The message thread never edits the list the audio thread is playing: it
// builds a new list (sharing the file objects), publishes it with one pointer
// swap, and frees the old list once the audio thread has moved past it. So a
// load or the testimony never makes the audio thread skip a block, and the
// audio thread never wakes a waiter through a system call. Entries are never
// removed while the instance lives.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processor/ReceiveFile.h"
#include "realtime/SnapshotCell.h"

namespace ravelto::processor {

// One piece of playback evidence for the companion.
struct ReceiveTestimony {
    enum class Event { FirstBlock, Completed } event = Event::FirstBlock;
    std::string fileName;
    std::int64_t at = -1;
    std::int64_t start = 0;  // the file's start (first-block only)
};

class ReceiveFileList {
public:
    using Read = realtime::SnapshotCell<ReceiveFileSnapshot>::Read;

    // Audio thread: the list for one block.
    Read read() noexcept { return Read(cell_); }

    // Message thread. Appends `file` at the end of the queue.
    void append(std::shared_ptr<ReceiveFile> file);
    // Puts `file` in place of the first entry that starts at `startSample`,
    // is named `fileName` and is still active; the entry keeps its name and
    // bus, and its play state starts over. False when no entry matches.
    bool replaceActive(std::int64_t startSample, const std::string& fileName, std::shared_ptr<ReceiveFile> file);
    // The list as last published (message thread).
    const ReceiveFileSnapshot& files() const noexcept { return cell_.current(); }
    // First-block and completion events not reported yet, in queue order;
    // each is marked reported as it is returned.
    std::vector<ReceiveTestimony> takeTestimony();
    // Frees lists the audio thread has left; the number still held back.
    std::size_t reclaim() { return cell_.reclaim(); }

private:
    realtime::SnapshotCell<ReceiveFileSnapshot> cell_;
};

}  // namespace ravelto::processor
