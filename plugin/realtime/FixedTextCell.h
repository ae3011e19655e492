#pragma once

// A short text (a name, a session code, a folder) that one thread replaces
// while others read it, held in a fixed array inside a seqlock cell: no
// allocation, no lock and no reference counting on either side, unlike a
// shared pointer swapped atomically (which libstdc++ implements with a lock).
//
// Texts longer than the capacity are cut at the last whole UTF-8 character
// that fits, and the writer is told.
//
// Threads:
//   trySet          any thread, real-time safe; refuses (Refused) when another
//                   write is under way instead of waiting.
//   set             any thread that may wait briefly (not the audio thread):
//                   retries until no other write is under way.
//   tryCopy         any thread, real-time safe; one attempt, false when it
//                   overlapped a write.
//   get             any thread that may allocate and wait briefly (not the
//                   audio thread): retries until it has a whole copy.
//   version         any thread: completed writes so far.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "realtime/SeqlockCell.h"
#include "realtime/Utf8Prefix.h"

namespace ravelto::realtime {

enum class TextWrite { Whole, Cut, Refused };

template <std::size_t Capacity>
class FixedTextCell {
    static_assert(Capacity > 0 && Capacity <= 0xFFFFFFFFu, "capacity in bytes");

public:
    static constexpr std::size_t kCapacity = Capacity;

    explicit FixedTextCell(std::string_view initial = {}) noexcept { set(initial); }

    TextWrite trySet(std::string_view text) noexcept {
        const std::size_t length = utf8PrefixLength(text, Capacity);
        const bool stored = cell_.tryUpdate([&](Value& value) noexcept {
            value.length = std::uint32_t(length);
            if (length != 0)
                std::memcpy(value.bytes, text.data(), length);
        });
        if (!stored)
            return TextWrite::Refused;
        return length == text.size() ? TextWrite::Whole : TextWrite::Cut;
    }

    // Whole or Cut, never Refused.
    TextWrite set(std::string_view text) noexcept {
        for (int attempt = 0;; ++attempt) {
            const TextWrite result = trySet(text);
            if (result != TextWrite::Refused)
                return result;
            if (attempt >= kSpinsBeforeYield)
                std::this_thread::yield();
        }
    }

    // Copies the text into `out` (room for `outCapacity` bytes, no terminator
    // added) and its length into `length`; the text is cut there if `out` is
    // smaller. False, with `out` possibly written, when the copy overlapped a
    // write: try again or keep the previous text.
    bool tryCopy(char* out, std::size_t outCapacity, std::size_t& length) const noexcept {
        Value value;
        if (!cell_.tryRead(value))
            return false;
        const std::size_t stored = value.length < Capacity ? value.length : Capacity;
        length = utf8PrefixLength(std::string_view(value.bytes, stored), outCapacity);
        if (length != 0)
            std::memcpy(out, value.bytes, length);
        return true;
    }

    std::string get() const {
        Value value;
        for (int attempt = 0; !cell_.tryRead(value); ++attempt) {
            if (attempt >= kSpinsBeforeYield)
                std::this_thread::yield();
        }
        return std::string(value.bytes, value.length < Capacity ? value.length : Capacity);
    }

    std::uint64_t version() const noexcept { return cell_.version(); }

private:
    static constexpr int kSpinsBeforeYield = 64;

    struct Value {
        std::uint32_t length = 0;
        char bytes[Capacity] = {};
    };

    SharedSeqlockCell<Value> cell_;
};

}  // namespace ravelto::realtime
