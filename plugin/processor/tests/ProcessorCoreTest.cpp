/*
 * Checks three parts of the plug-in's core without a host: which track names count as a master
 * bus, how the session code is read from disk, and how receive slots are claimed and released. The
 * file tests each work in a fresh temporary folder and remove it at the end. The slot test needs
 * no real processors, only distinct addresses.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "processor/GlobalPluginState.h"
#include "processor/MasterBus.h"
#include "processor/SessionCodeFile.h"

namespace fs = std::filesystem;

TEST(MasterBus, ClassifiesHostTrackNames) {
    struct Case {
        const char* name;
        bool master;
    };
    // Case and surrounding blanks do not matter, but the rest of the name must match whole. After
    // "master" a space and digits may follow, so "Master 007" passes while "master 1a" and a tab
    // before the number fail.
    const Case cases[] = {
        {"Master", true},
        {"MASTER", true},
        {"main", true},
        {"Main Out", true},
        {"Stereo Out", true},
        {"Mixer Master", true},
        {"  Master 2\t\r\n", true},
        {"master 12", true},
        {"Master 007", true},
        {"Master Bus", false},
        {"Mastering", false},
        {"master x", false},
        {"master ", true} /* trimmed to "master" */,
        {"master 1a", false},
        {"Main Output", false},
        {"", false},
        {"Bass", false},
        {"master\t2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ravelto::processor::isMasterBusName(c.name), c.master) << '"' << c.name << '"';
}

TEST(SessionCodeFile, ReadsTrimmedCodeAndIgnoresAbsentOrOddFiles) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, not a
    // pointer to a literal.
    char templ[] = "/tmp/rv-session-XXXXXX";
    const std::string folder = ::mkdtemp(templ);
    const std::string file = folder + "/.session-code";

    EXPECT_EQ(ravelto::processor::readSessionCodeFile(folder), "");  // missing
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next read.
    std::ofstream(file) << "  \n";
    EXPECT_EQ(ravelto::processor::readSessionCodeFile(folder), "");  // blank
    std::ofstream(file) << "\tABC-123 \r\n";
    EXPECT_EQ(ravelto::processor::readSessionCodeFile(folder), "ABC-123");
    // The file has to go first, since a directory cannot be created under a name still in use.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(ravelto::processor::readSessionCodeFile(folder), "");  // a directory
    fs::remove_all(folder);
}

TEST(SessionCodeFile, SaysWhyThereIsNoCode) {
    char templ[] = "/tmp/rv-session-XXXXXX";
    const std::string folder = ::mkdtemp(templ);
    const std::string file = folder + "/.session-code";
    using Status = ravelto::processor::SessionCodeReading::Status;
    struct Case {
        const char* content;  // nullptr: no file
        Status status;
        const char* code;
    };
    // An empty file is Ok with an empty code, unlike an absent one. The byte FF never occurs in
    // UTF-8 and a lone C3 lacks its second byte, so both are NotText.
    const Case cases[] = {
        {nullptr, Status::Absent, ""}, {" JAM-\xC3\xA9 \n", Status::Ok, "JAM-\xC3\xA9"},
        {"", Status::Ok, ""},          {"JAM-\xFF", Status::NotText, ""},  // would travel in every hello: never adopted
        {"\xC3", Status::NotText, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content == nullptr ? "(none)" : c.content);
        fs::remove(file);
        if (c.content != nullptr)
            std::ofstream(file, std::ios::binary) << c.content;
        const auto reading = ravelto::processor::readSessionCode(folder);
        EXPECT_EQ(reading.status, c.status);
        EXPECT_EQ(reading.code, c.code);
        EXPECT_EQ(ravelto::processor::readSessionCodeFile(folder), c.code);
    }
    fs::remove_all(folder);
}

TEST(Registry, SlotsOnlyGrowAndReleaseChecksTheHolder) {
    ravelto::processor::GlobalPluginState state;
    // These addresses serve only as identities and must never be dereferenced.
    auto* a = reinterpret_cast<ravelto::processor::RaveltoProcessor*>(0x10);
    auto* b = reinterpret_cast<ravelto::processor::RaveltoProcessor*>(0x20);
    auto* c = reinterpret_cast<ravelto::processor::RaveltoProcessor*>(0x30);
    // The Locked methods leave locking to the caller, so the mutex is held for the whole test.
    std::lock_guard lock(state.mutex);
    state.instances = {a, b, c};
    const int slotA = state.claimReceiveSlotLocked(a);
    const int slotB = state.claimReceiveSlotLocked(b);
    EXPECT_EQ(slotA, 1);
    EXPECT_EQ(slotB, 2);

    state.releaseReceiveSlotLocked(slotA, b);  // not b's slot: kept
    EXPECT_EQ(state.receiveSlots.at(1), a);

    state.unregisterLocked(a, slotA);
    EXPECT_EQ(state.receiveSlots.count(1), 0u);
    // Slot 1 is free again, yet c gets 3: a released number is not handed out anew.
    EXPECT_EQ(state.claimReceiveSlotLocked(c), 3);
    EXPECT_EQ(state.instances.size(), 2u);
}
