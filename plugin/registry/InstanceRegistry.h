#pragma once

// The instances of the host process and what they share on the message
// thread only, all of it under `mutex` (never taken on the audio thread): the
// session code, the live instances and the receive slots. An instance is
// known here by an opaque key, never by its address; it hands the session
// code to the others through a call each applies to itself.

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ravelto::registry {

// Who holds a slot or a place in the registry. Handed out by `joinLocked`.
struct InstanceKey {
    std::uint64_t value = 0;
    friend auto operator<=>(InstanceKey, InstanceKey) = default;
};

// What every instance of the process shares once one of them sets a code.
struct SharedSession {
    std::string code;
    std::string folder;
    std::string host;
    std::int32_t port = 9876;
};

// What the registry may ask of a live instance (message thread, registry
// mutex held).
class Member {
public:
    virtual void joinSharedSession(const SharedSession& shared) = 0;

protected:
    ~Member() = default;
};

struct InstanceRegistry {
    std::mutex mutex;
    std::string sessionCode;
    std::map<InstanceKey, Member*> members;
    std::atomic<std::int32_t> nextReceiveSlot{1};
    std::map<std::int32_t, InstanceKey> receiveSlots;

    // The operations below expect `mutex` to be held by the caller.

    InstanceKey joinLocked(Member& member);
    // Removes a dying instance and its slot.
    void leaveLocked(InstanceKey key, std::int32_t receiveSlot);
    // Hands out the next slot number; numbers only grow, so a released slot
    // is never reused within the process.
    std::int32_t claimReceiveSlotLocked(InstanceKey key);
    // Frees `slot` only if it still belongs to `key`.
    void releaseReceiveSlotLocked(std::int32_t slot, InstanceKey key);

private:
    std::uint64_t nextKey_ = 1;
};

// The one registry of the process.
InstanceRegistry& instanceRegistry();

}  // namespace ravelto::registry
