/*
 * Writes real files into a temporary folder and reads the session code back in two ways.
 * readSessionCode() also tells a missing file from one that is not text, while
 * readSessionCodeFile() gives just the code, empty in either case.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/session/SessionCodeFile.h"

namespace fs = std::filesystem;

TEST(SessionCodeFile, ReadsTrimmedCodeAndIgnoresAbsentOrOddFiles) {
    // mkdtemp() writes the folder's final name over the X's, so this has to be a writable array.
    char templ[] = "/tmp/rv-session-XXXXXX";
    const std::string folder = ::mkdtemp(templ);
    const std::string file = folder + "/.session-code";

    EXPECT_EQ(ravelto::bridge::readSessionCodeFile(folder), "");  // missing
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the read below.
    std::ofstream(file) << "  \n";
    EXPECT_EQ(ravelto::bridge::readSessionCodeFile(folder), "");  // blank
    std::ofstream(file) << "\tABC-123 \r\n";
    EXPECT_EQ(ravelto::bridge::readSessionCodeFile(folder), "ABC-123");
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(ravelto::bridge::readSessionCodeFile(folder), "");  // a directory
    fs::remove_all(folder);
}

TEST(SessionCodeFile, SaysWhyThereIsNoCode) {
    char templ[] = "/tmp/rv-session-XXXXXX";
    const std::string folder = ::mkdtemp(templ);
    const std::string file = folder + "/.session-code";
    using Status = ravelto::bridge::SessionCodeReading::Status;
    struct Case {
        const char* content;  // nullptr: no file
        Status status;
        const char* code;
    };
    // A blank file is Ok with an empty code, not Absent. \xFF cannot occur in UTF-8, and a lone
    // \xC3 is a two-byte character cut short.
    const Case cases[] = {
        {nullptr, Status::Absent, ""}, {" JAM-\xC3\xA9 \n", Status::Ok, "JAM-\xC3\xA9"},
        {"", Status::Ok, ""},          {"JAM-\xFF", Status::NotText, ""},  // would travel in every hello: never adopted
        {"\xC3", Status::NotText, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content == nullptr ? "(none)" : c.content);
        // Clears the previous row's file, so a null content really means there is none; removing a
        // missing file is no error.
        fs::remove(file);
        if (c.content != nullptr)
            std::ofstream(file, std::ios::binary) << c.content;
        const auto reading = ravelto::bridge::readSessionCode(folder);
        EXPECT_EQ(reading.status, c.status);
        EXPECT_EQ(reading.code, c.code);
        EXPECT_EQ(ravelto::bridge::readSessionCodeFile(folder), c.code);
    }
    fs::remove_all(folder);
}
