// The AAF import drivers: DAW detection, verdicts, staging-file handling and
// the scripts' shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "daw/AafImport.h"
#include "daw/AafScripts.h"
#include "daw/tests/DawFakes.h"

namespace ravelto::daw::testing {
namespace {

using platform::RunningApp;

// Where the import is expected to put its temporary copy, given the home folder /home/u of
// usualFiles. Most checks below look at this path to see whether a copy was left behind.
const std::string kStaging = "/home/u/Desktop/rv_import.aaf";

// A home folder with its Desktop, and the file to import.
FakeFiles usualFiles() {
    FakeFiles files;
    files.folders = {"/home/u", "/home/u/Desktop"};
    files.files["/x/session.aaf"] = "AAF";
    return files;
}

// One list of running applications and the name findDaw should give for it, or nullopt when the
// DAW should not be found.
struct DetectCase {
    const char* label;
    AafDaw daw;
    std::vector<RunningApp> apps;
    std::optional<std::string> found;
};

TEST(AafDetect, Table) {
    // The rows fix three different rules. For Cubase and Nuendo the first match in list order wins
    // and its own name comes back, version included. Studio One is matched by bundle identifier or
    // by name in any case, and the answer is the fixed name "Studio One". REAPER needs its bundle
    // identifier; the name alone is not enough.
    const DetectCase cases[] = {
        {"CubaseFirstOfTwo",
         AafDaw::cubase,
         {{"Finder", "com.apple.finder"}, {"Cubase 12", "x"}, {"Cubase 13", "y"}},
         "Cubase 12"},
        {"NuendoCounts", AafDaw::cubase, {{"Nuendo 13", std::nullopt}}, "Nuendo 13"},
        {"NuendoBeforeCubase", AafDaw::cubase, {{"Nuendo 12", std::nullopt}, {"Cubase 13", std::nullopt}}, "Nuendo 12"},
        {"CubaseIsCaseSensitive",
         AafDaw::cubase,
         {{"cubase 13", std::nullopt}, {"My Cubase", std::nullopt}},
         std::nullopt},
        {"StudioOneByBundle", AafDaw::studioOne, {{"S1", "com.PreSonus.StudioOne6"}}, "Studio One"},
        {"StudioOneByNameOnly", AafDaw::studioOne, {{"Studio One 6", std::nullopt}}, "Studio One"},
        {"StudioOneNameAnyCase", AafDaw::studioOne, {{"PreSonus STUDIO ONE", std::nullopt}}, "Studio One"},
        {"StudioOneAbsent", AafDaw::studioOne, {{"Studio", std::nullopt}}, std::nullopt},
        {"ReaperByBundle", AafDaw::reaper, {{"REAPER", "com.cockos.reaper"}}, "REAPER"},
        {"ReaperNotByName", AafDaw::reaper, {{"REAPER", std::nullopt}}, std::nullopt},
    };
    for (const DetectCase& c : cases)
        EXPECT_EQ(findDaw(c.daw, c.apps), c.found) << c.label;
}

// White space around the answer is ignored, but what remains must be exactly "ok" in lower case.
// "error:close\nok" fails, so a final "ok" line does not outweigh an error before it.
TEST(AafVerdict, OnlyOkIsSuccess) {
    const std::pair<std::string, bool> cases[] = {
        {"ok", true},    {"ok\n", true},         {" \tok\r\n", true},
        {"OK", false},   {"error:close", false}, {"", false},
        {"okay", false}, {"ok ok", false},       {"error:close\nok", false},
    };
    for (const auto& [output, success] : cases)
        EXPECT_EQ(scriptSucceeded(output), success) << output;
}

// Holds the fakes that stand in for the system. GoogleTest builds a new fixture for each test, so
// a test can change the fakes before calling run and inspect them afterwards without affecting
// another test.
class AafImport : public ::testing::Test {
protected:
    void SetUp() override { files_ = usualFiles(); }
    ToolRun run(AafDaw daw, const std::vector<std::string>& args) {
        return runAafImport(daw, args, {files_, apps_, scripts_});
    }

