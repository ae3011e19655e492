#pragma once

// What a user, or a saved state, chooses for an instance. The role, the
// master-bus recording and the subscription are kept here; the audio
// thread reads its part whole through a seqlock cell, and every change the
// companion's hello shows marks the hello for sending, here and nowhere
// else. The names and the session code stay with the instance's identity
// (the host renames the track, and the audio thread reads the stem id
// beside them), the server with the bridge session that dials it, and the
// monitor level with the live monitor that plays it; SettingsValue is the
// one view of all of them that the saved state, the restore, the hello and
// the editor read.
//
// Threads: message thread for every change and for subscribedSource();
// audio() from any thread without waiting.

#include <cstdint>
#include <functional>
#include <string>

#include "model/Role.h"
#include "realtime/SeqlockCell.h"

namespace ravelto::instance {

// Everything chosen for an instance, as one value.
struct SettingsValue {
    model::Role roleUser = model::Role::Send;  // the role as chosen
    std::int32_t roleSource = 0;               // 1: chosen (by the user or a saved state); 0: automatic
    bool masterRecord = false;
    std::string trackName;
    std::string stemName;  // as chosen; empty: from the track name
    std::string sessionCode;
    std::string serverHost;
    std::int32_t serverPort = 9876;
    std::string subscribedSource;
    float monitorLevel = 0.8f;
};

// The part the audio thread reads, published whole.
struct AudioSettings {
    model::Role roleUser = model::Role::Send;
    std::int32_t roleSource = 0;
    bool masterRecord = false;
};

class Settings {
public:
    // `helloChanged` runs after every change the companion's hello shows.
    explicit Settings(std::function<void()> helloChanged) : helloChanged_(std::move(helloChanged)) {}

    AudioSettings audio() const noexcept {
        AudioSettings value;
        std::uint64_t version = 0;
        // Each field is a word of its own: even a read that keeps
        // overlapping a change sees whole values.
        (void)audio_.read(value, version, 16);
        return value;
    }
    const std::string& subscribedSource() const noexcept { return subscribedSource_; }

    void chooseRole(model::Role role) {
        AudioSettings next = current_;
        next.roleUser = role;
        next.roleSource = 1;
        publish(next);
    }
    void setMasterRecord(bool on) {
        AudioSettings next = current_;
        next.masterRecord = on;
        publish(next);
    }
    void setSubscription(std::string source) {
        if (source == subscribedSource_)
            return;
        subscribedSource_ = std::move(source);
        helloChanged_();
    }
    // A saved state's choices, as one change.
    void restore(model::Role roleUser, std::int32_t roleSource, bool masterRecord, std::string subscription) {
        current_ = {roleUser, roleSource, masterRecord};
        audio_.publish(current_);
        subscribedSource_ = std::move(subscription);
        helloChanged_();
    }

private:
    void publish(const AudioSettings& next) {
        if (next.roleUser == current_.roleUser && next.roleSource == current_.roleSource &&
            next.masterRecord == current_.masterRecord)
            return;
        current_ = next;
        audio_.publish(current_);
        helloChanged_();
    }

    std::function<void()> helloChanged_;
    AudioSettings current_;  // the writer's copy
    realtime::SeqlockCell<AudioSettings> audio_;
    std::string subscribedSource_;
};

}  // namespace ravelto::instance
