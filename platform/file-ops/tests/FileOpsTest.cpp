// The POSIX file operations in a scratch folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file-ops/FileOps.h"

namespace {

namespace fs = std::filesystem;
using ravelto::platform::systemFileOps;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FileOps : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rv-fileops-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::ofstream(dir + "/src", std::ios::binary) << std::string(100000, 'z');
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string dir;
    std::unique_ptr<ravelto::platform::FileOps> files = systemFileOps();
};

TEST_F(FileOps, CopyMoveWriteAndSize) {
    ASSERT_TRUE(files->copy(dir + "/src", dir + "/copy").ok);
    EXPECT_EQ(slurp(dir + "/copy"), slurp(dir + "/src"));
    EXPECT_EQ(files->size(dir + "/copy"), 100000u);
    ASSERT_TRUE(files->writeNew(dir + "/text", "hello").ok);
    ASSERT_TRUE(files->move(dir + "/text", dir + "/copy").ok);  // replaces
    EXPECT_EQ(slurp(dir + "/copy"), "hello");
    EXPECT_FALSE(files->exists(dir + "/text"));
    EXPECT_FALSE(files->size(dir + "/none").has_value());
}

TEST_F(FileOps, NewFilesNeverReplaceOrFollowALink) {
    fs::create_symlink(dir + "/src", dir + "/link");
    const auto copied = files->copy(dir + "/src", dir + "/link");
    EXPECT_FALSE(copied.ok);
    EXPECT_FALSE(copied.error.empty());
    EXPECT_FALSE(files->writeNew(dir + "/link", "x").ok);
    EXPECT_FALSE(files->writeNew(dir + "/src", "x").ok);
    EXPECT_EQ(slurp(dir + "/src").size(), 100000u);
}

TEST_F(FileOps, FoldersSameFileAndRemoval) {
    ASSERT_TRUE(files->createDirectories(dir + "/a/b c/d").ok);
    EXPECT_TRUE(files->exists(dir + "/a/b c/d"));
    EXPECT_FALSE(files->isRegularFile(dir + "/a"));
    EXPECT_TRUE(files->isRegularFile(dir + "/src"));
    EXPECT_FALSE(files->createDirectories(dir + "/src/sub").ok);
    EXPECT_TRUE(files->sameFile(dir + "/src", dir + "/a/../src"));
    EXPECT_FALSE(files->sameFile(dir + "/src", dir + "/a"));
    files->removeIgnoringErrors(dir + "/src");
    files->removeIgnoringErrors(dir + "/none");
    EXPECT_FALSE(files->exists(dir + "/src"));
}

TEST_F(FileOps, HomeFolderComesFromHomeWhenAbsolute) {
    const char* saved = getenv("HOME");
    const std::string old = saved ? saved : "";
    setenv("HOME", "/some/home//", 1);
    EXPECT_EQ(files->homeFolder(), "/some/home");
    setenv("HOME", "relative/home", 1);
    EXPECT_EQ(files->homeFolder().front(), '/');  // from the password database instead
    if (saved)
        setenv("HOME", old.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