    FakeFiles files_;
    FakeApps apps_;
    FakeScripts scripts_;
};

TEST_F(AafImport, UsageLines) {
    const std::pair<AafDaw, std::string> cases[] = {
        {AafDaw::cubase, "Usage: aafpush-cubase /path/to/file.aaf\n"},
        {AafDaw::studioOne, "Usage: aafpush-studio-one /path/to/file.aaf\n"},
        {AafDaw::reaper, "Usage: aafpush-reaper /path/to/file.aaf\n"},
    };
    // Called without arguments, each DAW has to answer with its own tool name and status 1.
    for (const auto& [daw, usage] : cases) {
        const ToolRun result = run(daw, {});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, usage);
    }
}

TEST_F(AafImport, MissingFileStopsBeforeAnythingIsCopied) {
    const ToolRun result = run(AafDaw::reaper, {"/x/none.aaf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: File not found: /x/none.aaf\n");
    // No removal may be recorded either: a wrong path must stop the run before it touches the
    // staging file at all.
    EXPECT_TRUE(files_.removed.empty());
    EXPECT_EQ(files_.files.count(kStaging), 0u);
}

TEST_F(AafImport, OnlyARegularFileIsStaged) {
    // Listing the path among the folders makes it exist without being a regular file, so the
    // expected message is "not a file" and not "File not found".
    files_.folders.insert("/dev/zero");
    const ToolRun result = run(AafDaw::cubase, {"/dev/zero"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error copying file: not a file: /dev/zero\n");
    EXPECT_TRUE(files_.removed.empty());
}

TEST_F(AafImport, CopyFailureLeavesNoStagingFile) {
    // Makes the copy to the staging path fail while the source stays readable, so the run gets
    // past its checks on the source.
    files_.failCopyTo = "rv_import.aaf";
    const ToolRun result = run(AafDaw::cubase, {"/x/session.aaf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Error copying file: /x/session.aaf to /home/u/Desktop/rv_import.aaf: No space left on device\n");
    EXPECT_EQ(files_.files.count(kStaging), 0u);
}

// The Desktop folder the DAW's dialog is sent to: made when the account has
// none (and said so), never together with a home folder that is missing;
// every failure names the staging path and what stood in its way.
TEST(AafStaging, AMissingDesktopIsMadeAndEveryFailureNamesThePath) {
    // Each row gives the folders at the start and the step that should fail, if one should. Here
    // out and err are compared as whole texts, and desktopAfter tells whether the Desktop folder
    // should exist once the run is over.
    struct Case {
        const char* label;
        std::set<std::string> folders;
        std::string failFolder, failCopyTo;
        int status;
        std::string out, err;
        bool desktopAfter;
    };
    // This notice goes to standard error even when the import succeeds, so DesktopMade expects it
    // together with status 0.
    const std::string made = "[aafpush-cubase] created the missing folder /home/u/Desktop for the staging copy\n";
    const std::string copying = "Error copying file: /x/session.aaf to /home/u/Desktop/rv_import.aaf: ";
    // HomeMissing expects no notice and no Desktop, since the home folder must not be created
    // along the way. CopyFailsInTheNewDesktop expects the notice before the copy error, and the
    // new folder stays although the copy failed.
    const Case cases[] = {
        {"DesktopThere",
         {"/home/u", "/home/u/Desktop"},
         "",
         "",
         0,
         "Imported into Cubase 13: /x/session.aaf\n",
         "",
         true},
        {"DesktopMade", {"/home/u"}, "", "", 0, "Imported into Cubase 13: /x/session.aaf\n", made, true},
        {"HomeMissing", {}, "", "", 1, "", copying + "the home folder /home/u does not exist\n", false},
        {"DesktopCannotBeMade",
         {"/home/u"},
         "Desktop",
         "",
         1,
         "",
         copying + "cannot create the folder /home/u/Desktop: Permission denied\n",
         false},
        {"CopyFailsInTheNewDesktop",
         {"/home/u"},
         "",
         "rv_import",
         1,
         "",
         made + copying + "No space left on device\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // New fakes for each row, so that a Desktop made in one row is not already there in the
        // next.
        FakeFiles files;
        files.folders = c.folders;
        files.failFolder = c.failFolder;
        files.failCopyTo = c.failCopyTo;
        files.files["/x/session.aaf"] = "AAF";
        FakeApps apps;
        // The DAW is running in all rows, so the outcome depends on the folders and the copy
        // alone. The script fake keeps its default answer, which the rows with status 0 need to
        // count as "ok".
        apps.apps = {{"Cubase 13", std::nullopt}};
        FakeScripts scripts;
        const ToolRun result = runAafImport(AafDaw::cubase, {"/x/session.aaf"}, {files, apps, scripts});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(files.folders.count("/home/u/Desktop") != 0, c.desktopAfter);
        // The home folder must be there afterwards exactly when it was there before.
        EXPECT_EQ(files.folders.count("/home/u") != 0, c.folders.count("/home/u") != 0);
        // The script may run only once staging has worked, because it would otherwise send the DAW
        // to a file that is not there.
        EXPECT_EQ(scripts.scripts.size(), c.status == 0 ? 1u : 0u);
        EXPECT_EQ(files.files.count(kStaging), 0u);
    }
}

// One whole run with a good file: the applications that are running, what the script fake answers,
// and what the tool should report. scriptRun tells whether the script should have been started at
// all.
struct RunCase {
    const char* label;
    AafDaw daw;
    std::vector<RunningApp> apps;
    platform::ScriptRun answer;
    int status;
    std::string out;
    std::string err;  // the last line of standard error
    bool scriptRun;
};

TEST_F(AafImport, NotRunningOkAndFailure) {
    // The rows cover a DAW that is not running, a script that answers "ok" with or without white
    // space, and a script that ends without it. ReaperRunnerMissing has a runner that could not
    // start: its output is empty, so the last error line has nothing after the colon, just as in
    // StudioOneEmpty.
    const RunCase cases[] = {
        {"CubaseNotRunning",
         AafDaw::cubase,
         {{"Finder", std::nullopt}},
         {},
         1,
         "",
         "Error: Cubase / Nuendo is not running\n",
         false},
        {"StudioOneNotRunning", AafDaw::studioOne, {}, {}, 1, "", "Error: Studio One is not running\n", false},
        {"ReaperNotRunning", AafDaw::reaper, {}, {}, 1, "", "Error: Reaper is not running\n", false},
        {"CubaseOk",
         AafDaw::cubase,
         {{"Cubase 13", std::nullopt}},
         {true, "ok\n", {}},
         0,
         "Imported into Cubase 13: /x/session.aaf\n",
         "",
         true},
        {"StudioOneOk",
         AafDaw::studioOne,
         {{"Studio One 6", std::nullopt}},
         {true, "ok", {}},
         0,
         "Imported into Studio One: /x/session.aaf\n",
         "",
         true},
        {"ReaperOk",
         AafDaw::reaper,
         {{"REAPER", "com.cockos.reaper"}},
         {true, "  ok\r\n", {}},
         0,
         "Imported into Reaper: /x/session.aaf\n",
         "",
         true},
        {"CubaseDialogLeftOpen",
         AafDaw::cubase,
         {{"Nuendo 12", std::nullopt}},
         {true, "error:close\n", {}},
         1,
         "",
         "Nuendo 12 import error: error:close\n",
         true},
        {"StudioOneEmpty",
         AafDaw::studioOne,
         {{"Studio One", std::nullopt}},
         {true, "", {}},
         1,
         "",
         "Studio One import error: \n",
         true},
        {"ReaperRunnerMissing",
         AafDaw::reaper,
         {{"REAPER", "com.cockos.reaper"}},
         {false, "", "osascript is not available"},
         1,
         "",
         "Reaper import error: \n",
         true},
    };
    for (const RunCase& c : cases) {
        // Built anew for each row instead of using the fixture's fakes, because the counts of
        // scripts and removals below must belong to one run.
        FakeFiles fresh = usualFiles();
        FakeApps running;
        running.apps = c.apps;
        FakeScripts runner;
        runner.answer = c.answer;
        const ToolRun result = runAafImport(c.daw, {"/x/session.aaf"}, {fresh, running, runner});
        EXPECT_EQ(result.status, c.status) << c.label;
        EXPECT_EQ(result.out, c.out) << c.label;
        // Only the end of the error text is compared, which leaves room for earlier lines. The
        // size check comes first because the subtraction is unsigned and would wrap if the text
        // were shorter than expected. A row with an empty err demands that nothing at all was
        // written.
        if (!c.err.empty()) {
            ASSERT_GE(result.err.size(), c.err.size()) << c.label;
            EXPECT_EQ(result.err.substr(result.err.size() - c.err.size()), c.err) << c.label;
        } else {
            EXPECT_EQ(result.err, "") << c.label;
        }
        EXPECT_EQ(runner.scripts.size(), c.scriptRun ? 1u : 0u) << c.label;
        // The staging copy was made and never outlives the run.
        EXPECT_EQ(fresh.files.count(kStaging), 0u) << c.label;
        // At least two removals of the staging path are expected in every row, including those
        // where the DAW is not running, so the cleanup must not depend on a script having run.
        EXPECT_GE(std::count(fresh.removed.begin(), fresh.removed.end(), kStaging), 2) << c.label;
    }
}

TEST_F(AafImport, TheScriptSeesTheStagedCopy) {
    apps_.apps = {{"Cubase 14", std::nullopt}};
    FakeFiles* filesSeen = &files_;
    // Looks at the staging file at the moment the script is run. The copy is gone once
    // runAafImport returns, so a check after the call could not show that the script had it. The
    // fake also answers "ok" so that the run ends with status 0.
    struct Checking final : platform::ScriptRunner {
        FakeFiles* files = nullptr;
        bool staged = false;
        platform::ScriptRun run(const std::string&) override {
            // The count comes first so that the lookup with [] cannot add an empty entry when the
            // copy is missing.
            staged = files->files.count(kStaging) && files->files[kStaging] == "AAF";
            return {true, "ok", {}};
        }
    } checking;
    checking.files = filesSeen;
    EXPECT_EQ(runAafImport(AafDaw::cubase, {"/x/session.aaf"}, {files_, apps_, checking}).status, 0);
    EXPECT_TRUE(checking.staged);
}

TEST_F(AafImport, MissingBundleIdentifiersAreNamedWhenTheDawIsNotFound) {
    // No application is listed, so REAPER is not found. As it is recognised by bundle identifier
    // alone, the error has to mention that identifiers are unavailable, not just that the DAW is
    // not running.
    apps_.missing = "application bundle identifiers (macOS only)";
    const ToolRun result = run(AafDaw::reaper, {"/x/session.aaf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not available on this platform: application bundle identifiers"), std::string::npos);
}

TEST_F(AafImport, TheStagingFileItselfIsNeitherReplacedNorRemoved) {
    // The source is the staging path itself, so the usual removal and copy would destroy the very
    // file to be imported.
    files_.files[kStaging] = "user's own";
    apps_.apps = {{"Cubase 13", std::nullopt}};
    EXPECT_EQ(run(AafDaw::cubase, {kStaging}).status, 0);
    // This one comparison covers both cases: a replaced file would hold other text, and a removed
    // one would read as empty.
    EXPECT_EQ(files_.files[kStaging], "user's own");
}

// The code of a script: its text with every string literal's contents taken
// out, so that two scripts can be compared for what they do.
std::string codeOutsideLiterals(const std::string& script, std::vector<std::string>* literals = nullptr) {
    std::string code;
    bool inside = false;
    std::string literal;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (!inside) {
            // The quotes stay in the code, so a literal leaves an empty pair at its place: tell
            // process "Cubase 13" becomes tell process "". Two scripts then compare equal only if
            // their literals sit in the same places.
            code.push_back(c);
            if (c == '"')
                inside = true;
            continue;
        }
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // literal and a doubled backslash gives one. An escaped line feed comes out as the letter
        // n, so literals with line breaks are not restored exactly.
        if (c == '\\' && i + 1 < script.size()) {
            literal.push_back(script[++i]);
        } else if (c == '"') {
            inside = false;
            code.push_back(c);
            if (literals)
                literals->push_back(literal);
            literal.clear();
        } else {
            literal.push_back(c);
        }
    }
    EXPECT_FALSE(inside) << "unterminated literal";
    return code;
}

TEST(AafScripts, AnApplicationNameCannotChangeTheScript) {
    // The inner quotes would end the literal early if left unescaped, and the final backslash
    // would swallow the closing quote.
    const std::string hostile = "Cubase\" & (do shell script \"touch /tmp/owned\") & \"\\";
    std::vector<std::string> literals;
    const std::string plain = codeOutsideLiterals(cubaseImportScript("Cubase 13"));
    EXPECT_EQ(codeOutsideLiterals(cubaseImportScript(hostile), &literals), plain);
    // Equal code is not enough, as the name could have been cut or altered; one literal must read
    // back as the full name.
    EXPECT_NE(std::find(literals.begin(), literals.end(), hostile), literals.end());
    // A line break in the name must not reach the script as a real one.
    EXPECT_EQ(cubaseImportScript("Cubase\nend tell").find("Cubase\nend tell"), std::string::npos);
}

// A generated script and the fragments it must contain. Text between the fragments is not checked,
// so a script can gain other lines without failing.
struct ScriptShape {
    const char* label;
    std::string script;
    std::vector<std::string> pieces;  // in this order
};

TEST(AafScripts, MenuPathsWaitsAndAnswers) {
    const ScriptShape cases[] = {
        {"Cubase",
         cubaseImportScript("Nuendo 13"),
         {"tell application \"Nuendo 13\" to activate\ndelay 0.3\n", "tell process \"Nuendo 13\"",
          "menu bar item \"File\" of menu bar 1\n\t\tdelay 0.15",
          "menu item \"Import\" of menu 1 of menu bar item \"File\"", "menu item \"AAF\xE2\x80\xA6\"",
          "menu item \"AAF\" of", "menu item \"AAF File\xE2\x80\xA6\"", "repeat 80 times", "delay 0.3\n",
          "keystroke \"g\" using {command down, shift down}\n\tdelay 0.5\n\tkeystroke "
          "\"~/Desktop/rv_import.aaf\"\n\tdelay 0.3\n"
          "\tkeystroke return\n\tdelay 0.5\n\tkeystroke return\n",
          "repeat 200 times", "contains \"Import Options\" or windowName contains \"Importing\"", "repeat 300 times",
          "return \"ok\"", "return \"error:close\"\n"}},
        {"StudioOne",
         studioOneImportScript(),
         {"tell application \"Studio One\" to activate\ndelay 0.3\n", "menu bar item \"Song\"",
          "menu item \"AAF File\xE2\x80\xA6\"", "menu item \"AAF\xE2\x80\xA6\"", "repeat 80 times", "delay 0.5\n",
          "repeat 200 times", "contains \"Import\" then\n\t\tdelay 0.3\n", "exit repeat", "return \"ok\"",
          "repeat 300 times", "return \"error:close\"\n"}},
        {"Reaper",
         reaperImportScript(),
         {"tell application \"REAPER\" to activate\ndelay 0.2\n", "menu bar item \"File\" of menu bar 1\n\t\tdelay 0.1",
          "menu item \"Media File\xE2\x80\xA6\"", "repeat 60 times", "delay 0.2\n",
          "delay 0.4\n\tkeystroke \"~/Desktop/rv_import.aaf\"\n\tdelay 0.2\n\tkeystroke return\n\tdelay 0.4\n",
          "repeat 100 times", "return \"error:close\"\n"}},
    };
    for (const ScriptShape& c : cases) {
        // The search resumes just after the previous match, so the fragments must follow one
        // another without overlapping. A fragment listed twice, such as "AAF" menu items or a
        // repeated delay, therefore needs its own later occurrence.
        std::size_t at = 0;
        for (const std::string& piece : c.pieces) {
            const std::size_t found = c.script.find(piece, at);
            // Stops the test at the first missing fragment, because the position for the next
            // search would be meaningless.
            ASSERT_NE(found, std::string::npos) << c.label << ": " << piece;
            at = found + piece.size();
        }
        // Searched from the start of the script, since this text may stand anywhere among the
        // ordered fragments.
        EXPECT_NE(c.script.find("\"AXDialog\""), std::string::npos) << c.label;
    }
}

}  // namespace
}  // namespace ravelto::daw::testing
