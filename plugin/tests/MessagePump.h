#pragma once

// Runs the message thread's queue from a test's main thread, as a host's
// event loop would: posted calls (callAsync) and timer callbacks.

#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace juce {
// JUCE's own step of its dispatch loop (Linux backend).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

// Dispatches whatever is posted for about `milliseconds`.
inline void pumpMessages(int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    } while (std::chrono::steady_clock::now() < until);
}
