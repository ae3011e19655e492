#pragma once

// Lets work on the message thread use an instance that the host may destroy
// on a thread of its own (LV2 through JUCE's wrapper does): the work runs
// under the gate's lock, and the instance closes the gate early in its
// destructor, which waits for work already running and turns away all work
// after it. The work and the instance share the gate (a shared_ptr), so the
// lock outlives the instance.
//
// Message thread: runWhileOpen. Destructor's thread: close, once.

#include <mutex>

namespace ravelto::instance {

class LifetimeGate {
public:
    // Runs `work` while the instance lives; false, without running it, once
    // the gate is closed.
    template <class Work>
    bool runWhileOpen(Work&& work) {
        const std::lock_guard hold(lock_);
        if (!open_)
            return false;
        work();
        return true;
    }

    // Waits for work running now; no work runs after it returns.
    void close() {
        const std::lock_guard hold(lock_);
        open_ = false;
    }

private:
    std::mutex lock_;
    bool open_ = true;
};

}  // namespace ravelto::instance
