#pragma once

// A debug check of the single-thread sides of the real-time structures: the
// producer or the consumer of a ring, the writer of a seqlock cell. Each
// side may be called by any thread, and by a different one from call to
// call (hosts move the audio callback between worker threads from block to
// block), but by one thread AT A TIME: two threads inside one side at once
// corrupt the structure without a sound, and a guard turns that into a loud
// failure.
//
// On only where RAVELTO_ROLE_GUARDS is 1 (the sanitizer builds set it for
// the whole tree, so every file sees the same layout). Off, a guard is an
// empty member ([[no_unique_address]]) and a Scope compiles to nothing.
//
// On, entering a side is one compare-and-swap of the owning thread's id and
// leaving it one store: no lock, no allocation, no system call, so it holds
// on the audio thread. The same thread may enter a side it is already in
// (one public call made of others).
//
// Threads: Scope, enter and leave on any thread; setRoleFailureHandler
// before the threads under test start. A handler that returns lets the
// second thread go on: the structure is then as broken as it would be
// without the guard, and only a test that stops using it may do that.

#ifndef RAVELTO_ROLE_GUARDS
#define RAVELTO_ROLE_GUARDS 0
#endif

#if RAVELTO_ROLE_GUARDS
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#endif

namespace ravelto::realtime {

// Called with the side's name ("SpscRing producer", ...) when a second thread
// enters a side another thread is inside.
using RoleFailureHandler = void (*)(const char* side);

#if RAVELTO_ROLE_GUARDS
namespace detail {
inline std::atomic<RoleFailureHandler> roleFailureHandler{nullptr};
}  // namespace detail
#endif

// Replaces the default on a failure (a line on stderr, then abort) while
// guards are on, so that a test can count failures; nullptr restores it.
inline void setRoleFailureHandler([[maybe_unused]] RoleFailureHandler handler) noexcept {
#if RAVELTO_ROLE_GUARDS
    detail::roleFailureHandler.store(handler, std::memory_order_release);
#endif
}

class RoleGuard {
public:
    static constexpr bool kEnabled = RAVELTO_ROLE_GUARDS != 0;

#if RAVELTO_ROLE_GUARDS
    // True when this thread is now inside the side (call leave once for
    // each); false after reporting a second thread, which must not leave.
    bool enter(const char* side) noexcept {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id seen{};
        if (owner_.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed)) {
            depth_ = 1;
            return true;
        }
        if (seen == me) {
            ++depth_;
            return true;
        }
        fail(side);
        return false;
    }
    void leave() noexcept {
        if (--depth_ == 0)
            owner_.store(std::thread::id{}, std::memory_order_release);
    }
#else
    bool enter(const char*) noexcept { return false; }
    void leave() noexcept {}
#endif

    // Inside the side for a scope.
    class Scope {
    public:
#if RAVELTO_ROLE_GUARDS
        Scope(RoleGuard& guard, const char* side) noexcept : guard_(guard.enter(side) ? &guard : nullptr) {}
        ~Scope() {
            if (guard_ != nullptr)
                guard_->leave();
        }
#else
        Scope(RoleGuard&, const char*) noexcept {}
#endif
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
#if RAVELTO_ROLE_GUARDS
        RoleGuard* guard_;
#endif
    };

private:
#if RAVELTO_ROLE_GUARDS
    static void fail(const char* side) noexcept {
        if (const RoleFailureHandler handler = detail::roleFailureHandler.load(std::memory_order_acquire)) {
            handler(side);
            return;
        }
        std::fprintf(stderr, "ravelto: two threads at once in the %s side\n", side);
        std::abort();
    }

    static_assert(std::atomic<std::thread::id>::is_always_lock_free, "the owner is swapped without a lock");
    std::atomic<std::thread::id> owner_{};
    std::uint32_t depth_ = 0;  // touched only by the owner
#endif
};

}  // namespace ravelto::realtime
