/*
 * Checks how a session code becomes folder paths and how those folders are made.
 * sessionFolderFor() gives a plan holding either two paths or a reason for refusing;
 * createSessionFolders() carries out an accepted plan and passes on the reason of a refused one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "bridge/session/SessionFolder.h"

namespace fs = std::filesystem;

TEST(SessionFolder, NamesTheSessionAndRemoteFolders) {
    const auto plan = ravelto::bridge::sessionFolderFor("/home/u/Ravelto", "ABC-123");
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.folder, "/home/u/Ravelto/sessions/ABC-123");
    EXPECT_EQ(plan.remoteFolder, "/home/u/Ravelto/sessions/ABC-123/remote");
}

TEST(SessionFolder, CodesThatCouldLeaveTheSessionsFolderGetNoFolder) {
    struct Case {
        std::string code;
        bool ok;
    };
    // The length of 5 keeps the zero byte inside the string; built from the literal alone, the
    // code would end at "ab" and be accepted. Dots are refused just as the whole names "." and
    // "..", not as part of a longer name.
    const Case cases[] = {
        {"", false},          {".", false},
        {"..", false},        {"../escape", false},
        {"a/b", false},       {"a\\b", false},
        {"/etc", false},      {std::string("ab\0cd", 5), false},
        {"...", true},  // an ordinary name
        {"..abc", true},      {" spaced code ", true},
        {"k7\xC3\xA9", true},
    };
    for (const auto& c : cases) {
        const auto plan = ravelto::bridge::sessionFolderFor("/home/u/Ravelto", c.code);
        EXPECT_EQ(plan.ok, c.ok) << '"' << c.code << '"';
        if (plan.ok) {
            // The code goes into the path unchanged, with its outer spaces kept.
            EXPECT_EQ(plan.folder, "/home/u/Ravelto/sessions/" + c.code);
        } else {
            EXPECT_TRUE(plan.folder.empty());
            EXPECT_STRNE(plan.reason, "");
        }
    }
}

TEST(SessionFolder, CreatesBothFoldersAndNothingForAnUnsafeCode) {
    char templ[] = "/tmp/rv-sessions-XXXXXX";
    const fs::path root = ::mkdtemp(templ);
    const fs::path companion = root / "Ravelto";
    std::string error;

    const auto plan = ravelto::bridge::sessionFolderFor(companion.string(), "ABC-123");
    ASSERT_TRUE(ravelto::bridge::createSessionFolders(plan, error)) << error;
    EXPECT_TRUE(fs::is_directory(companion / "sessions" / "ABC-123" / "remote"));
    // Creation can be repeated for the same session.
    EXPECT_TRUE(ravelto::bridge::createSessionFolders(plan, error)) << "existing folders are fine";

    // Starting from Ravelto/sessions, two steps up lead to the temporary root, which is why the
    // check below looks for "escape" there.
    const auto unsafe = ravelto::bridge::sessionFolderFor(companion.string(), "../../escape");
    EXPECT_FALSE(ravelto::bridge::createSessionFolders(unsafe, error));
    EXPECT_EQ(error, unsafe.reason);
    EXPECT_FALSE(fs::exists(root / "escape"));

    fs::remove_all(root);
}
