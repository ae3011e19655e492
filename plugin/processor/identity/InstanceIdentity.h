#pragma once

// Who an instance is: its uid, the track it sits on, the stem id it streams
// under and the session it belongs to.
//
// Threads: the message thread changes everything; the audio thread reads
// only stemId(), which is published once (bytes first, then the length), and
// never changes after. The names and the session are replaced whole, so any
// thread may read them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "StemId.h"

namespace ravelto {

class InstanceIdentity {
public:
    // How the stem id came to be.
    enum class StemIdOrigin : std::uint8_t {
        NotYet,
        HostName,  // from the first track name the host gave
        Fallback,  // minted without one, for hosts that never name tracks
    };

    explicit InstanceIdentity(std::string uid) : instanceUid(std::move(uid)) {}

    const std::string& uid() const { return instanceUid; }

    // The host named the track (an empty name is no name). True when the
    // name changed.
    bool hostNamedTrack(const std::string& name);
    bool hostHasNamedTrack() const { return hostNamed; }
    std::string trackName() const { return *trackNameText.load(); }

    // Mints the stem id once: "master" on the master bus, else the track
    // name, then "#" and the first four of `randomChars`. False when it
    // already exists.
    bool mintStemId(bool onMasterBus, std::string_view randomChars, StemIdOrigin origin);
    StemIdOrigin stemIdOrigin() const { return origin.load(); }
    // Any thread, the audio thread included: empty until minted.
    std::string_view stemId() const noexcept {
        return {stemIdBytes, stemIdLength.load(std::memory_order_acquire)};
    }

    // The stem name the user chose (empty: follow the track).
    const std::string& chosenStemName() const { return stemName; }
    // The name the companion shows for the stem.
    std::string resolvedStemName(bool masterRecord, bool onMasterBus) const;

    std::string sessionCode() const { return *sessionCodeText.load(); }
    void setSessionCode(std::string code) { store(sessionCodeText, std::move(code)); }
    std::string sessionFolder() const { return *sessionFolderText.load(); }
    void setSessionFolder(std::string folder) { store(sessionFolderText, std::move(folder)); }

private:
    using Text = std::atomic<std::shared_ptr<const std::string>>;
    static void store(Text& text, std::string value) {
        text.store(std::make_shared<const std::string>(std::move(value)), std::memory_order_release);
    }

    const std::string instanceUid;
    Text trackNameText{std::make_shared<const std::string>("Track 1")};
    bool hostNamed = false;
    std::string stemName;
    Text sessionCodeText{std::make_shared<const std::string>()};
    Text sessionFolderText{std::make_shared<const std::string>()};
    char stemIdBytes[kStemIdMaxBytes] = {};
    std::atomic<std::size_t> stemIdLength{0};
    std::atomic<StemIdOrigin> origin{StemIdOrigin::NotYet};
};

}  // namespace ravelto
