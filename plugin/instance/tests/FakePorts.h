#pragma once

// Fakes of the instance's two ports, for driving an Instance without a
// framework: a host whose facts, bypass and clock the test sets, whose
// message thread is a queue the test runs, and an outbox that keeps what
// the instance said.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "instance/Ports.h"

namespace ravelto::instance {

class FakeHostPort final : public HostPort {
public:
    // `realMessageThread` hands posted work to a real message thread instead
    // of the queue the test runs.
    explicit FakeHostPort(Poster realMessageThread = {}) : poster(std::move(realMessageThread)) {}

    HostFacts facts{"Unknown", "/usr/bin/ravelto-tests", "Undefined"};
    bool bypass = false;
    int inputChannels = 2;
    const Poster poster;

    const HostFacts& hostFacts() override { return facts; }
    std::uint32_t millisecondCounter() override {
        return std::uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    std::int64_t wallClockMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    int randomBelow(int limit) override {
        std::lock_guard hold(random_.lock);
        return std::uniform_int_distribution<int>(0, limit - 1)(random_.engine);
    }
    std::string freshUuidHex() override {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out(32, '0');
        for (char& c : out)
            c = kHex[randomBelow(16)];
        return out;
    }
    Poster messageThreadPoster() override {
        if (poster)
            return poster;
        return [queue = queue_](std::function<void()> work) {
            std::lock_guard hold(queue->lock);
            queue->work.push_back(std::move(work));
        };
    }
    void repeatOnMessageThread(int, std::function<bool()> step) override { repeating_.push_back(std::move(step)); }
    bool bypassed() override { return bypass; }
    int totalInputChannels() override { return inputChannels; }

    // The test as the message thread: runs what was posted so far.
    int runPosted() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard hold(queue_->lock);
            work.swap(queue_->work);
        }
        for (auto& w : work)
            w();
        return int(work.size());
    }
    // One round of every repeating step; the ones that say stop are dropped.
    void stepRepeating() {
        auto steps = std::move(repeating_);
        repeating_.clear();
        for (auto& step : steps)
            if (step())
                repeating_.push_back(std::move(step));
    }
    std::size_t repeatingSteps() const { return repeating_.size(); }

private:
    struct Queue {
        std::mutex lock;
        std::deque<std::function<void()>> work;
    };
    struct Random {
        std::mutex lock;
        std::mt19937 engine{std::random_device{}()};
    };
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::vector<std::function<bool()>> repeating_;
    Random random_;
};

class FakeOutbox final : public Outbox {
public:
    bool isConnected = true;
    bool linkOpen = false;
    std::vector<bridgejson::Message> bridge;
    std::vector<std::pair<std::string, bridgejson::Message>> plugin;

    void sendBridgeJson(const bridgejson::Message& message) override { bridge.push_back(message); }
    void sendPluginJson(const std::string& type, const bridgejson::Message& payload) override {
        plugin.emplace_back(type, payload);
    }
    bool connected() override { return isConnected; }
    bool cloudLinkOpen() override { return linkOpen; }

    // The bridge messages of type `t`.
    std::vector<bridgejson::Message> ofType(const std::string& t) const {
        std::vector<bridgejson::Message> out;
        for (const auto& m : bridge)
            if (m.contains("t") && m["t"] == t)
                out.push_back(m);
        return out;
    }
};

}  // namespace ravelto::instance
