/*
 * Tests the rotating debug log against a real file system: line lengths, file mode, deletion,
 * symlinks, rotation and two processes sharing one file. Most tests write through logLineTo and
 * then read the file back from disk, while the log is still open. Limits and check intervals are
 * chosen small so that the log reacts within a few lines. The last two tests cover the verbose
 * switch and the plug-in's own log, which has to be redirected before anything is logged.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/DebugLog.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory, so that the log, its ".1" file and whatever else a test puts
// beside them disappear together.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the random suffix into this buffer, so it has to be a writable array and
        // not a string literal.
        char templ[] = "/tmp/rv-log-test-XXXXXX";
        dir_ = ::mkdtemp(templ);
        path_ = dir_ + "/debug.log";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened reads as an empty string, which lines() turns into an empty
    // list.
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // getline drops the newlines, so a missing one at the end of the file would not show here.
    static std::vector<std::string> lines(const std::string& p) {
        std::vector<std::string> out;
        std::istringstream in(read(p));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    std::string dir_;
    std::string path_;
};

// A check on every write makes the file-system reactions deterministic.
constexpr std::int64_t kAlways = 0;

TEST_F(DebugLogTest, LinesAtTheStackBufferBoundaryArriveWholeWithOneNewline) {
    ravelto::diagnostics::RotatingLog log(path_, 1 << 20, kAlways, 1);
    // "HH:MM:SS " is 9 bytes: 2037 characters fill the 2046 the stack path
    // takes, 2038 need the heap path.
    const std::string fits(2037, 'a');
    const std::string spills(2038, 'b');
    ravelto::diagnostics::logLineTo(log, "%s", fits.c_str());
    ravelto::diagnostics::logLineTo(log, "%s", spills.c_str());
    ravelto::diagnostics::logLineTo(log, "%s", std::string(10000, 'c').c_str());

    const auto got = lines(path_);
    ASSERT_EQ(got.size(), 3u);
    // The 9 prefix bytes and 2037 characters give 2046.
    EXPECT_EQ(got[0].size(), 2046u);
    EXPECT_EQ(got[0].substr(9), fits);
    EXPECT_EQ(got[1].substr(9), spills);
    EXPECT_EQ(got[2].size(), 10009u);
    EXPECT_EQ(got[0][2], ':');
    EXPECT_EQ(got[0][8], ' ');
    // Checked on the raw bytes because lines() hides the final newline.
    EXPECT_EQ(read(path_).back(), '\n');
}

TEST_F(DebugLogTest, FileIsCreatedOwnerOnly) {
    ravelto::diagnostics::RotatingLog log(path_, 1 << 20, kAlways, 1);
    ravelto::diagnostics::logLineTo(log, "hello");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, DeletedFileIsRecreatedAtTheNextCheck) {
    ravelto::diagnostics::RotatingLog log(path_, 1 << 20, kAlways, 1);
    ravelto::diagnostics::logLineTo(log, "before");
    // The log's open descriptor still points to the unlinked file. Only a check before the next
    // write lets "after" land in a new file at the path.
    fs::remove(path_);
    ravelto::diagnostics::logLineTo(log, "after");
    const auto got = lines(path_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(9), "after");
}

TEST_F(DebugLogTest, ChecksAreRateLimitedByTimeAndBytes) {
    // With a long interval the deletion goes unnoticed until 64 bytes are out.
    ravelto::diagnostics::RotatingLog log(path_, 1 << 20, 3'600'000'000'000, 64);
    ravelto::diagnostics::logLineTo(log, "first");
    fs::remove(path_);
    // With prefix and newline the first two lines take 15 and 32 bytes. That makes 47, still below
    // 64, so no check is due yet.
    ravelto::diagnostics::logLineTo(log, "into the unlinked file");
    EXPECT_FALSE(fs::exists(path_));
    // These 90 bytes pass the 64, but the check falls due for the following write. This line
    // therefore still goes to the unlinked file, and the new file holds just the last one.
    ravelto::diagnostics::logLineTo(log, "%s", std::string(80, 'x').c_str());
    ravelto::diagnostics::logLineTo(log, "check due now");
    const auto got = lines(path_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(9), "check due now");
}

TEST_F(DebugLogTest, SymlinkAtThePathIsRefusedUntilARegularFileIsBack) {
    const std::string target = dir_ + "/elsewhere";
    { std::ofstream(target) << ""; }
    fs::create_symlink(target, path_);
    ravelto::diagnostics::RotatingLog log(path_, 1 << 20, kAlways, 1);
    ravelto::diagnostics::logLineTo(log, "must not follow the link");
    EXPECT_EQ(read(target), "");

    fs::remove(path_);
    ravelto::diagnostics::logLineTo(log, "regular again");
    // symlink_status looks at the path itself, so a link to a regular file would not pass. The
    // line refused earlier is not written later, which leaves one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
    EXPECT_EQ(lines(path_).size(), 1u);
}

TEST_F(DebugLogTest, RotatesIntoDotOneAndStartsAFreshFile) {
    ravelto::diagnostics::RotatingLog log(path_, 1000, kAlways, 1);
    // A line takes 9 + 48 + 1 = 58 bytes. Eighteen lines make 1044 and cross the limit of 1000;
    // the remaining seven make 406, too few for a second rotation.
    for (int i = 0; i < 25; ++i)
        ravelto::diagnostics::logLineTo(log, "line %02d %s", i, std::string(40, 'r').c_str());
    EXPECT_EQ(log.rotationCount(), 1);
    EXPECT_GE(fs::file_size(path_ + ".1"), 1000u);
    EXPECT_LT(fs::file_size(path_), 1000u);
    EXPECT_EQ(lines(path_ + ".1").size() + lines(path_).size(), 25u);
}

TEST_F(DebugLogTest, UnrotatableLogDropsAfterTwiceTheLimitWithOneNoticeAndResumesWhenTruncated) {
    fs::create_directory(path_ + ".1");  // rename onto a directory fails
    ravelto::diagnostics::RotatingLog log(path_, 1000, kAlways, 1);
    // A line takes 60 bytes, so 200 lines would need 12000. The file stops growing a little above
    // 2000, twice the limit, with room in the upper bound for the notice.
    for (int i = 0; i < 200; ++i)
        ravelto::diagnostics::logLineTo(log, "%s", std::string(50, 'd').c_str());

    const auto size = fs::file_size(path_);
    EXPECT_GE(size, 2000u);
    EXPECT_LT(size, 2300u);
    EXPECT_TRUE(log.isDropping());
    const auto got = lines(path_);
    int notices = 0;
    for (const auto& l : got)
        notices += l.rfind("LOG-ROTATE: cannot rotate ", 0) == 0;
    EXPECT_EQ(notices, 1);
    // The notice has no time prefix and is the last line, so nothing was written after dropping
    // began.
    EXPECT_EQ(got.back().rfind("LOG-ROTATE: cannot rotate " + path_ + " (errno=", 0), 0u);

    // Empties the file from outside; the next check sees the small size and lets lines through
    // again.
    fs::resize_file(path_, 0);
    ravelto::diagnostics::logLineTo(log, "resumed");
    EXPECT_FALSE(log.isDropping());
    ASSERT_FALSE(lines(path_).empty());
    EXPECT_EQ(lines(path_).back().substr(9), "resumed");
}

TEST_F(DebugLogTest, TwoProcessesCrossingTheLimitTogetherRotateOnce) {
    constexpr std::int64_t kLimit = 64 * 1024;
    {  // Start just below the limit so both writers cross it together.
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Extends the empty file with zero bytes, leaving 100 bytes to the limit. The two "opened"
        // lines take 24 each, so the limit is not reached before the start signal.
        ASSERT_EQ(::ftruncate(fd, kLimit - 100), 0);
        ::close(fd);
    }
    // Used as a starting gun: no data is sent, and both children read EOF once the last write end
    // is closed. That is why a child first closes its own copy of go[1]. The parent waits 100 ms
    // before closing its end, giving both children time to open the log.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it does not run the parent's exit handlers or go on
        // with the test. Its exit status carries its rotation count, while 100 marks a failed wait
        // and would spoil the sum.
        if (pid == 0) {
            ::close(go[1]);
            ravelto::diagnostics::RotatingLog log(path_, kLimit, kAlways, 1);
            ravelto::diagnostics::logLineTo(log, "child %d opened", c);
            char byte;
            if (::read(go[0], &byte, 1) != 0)
                ::_exit(100);  // wait for the start signal (EOF)
            for (int i = 0; i < 200; ++i)
                ravelto::diagnostics::logLineTo(log, "child %d line %03d", c, i);
            ::_exit(log.rotationCount());
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::usleep(100'000);
    ::close(go[1]);
    int rotations = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        rotations += WEXITSTATUS(status);
    }
    // One child renames the file and the other has to notice and follow. The 400 lines of 26 bytes
    // come to 10400, far below the limit, so a second rotation could only come from the race.
    EXPECT_EQ(rotations, 1);
    // No line is lost: every child line is in one of the two generations.
    int found = 0;
    for (const auto* p : {&path_}) {
        for (const auto& l : lines(*p))
            found += l.find(" line ") != std::string::npos;
        for (const auto& l : lines(*p + ".1"))
            found += l.find(" line ") != std::string::npos;
    }
    EXPECT_EQ(found, 400);
}

TEST(VerboseSwitch, EnvironmentFirstThenMarkerFile) {
    char templ[] = "/tmp/rv-verbose-XXXXXX";
    const std::string dir = ::mkdtemp(templ);
    const std::string marker = dir + "/marker";
    struct Case {
        const char* env;
        bool marker;
        bool verbose;
    };
    // A value beginning with "1" turns logging on, as "1x" shows. Other values do not turn it off:
    // with "0" the marker file still decides.
    const Case cases[] = {
        {nullptr, false, false}, {"0", false, false}, {"1", false, true},    {"1x", false, true},
        {"", false, false},      {"0", true, true},   {nullptr, true, true}, {"yes", false, false},
    };
    // Sets the marker for each case anew; removing one that is not there is no error.
    for (const auto& c : cases) {
        if (c.marker)
            std::ofstream(marker) << "";
        else
            fs::remove(marker);
        EXPECT_EQ(ravelto::diagnostics::verboseLogging(c.env, marker.c_str()), c.verbose)
            << "env=" << (c.env ? c.env : "(unset)") << " marker=" << c.marker;
    }
    fs::remove_all(dir);
}

TEST(TaggedLine, GoesToTheFileWithTheTagAndTimePrefix) {
    // A log of this test's own (each discovered test runs in its own process,
    // so nothing has logged yet) and a token no earlier run can have written.
    char templ[] = "/tmp/rv-tagged-XXXXXX";
    const std::string dir = ::mkdtemp(templ);
    const std::string path = dir + "/debug.log";
    // Has to come before the first log call. Once lines have been written the redirection is
    // refused, as the second attempt below expects.
    ASSERT_TRUE(ravelto::diagnostics::redirectPluginLogBeforeFirstUse(path.c_str()));
    const std::string token = "tagged-line-probe-" + std::to_string(::getpid()) + "-" +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());

    raveltoLog(token.c_str());
    fileLog("file-only %s %d", token.c_str(), 7);
    EXPECT_FALSE(ravelto::diagnostics::redirectPluginLogBeforeFirstUse("/tmp/elsewhere.log"));

    std::ifstream in(path);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), 2u);
    // "HH:MM:SS " then the tagged text.
    ASSERT_GE(got[0].size(), 9u);
    EXPECT_EQ(got[0][2], ':');
    EXPECT_EQ(got[0][5], ':');
    EXPECT_EQ(got[0][8], ' ');
    // raveltoLog puts the tag before the text, while fileLog formats its arguments and adds no
    // tag.
    EXPECT_EQ(got[0].substr(9), "[Ravelto] " + token);
    EXPECT_EQ(got[1].substr(9), "file-only " + token + " 7");
    fs::remove_all(dir);
}

}  // namespace
