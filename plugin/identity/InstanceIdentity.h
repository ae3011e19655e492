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
#include <string>
#include <string_view>

#include "identity/StemId.h"
#include "realtime/FixedTextCell.h"

namespace ravelto::identity {

class InstanceIdentity {
public:
    // How the stem id came to be.
    enum class StemIdOrigin : std::uint8_t {
        NotYet,
        HostName,  // from the first track name the host gave
        Fallback,  // minted without one, for hosts that never name tracks
    };

    explicit InstanceIdentity(std::string uid) : instanceUid_(std::move(uid)) {}

    // Message thread only (a restore replaces it).
    const std::string& uid() const { return instanceUid_; }
    void restoreUid(std::string uid) { instanceUid_ = std::move(uid); }

    // The host named the track (an empty name is no name). True when the
    // name changed.
    bool hostNamedTrack(const std::string& name);
    bool hostHasNamedTrack() const { return hostNamed_; }
    std::string trackName() const { return trackNameText_.get(); }
    // A saved name, until the host names the track (it does not count as
    // the host's name).
    void restoreTrackName(std::string_view name) { trackNameText_.set(name); }

    // Mints the stem id once: "master" on the master bus, else the track
    // name, then "#" and the first four of `randomChars`. False when it
    // already exists.
    bool mintStemId(bool onMasterBus, std::string_view randomChars, StemIdOrigin origin);
    StemIdOrigin stemIdOrigin() const { return origin_.load(); }
    // Any thread, the audio thread included: empty until minted.
    std::string_view stemId() const noexcept { return {stemIdBytes_, stemIdLength_.load(std::memory_order_acquire)}; }

    // The stem name the user chose (empty: follow the track).
    const std::string& chosenStemName() const { return stemName_; }
    void setChosenStemName(std::string name) { stemName_ = std::move(name); }
    // The name the companion shows for the stem.
    std::string resolvedStemName(bool masterRecord, bool onMasterBus) const;

    std::string sessionCode() const { return sessionCodeText_.get(); }
    void setSessionCode(std::string_view code) { sessionCodeText_.set(code); }
    std::string sessionFolder() const { return sessionFolderText_.get(); }
    // A path too long to keep whole is not kept at all: a cut path would name
    // another folder. False then, and the folder is empty.
    [[nodiscard]] bool setSessionFolder(std::string_view folder);

    // Texts are kept in fixed cells: longer names are cut at a whole UTF-8
    // character; reads copy at most this much.
    static constexpr std::size_t kTextCapacity = 1024;

private:
    using Text = realtime::FixedTextCell<kTextCapacity>;

    std::string instanceUid_;
    Text trackNameText_{"Track 1"};
    bool hostNamed_ = false;
    std::string stemName_;
    Text sessionCodeText_;
    Text sessionFolderText_;
    char stemIdBytes_[kStemIdMaxBytes] = {};
    std::atomic<std::size_t> stemIdLength_{0};
    std::atomic<StemIdOrigin> origin_{StemIdOrigin::NotYet};
};

}  // namespace ravelto::identity
