/*
 * Pairs the name of each fixture file with the SavedState its bytes must decode to. Each entry
 * starts from a default SavedState, gets a track name and an instance uid, and then sets only the
 * fields its case is about. The remaining fields follow the defaults of SavedState, so changing a
 * default also changes what these old files are expected to hold.
 */
#pragma once

// The saved states kept in fixtures/ (written by earlier builds, one per role
// case) and the values each holds. New builds must keep restoring them.

#include <string>
#include <vector>

#include "state/SavedState.h"

namespace ravelto::state {

// The name has no directory; the test joins it to the fixture directory.
struct StateFixture {
    const char* file;
    SavedState state;
};

inline std::vector<StateFixture> stateFixtures() {
    auto base = [](const char* track, const char* uid) {
        SavedState s;
        s.trackName = track;
        s.instanceUid = uid;
        return s;
    };
    std::vector<StateFixture> list;

    SavedState sendAuto = base("Bass", "5f0c7d2a9e414b7f8a1c3d5e7f901234");
    sendAuto.receiveSlot = 3;
    sendAuto.sessionCode = "K7Q2";
    sendAuto.sessionFolder = "/home/player/Ravelto/sessions/K7Q2";
    list.push_back({"send-auto.rvstate", sendAuto});

    SavedState sendNamed = base("Vox", "0a1b2c3d4e5f40718293a4b5c6d7e8f9");
    sendNamed.roleSource = 1;
    sendNamed.stemName = "Lead vocal";
    sendNamed.receiveSlot = 1;
    sendNamed.monitorLevel = 0.5f;
    list.push_back({"send-user-named.rvstate", sendNamed});

    SavedState receive = base("Remote", "ffeeddccbbaa49988776655443322110");
    receive.roleUser = 1;
    receive.roleSource = 1;
    receive.subscribedSourceUid = "any";
    receive.receiveSlot = 2;
    list.push_back({"receive-hidden.rvstate", receive});

    SavedState sessionUser = base("Mix", "1234567890ab4cde8f0123456789abcd");
    sessionUser.roleUser = 2;
    sessionUser.roleSource = 1;
    sessionUser.masterRecord = true;
    list.push_back({"session-user-source.rvstate", sessionUser});

    // Differs from the session-user case above in leaving roleSource at its default, though both
    // set roleUser to 2 and masterRecord.
    SavedState master = base("Master", "abcdefabcdef4abc8abcabcdefabcdef");
    master.roleUser = 2;
    master.masterRecord = true;
    list.push_back({"master-record.rvstate", master});

    // The only entry that moves the server host and port off their defaults.
    SavedState remote = base("Keys", "00112233445546778899aabbccddeeff");
    remote.serverHost = "studio.lan";
    remote.serverPort = 9900;
    remote.receiveSlot = 5;
    list.push_back({"remote-host.rvstate", remote});
    return list;
}

}  // namespace ravelto::state
