// wavpush-live against an in-memory file system and application list.
#include <gtest/gtest.h>

#include "daw/LiveImport.h"
#include "daw/tests/DawFakes.h"

namespace ravelto::daw::testing {
namespace {

// Built on the home folder FakeFiles starts with, so the two must change together. kPlaced and
// kDescription are built from this string and must stay below it.
const std::string kFolder = "/home/u/Music/Ableton/User Library/Samples/Imported/Ravelto";
const std::string kPlaced = kFolder + "/take1.wav";
const std::string kDescription = kFolder + "/take1.json";
const std::string kStamp = "2025-03-01T10:15:30.123Z";

// googletest makes a new fixture for each test, so the fakes start afresh with just the one take.
// Tests set up the fakes, call run() and then inspect the same objects; the fixed stamp makes the
// description's text predictable.
class LiveImport : public ::testing::Test {
protected:
    void SetUp() override { files_.files["/rec/take1.wav"] = std::string(960000, 'a'); }
    ToolRun run(const std::vector<std::string>& args) { return runLiveImport(args, {files_, apps_, scripts_}, kStamp); }

    FakeFiles files_;
    FakeApps apps_;
    FakeScripts scripts_;
};

TEST_F(LiveImport, OnlyThePathGivesTheDefaultDescription) {
    const ToolRun result = run({"/rec/take1.wav"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Placed in Ableton Live User Library: " + kPlaced + "\nSidecar written: " + kDescription + "\n");
    EXPECT_EQ(files_.files[kPlaced], files_.files["/rec/take1.wav"]);
    EXPECT_EQ(files_.files[kDescription],
              "{\n"
              "  \"version\": 1,\n"
              "  \"takeId\": \"take1\",\n"
              "  \"sourceWav\": \"take1.wav\",\n"
              "  \"trackName\": \"Ravelto Take\",\n"
              "  \"trackIndex\": -1,\n"
              "  \"positionBeats\": 0.0,\n"
              "  \"sampleRate\": 48000,\n"
              "  \"durationSeconds\": 10.000,\n"
              "  \"createdAt\": \"2025-03-01T10:15:30.123Z\"\n"
              "}");
    // Nothing temporary is left behind.
    EXPECT_EQ(files_.files.count(kPlaced + ".partial"), 0u);
    EXPECT_EQ(files_.files.count(kDescription + ".partial"), 0u);
    EXPECT_TRUE(files_.folders.count(kFolder));
}

struct ArgsCase {
    std::vector<std::string> extra;  // after the path
    std::string members;             // the three members as written
};

TEST_F(LiveImport, OptionalArgumentsAndTheirFallbacks) {
    // A text that is no number falls back to -1 or 0.0 and the run still succeeds. An empty track
    // name is kept as given; the default is used only when the argument is absent. The last case
    // shows that a bad start sample is no error.
    const ArgsCase cases[] = {
        {{"0", "4", "Vox \"Lead\"\tL", "12.5"},
         "\"trackName\": \"Vox \\\"Lead\\\"\\tL\",\n  \"trackIndex\": 4,\n  \"positionBeats\": 12.5,"},
        {{"0", "+2", "A\\B", "-1.25"}, "\"trackName\": \"A\\\\B\",\n  \"trackIndex\": 2,\n  \"positionBeats\": -1.25,"},
        {{"0", "two", "x", "nan"}, "\"trackName\": \"x\",\n  \"trackIndex\": -1,\n  \"positionBeats\": 0.0,"},
        {{"0", "1.5", "", "3"}, "\"trackName\": \"\",\n  \"trackIndex\": -1,\n  \"positionBeats\": 3.0,"},
        {{"junk"}, "\"trackName\": \"Ravelto Take\",\n  \"trackIndex\": -1,\n  \"positionBeats\": 0.0,"},
    };
    for (const ArgsCase& c : cases) {
        std::vector<std::string> args{"/rec/take1.wav"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(run(args).status, 0);
        // The runs share one file system, so this also relies on the previous description being
        // replaced.
        EXPECT_NE(files_.files[kDescription].find(c.members), std::string::npos) << files_.files[kDescription];
    }
}

TEST_F(LiveImport, ExistingTakeIsReplaced) {
    files_.files[kPlaced] = "old take";
    files_.files[kDescription] = "old description";
    // Copying and writing in FakeFiles refuse an existing destination, so the run succeeds only if
    // stale partial files are removed first.
    files_.files[kPlaced + ".partial"] = "stale";
    files_.files[kDescription + ".partial"] = "stale";
    ASSERT_EQ(run({"/rec/take1.wav", "0", "7"}).status, 0);
    EXPECT_EQ(files_.files[kPlaced].size(), 960000u);
    EXPECT_NE(files_.files[kDescription].find("\"trackIndex\": 7"), std::string::npos);
    EXPECT_EQ(files_.files.count(kPlaced + ".partial"), 0u);
    EXPECT_EQ(files_.files.count(kDescription + ".partial"), 0u);
}

TEST_F(LiveImport, UsageAndMissingFile) {
    ToolRun result = run({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Usage: wavpush-live <wavPath> [startSample] [trackIndex] [trackName] [positionBeats]\n");
    result = run({"/rec/none.wav"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: File not found: /rec/none.wav\n");
    // Both checks come before any change: no folder is made and no removal is tried.
    EXPECT_TRUE(files_.folders.empty());
    EXPECT_TRUE(files_.removed.empty());
}

TEST_F(LiveImport, PathsThatWouldLeaveTheFolderAreRefused) {
    // Entered as existing, since otherwise the run would stop earlier with File not found. The
    // last parts of these two paths are .. and nothing, neither of which names a file inside the
    // library folder.
    files_.folders.insert("/rec/..");
    files_.folders.insert("/rec/");
    files_.folders.insert("/dev/zero");  // exists, but is no regular file
    for (const std::string path : {"/rec/..", "/rec/", "/dev/zero"}) {
        const ToolRun result = run({path});
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.err, "Error copying WAV to Live User Library: not a file: " + path + "\n");
    }
    EXPECT_TRUE(files_.removed.empty());
}

struct FailureCase {
    const char* label;
    // Selects by member pointer which failure text of FakeFiles is set; where is the part of the
    // path that triggers it.
    std::string FakeFiles::*field;
    std::string where;
    std::string err;
};

TEST_F(LiveImport, FailuresBeforeTheTakeIsPlacedAreFatal) {
    // A failed copy leaves half a file and a failed move leaves a whole partial one, so both need
    // the clean-up checked below. take1.wav also occurs in the partial name, but moves are matched
    // on their destination alone.
    const FailureCase cases[] = {
        {"folder", &FakeFiles::failFolder, "Ravelto", "Error creating Live User Library folder: Permission denied\n"},
        {"copy", &FakeFiles::failCopyTo, "take1.wav.partial",
         "Error copying WAV to Live User Library: No space left on device\n"},
        {"move", &FakeFiles::failMoveTo, "take1.wav", "Error copying WAV to Live User Library: Input/output error\n"},
    };
    for (const FailureCase& c : cases) {
        // A new file system for each case keeps an injected failure from reaching the next.
        FakeFiles fresh;
        fresh.files["/rec/take1.wav"] = "data";
        fresh.*(c.field) = c.where;
        const ToolRun result = runLiveImport({"/rec/take1.wav"}, {fresh, apps_, scripts_}, kStamp);
        EXPECT_EQ(result.status, 1) << c.label;
        EXPECT_EQ(result.err, c.err) << c.label;
        EXPECT_EQ(result.out, "") << c.label;
        // Never a half-copied take under either name.
        EXPECT_EQ(fresh.files.count(kPlaced), 0u) << c.label;
        EXPECT_EQ(fresh.files.count(kPlaced + ".partial"), 0u) << c.label;
    }
}

TEST_F(LiveImport, DescriptionFailureKeepsTheTake) {
    // The take is already placed, so the failure costs only the description: the exit status stays
    // 0 and just the first output line appears.
    files_.failWriteTo = "take1.json.partial";
    ToolRun result = run({"/rec/take1.wav"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Placed in Ableton Live User Library: " + kPlaced + "\n");
    EXPECT_EQ(result.err, "Error writing sidecar JSON: Read-only file system\n");
    EXPECT_EQ(files_.files.count(kPlaced), 1u);

    FakeFiles other;
    other.files["/rec/take1.wav"] = "data";
    // The take moves to take1.wav, which does not contain this text, so only the description's
    // move fails. Its partial file has been written by then and must be removed.
    other.failMoveTo = "take1.json";
    result = runLiveImport({"/rec/take1.wav"}, {other, apps_, scripts_}, kStamp);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Error writing sidecar JSON: Input/output error\n");
    EXPECT_EQ(other.files.count(kDescription + ".partial"), 0u);
}

TEST_F(LiveImport, UnreadableSizeGivesZeroDuration) {
    files_.sizeUnreadable = true;
    ASSERT_EQ(run({"/rec/take1.wav"}).status, 0);
    EXPECT_NE(files_.files[kDescription].find("\"durationSeconds\": 0.000,"), std::string::npos);
}

TEST_F(LiveImport, ATakeAlreadyInTheLibraryIsNotDeleted) {
    // Source and destination are one path here. Clearing the destination before copying would
    // destroy the take, so the run has to notice this case; the description is still written.
    files_.files[kPlaced] = "the only copy";
    ASSERT_EQ(run({kPlaced}).status, 0);
    EXPECT_EQ(files_.files[kPlaced], "the only copy");
    EXPECT_EQ(files_.files.count(kDescription), 1u);
}

TEST_F(LiveImport, ATakeNamedLikeItsDescriptionIsNotOverwritten) {
    // Dropping the extension and adding .json gives take1.json again, the take's own name. The
    // take wins: the description is reported as failed and the status is still 0.
    files_.files["/rec/take1.json"] = "RIFF";
    const ToolRun result = run({"/rec/take1.json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(files_.files[kFolder + "/take1.json"], "RIFF");
    EXPECT_EQ(result.out, "Placed in Ableton Live User Library: " + kFolder + "/take1.json\n");
    EXPECT_NE(result.err.find("Error writing sidecar JSON"), std::string::npos);
}

TEST_F(LiveImport, NoticeOnlyWhenLiveRuns) {
    apps_.apps = {{"Finder", "com.apple.finder"}, {"Logic Pro", "com.apple.logic10"}};
    EXPECT_EQ(run({"/rec/take1.wav"}).status, 0);
    EXPECT_TRUE(scripts_.scripts.empty());

    // Two entries belong to Live, and the first is activated with a single script. Its identifier
    // has capitals that the second lacks, so letter case must not rule it out.
    apps_.apps = {{"Finder", "com.apple.finder"}, {"Live", "com.Ableton.Live"}, {"Live 12", "com.ableton.live12"}};
    files_.files["/rec/we \"said\".wav"] = "x";
    scripts_.answer = {false, "", "not there"};  // a runner that cannot start changes nothing
    const ToolRun result = run({"/rec/we \"said\".wav"});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(scripts_.scripts.size(), 1u);
    // The subtitle is the file name without .wav, with its quotes escaped for the script.
    EXPECT_EQ(
        scripts_.scripts[0],
        "tell application \"Live\" to activate\n"
        "delay 0.1\n"
        "display notification \"Ravelto take ready \xE2\x80\x94 auto-importing or check User Library \xE2\x86\x92 "
        "Samples \xE2\x86\x92 Imported \xE2\x86\x92 Ravelto\" with title \"Ravelto\" subtitle \"we \\\"said\\\"\"");
}

TEST_F(LiveImport, MissingBundleIdentifiersAreNamed) {
    // The name Live is not enough: without an identifier the program is not taken for the DAW, no
    // script runs, and the reason goes to standard error.
    apps_.apps = {{"Live", std::nullopt}};
    apps_.missing = "application bundle identifiers (macOS only)";
    const ToolRun result = run({"/rec/take1.wav"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(scripts_.scripts.empty());
    EXPECT_NE(result.err.find("not available on this platform: application bundle identifiers"), std::string::npos);
}

TEST(LiveNames, FileAndBaseNames) {
    // Only the last dot starts an extension, and a dot in first place does not: take.final.wav
    // gives take.final and .hidden stays whole. baseNameOf is given the file name, not the path.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/a/b/take.wav", "take.wav", "take"},
        {"take.final.wav", "take.final.wav", "take.final"},
        {"/a/.hidden", ".hidden", ".hidden"},
        {"/a/noext", "noext", "noext"},
        {"/a/b.", "b.", "b"},
    };
    for (const auto& [path, file, base] : cases) {
        EXPECT_EQ(fileNameOf(path), file);
        EXPECT_EQ(baseNameOf(file), base);
    }
}

}  // namespace
}  // namespace ravelto::daw::testing
