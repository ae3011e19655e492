/*
 * Changes the queue by copying the published list of shared pointers, editing the copy and
 * publishing that, so a list the audio thread may be playing is never written. The testimony walks
 * the same list without publishing, since its report flags live on the shared file objects.
 */
#include "processor/ReceiveFileList.h"

namespace ravelto::processor {

void ReceiveFileList::append(std::shared_ptr<ReceiveFile> file) {
    auto next = std::make_unique<ReceiveFileSnapshot>(files());
    next->push_back(std::move(file));
    cell_.publish(std::move(next));
}

bool ReceiveFileList::replaceActive(std::int64_t startSample, const std::string& fileName,
                                    std::shared_ptr<ReceiveFile> file) {
    const ReceiveFileSnapshot& now = files();
    for (std::size_t i = 0; i < now.size(); ++i) {
        const ReceiveFile& old = *now[i];
        // A file the audio thread has already deactivated does not match, even with the same start
        // and name.
        if (old.startSample != startSample || old.fileName != fileName || !old.active.load(std::memory_order_relaxed))
            continue;
        file->name = old.name;
        file->outputBus = old.outputBus;
        auto next = std::make_unique<ReceiveFileSnapshot>(now);
        (*next)[i] = std::move(file);
        cell_.publish(std::move(next));
        return true;
    }
    return false;
}

std::vector<ReceiveTestimony> ReceiveFileList::takeTestimony() {
    std::vector<ReceiveTestimony> out;
    for (const auto& file : files()) {
        const std::int64_t first = file->firstPlayedAt.load(std::memory_order_relaxed);
        // One call can return both events: first played at 480 and completed at 960 gives
        // FirstBlock, then Completed.
        if (first >= 0 && !file->firstBlockReported) {
            file->firstBlockReported = true;
            out.push_back({ReceiveTestimony::Event::FirstBlock, file->fileName, first, file->startSample});
        }
        const std::int64_t completed = file->completedAt.load(std::memory_order_relaxed);
        if (completed >= 0 && !file->completedReported) {
            file->completedReported = true;
            out.push_back({ReceiveTestimony::Event::Completed, file->fileName, completed, file->startSample});
        }
    }
    return out;
}

}  // namespace ravelto::processor
