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

// A file that cannot be opened gives an empty string, the same as an empty file, so comparing two
// results proves little unless the size or text is checked as well.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FileOps : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array; afterwards it
        // holds the name of the folder created.
        char pattern[] = "/tmp/rv-fileops-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test body reads it.
        std::ofstream(dir_ + "/src", std::ios::binary) << std::string(100000, 'z');
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string dir_;
    std::unique_ptr<ravelto::platform::FileOps> files_ = systemFileOps();
};

TEST_F(FileOps, CopyMoveWriteAndSize) {
    ASSERT_TRUE(files_->copy(dir_ + "/src", dir_ + "/copy").ok);
    EXPECT_EQ(slurp(dir_ + "/copy"), slurp(dir_ + "/src"));
    EXPECT_EQ(files_->size(dir_ + "/copy"), 100000u);
    ASSERT_TRUE(files_->writeNew(dir_ + "/text", "hello").ok);
    // The target still holds the 100000 copied bytes, so this shows that move replaces an existing
    // file, where copy and writeNew must refuse one.
    ASSERT_TRUE(files_->move(dir_ + "/text", dir_ + "/copy").ok);  // replaces
    EXPECT_EQ(slurp(dir_ + "/copy"), "hello");
    EXPECT_FALSE(files_->exists(dir_ + "/text"));
    EXPECT_FALSE(files_->size(dir_ + "/none").has_value());
}

TEST_F(FileOps, NewFilesNeverReplaceOrFollowALink) {
    // The link points at the existing source file, so a write that followed it would alter that
    // file; the size check at the end would show it.
    fs::create_symlink(dir_ + "/src", dir_ + "/link");
    const auto copied = files_->copy(dir_ + "/src", dir_ + "/link");
    EXPECT_FALSE(copied.ok);
    EXPECT_FALSE(copied.error.empty());
    EXPECT_FALSE(files_->writeNew(dir_ + "/link", "x").ok);
    EXPECT_FALSE(files_->writeNew(dir_ + "/src", "x").ok);
    EXPECT_EQ(slurp(dir_ + "/src").size(), 100000u);
}

TEST_F(FileOps, FoldersSameFileAndRemoval) {
    ASSERT_TRUE(files_->createDirectories(dir_ + "/a/b c/d").ok);
    EXPECT_TRUE(files_->exists(dir_ + "/a/b c/d"));
    EXPECT_FALSE(files_->isRegularFile(dir_ + "/a"));
    EXPECT_TRUE(files_->isRegularFile(dir_ + "/src"));
    EXPECT_FALSE(files_->createDirectories(dir_ + "/src/sub").ok);
    // The folder "a" made above has to exist, because the system resolves ".." by going through
    // it.
    EXPECT_TRUE(files_->sameFile(dir_ + "/src", dir_ + "/a/../src"));
    EXPECT_FALSE(files_->sameFile(dir_ + "/src", dir_ + "/a"));
    files_->removeIgnoringErrors(dir_ + "/src");
    files_->removeIgnoringErrors(dir_ + "/none");
    EXPECT_FALSE(files_->exists(dir_ + "/src"));
}

TEST_F(FileOps, HomeFolderComesFromHomeWhenAbsolute) {
    const char* saved = getenv("HOME");
    // The value is copied before setenv runs, since changing the variable may invalidate the
    // pointer getenv returned; later that pointer is only tested for null.
    const std::string old = saved ? saved : "";
    setenv("HOME", "/some/home//", 1);
    EXPECT_EQ(files_->homeFolder(), "/some/home");
    setenv("HOME", "relative/home", 1);
    EXPECT_EQ(files_->homeFolder().front(), '/');  // from the password database instead
    if (saved)
        setenv("HOME", old.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
