#pragma once

// Starts a writer thread that owns, through shared ownership, everything it
// touches: the state it works on and its WriterLife. The thread is detached:
// it is never joined or killed; the client watches `running` and, when the
// thread does not stop in time, simply lets go of its own references.

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/ThreadName.h"
#include "bridge/WriterLife.h"

namespace ravelto {

template <class State>
class DetachableWriter {
public:
    // `body(State&, WriterLife&)` runs on the new thread. False when the
    // thread could not be started (the caller's references are untouched).
    template <class Body>
    static bool start(std::shared_ptr<State> state, std::shared_ptr<WriterLife> life, const char* threadName,
                      Body body) {
        try {
            std::thread thread(
                [state = std::move(state), life = std::move(life), threadName, body = std::move(body)]() mutable {
                    setCurrentThreadName(threadName);
                    body(*state, *life);
                    // Drop the state before announcing the end, so that whoever
                    // sees `running` false knows this thread touches nothing more
                    // of it; `life` goes when the closure does.
                    state.reset();
                    life->running.store(false, std::memory_order_release);
                });
            thread.detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
};

}  // namespace ravelto
