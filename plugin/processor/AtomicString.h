#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace ravelto {

// A string that one thread replaces while others read it: readers get an
// immutable snapshot, writers swap the handle atomically.
class AtomicString {
public:
    explicit AtomicString(std::string initial = {})
        : value(std::make_shared<const std::string>(std::move(initial))) {}

    std::shared_ptr<const std::string> load() const { return value.load(std::memory_order_acquire); }
    std::string get() const { return *load(); }
    void set(std::string next) {
        value.store(std::make_shared<const std::string>(std::move(next)), std::memory_order_release);
    }

private:
    std::atomic<std::shared_ptr<const std::string>> value;
};

}  // namespace ravelto
