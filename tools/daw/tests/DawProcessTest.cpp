// The real DAW tools on this machine: usage errors and exit codes, a real
// take placed in a scratch home folder, and the import drivers' honest
// failures where the DAWs and the script runner do not exist.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ring/tests/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using ravelto::testing::ChildProcess;
using ravelto::testing::SpawnOptions;

// Starts as a failure: -1 is kept if no exit status arrives, and it matches no status the tests
// expect.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a tool to its end and gathers its output. Pairs in env are handed to the child, which is
// how the tests point HOME at a scratch folder.
Outcome runTool(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ChildProcess child(SpawnOptions{argv, env, {}, false});
    child.closeStdin();
    Outcome outcome;
    // Output is drained before the exit is awaited: a child blocked on a full pipe would not exit.
    // A missing result becomes a text that matches no expected output.
    outcome.out = child.readToEnd().value_or("<timeout>");
    outcome.status = child.waitExit().value_or(-1);
    outcome.err = child.stderrText();
    return outcome;
}

// A scratch home folder, removed afterwards.
class ScratchHome {
public:
    ScratchHome() {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array, not a
        // literal. It returns a pointer into that array, hence the copy into path_ before the
        // constructor ends.
        char pattern[] = "/tmp/rv-daw-home-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~ScratchHome() {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& str() const { return path_; }
    // Makes missing parent folders, so a name such as rec/take.wav works. The temporary stream is
    // closed at the end of its statement, so the file is complete when the path is returned.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = path_ + "/" + name;
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::string path_;
};

struct UsageCase {
    std::vector<std::string> argv;
    int status;
    std::string err;
};

TEST(DawToolsProcess, UsageErrorsAndExitStatuses) {
    // The import tools answer 1 for bad use, the MIDI and pointer tools 2. /dev/zero exists but is
    // no regular file and has no end, so it must be refused before a copy starts. 2147483648 is
    // one above the largest 32-bit signed integer, and the last case gives zero steps.
    const UsageCase cases[] = {
        {{WAVPUSH_LIVE_PATH},
         1,
         "Usage: wavpush-live <wavPath> [startSample] [trackIndex] [trackName] [positionBeats]\n"},
        {{WAVPUSH_LIVE_PATH, "/nonexistent/take.wav"}, 1, "Error: File not found: /nonexistent/take.wav\n"},
        {{AAFPUSH_CUBASE_PATH}, 1, "Usage: aafpush-cubase /path/to/file.aaf\n"},
        {{AAFPUSH_STUDIO_ONE_PATH}, 1, "Usage: aafpush-studio-one /path/to/file.aaf\n"},
        {{AAFPUSH_REAPER_PATH}, 1, "Usage: aafpush-reaper /path/to/file.aaf\n"},
        {{AAFPUSH_REAPER_PATH, "/nonexistent/x.aaf"}, 1, "Error: File not found: /nonexistent/x.aaf\n"},
        {{AAFPUSH_REAPER_PATH, "/dev/zero"}, 1, "Error copying file: not a file: /dev/zero\n"},
        {{WAVPUSH_LIVE_PATH, "/dev/zero"}, 1, "Error copying WAV to Live User Library: not a file: /dev/zero\n"},
        {{MIDI_PORT_ID_PATH}, 2, "usage: midi-port-id <port-name> <int32-id>\n"},
        {{MIDI_PORT_ID_PATH, "a", "1", "2"}, 2, "usage: midi-port-id <port-name> <int32-id>\n"},
        {{MIDI_PORT_ID_PATH, "a", "2147483648"},
         2,
         "error: id must be a positive 32-bit signed integer (got '2147483648')\n"},
        {{MIDI_PORT_ID_PATH, "a", "-5"}, 2, "error: id must be a positive 32-bit signed integer (got '-5')\n"},
        {{POINTER_DRAG_PATH, "1", "2", "3"}, 2, "usage: pointer-drag x1 y1 x2 y2 [steps] [holdMs] [stepMs]\n"},
        {{POINTER_DRAG_PATH, "1", "2", "3", "x"}, 2, "usage: pointer-drag x1 y1 x2 y2 [steps] [holdMs] [stepMs]\n"},
        {{POINTER_DRAG_PATH, "1", "2", "3", "4", "0"},
         2,
         "usage: pointer-drag x1 y1 x2 y2 [steps] [holdMs] [stepMs]\n"},
    };
    for (const UsageCase& c : cases) {
        const Outcome outcome = runTool(c.argv);
        EXPECT_EQ(outcome.status, c.status) << c.argv[0];
        EXPECT_EQ(outcome.err, c.err) << c.argv[0];
        EXPECT_EQ(outcome.out, "") << c.argv[0];
    }
}

TEST(DawToolsProcess, MidiSourceThatDoesNotExistExitsWithThree) {
    // The id +42 is valid, so the run gets past the argument checks and fails on the name, with 3
    // instead of the 2 used for bad arguments. The message is searched for, which leaves room for
    // other lines on standard error.
    const Outcome outcome = runTool({MIDI_PORT_ID_PATH, "No Such Ravelto Port", "+42"});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_NE(outcome.err.find("error: no MIDI source named 'No Such Ravelto Port'\n"), std::string::npos)
        << outcome.err;
}

TEST(DawToolsProcess, WavpushLivePlacesATakeInTheHomeFolder) {
    const ScratchHome home;
    // The bytes are no real WAV data: the expected duration follows from the size, 960000 bytes at
    // 96000 a second being 10 seconds. The space in the file name exercises the paths.
    const std::string take = home.write("rec/my take.wav", std::string(960000, '\x01'));
    const Outcome outcome =
        runTool({WAVPUSH_LIVE_PATH, take, "0", "3", "Vox \"A\"\tB", "8.25"}, {{"HOME", home.str()}});
    const std::string folder = home.str() + "/Music/Ableton/User Library/Samples/Imported/Ravelto";
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Placed in Ableton Live User Library: " + folder + "/my take.wav\n" +
                               "Sidecar written: " + folder + "/my take.json\n");
    EXPECT_EQ(fs::file_size(folder + "/my take.wav"), 960000u);
    std::ifstream in(folder + "/my take.json");
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    // Parsing without exceptions gives a discarded value on bad JSON, so the assertion can print
    // the text. The defaults passed to value() below differ from the expected values, so a missing
    // member fails the test.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed.value("trackName", ""), "Vox \"A\"\tB");
    EXPECT_EQ(parsed.value("trackIndex", 0), 3);
    EXPECT_EQ(parsed.value("positionBeats", 0.0), 8.25);
    EXPECT_EQ(parsed.value("takeId", ""), "my take");
    // Checked in the raw text, since parsing would lose the three decimals.
    EXPECT_NE(text.find("\"durationSeconds\": 10.000,"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    // Only the take and its description: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST(DawToolsProcess, ImportDriversFailHonestlyAndRemoveTheStagingCopy) {
    const ScratchHome home;
    const std::string aaf = home.write("session.aaf", "AAF data");
    fs::create_directories(home.str() + "/Desktop");
    const std::string staging = home.str() + "/Desktop/rv_import.aaf";

    Outcome outcome = runTool({AAFPUSH_REAPER_PATH, aaf}, {{"HOME", home.str()}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("Error: Reaper is not running\n"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(staging));

    // A running program whose name starts with "Cubase" is taken for the DAW;
    // without the script runner the import fails with an empty answer.
    const std::string fakeDaw = home.str() + "/Cubase 13";
    fs::copy_file("/bin/sleep", fakeDaw);
    // Sleeping for 60 seconds keeps the program in the process list while the tool looks for it.
    ChildProcess daw(SpawnOptions{{fakeDaw, "60"}, {}, {}, false});
    outcome = runTool({AAFPUSH_CUBASE_PATH, aaf}, {{"HOME", home.str()}});
    // The exit status and messages are checked only where osascript is absent; with it, the result
    // depends on the machine. The two checks after the block hold either way: the staging copy
    // goes and the source stays.
    if (access("/usr/bin/osascript", X_OK) != 0) {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find("/usr/bin/osascript is not available"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("Cubase 13 import error: \n"), std::string::npos) << outcome.err;
    }
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(aaf));
}

// The staging copy's folder as a new user's machine has it: no Desktop (made,
// and said so), a file where the Desktop should be, no home folder at all.
TEST(DawToolsProcess, TheStagingFolderIsMadeOrNamed) {
    // The steps share one home folder and their order matters: the first run makes the Desktop
    // that the second finds and the third replaces with a file.
    const ScratchHome home;
    const std::string aaf = home.write("session.aaf", "AAF data");
    const std::string desktop = home.str() + "/Desktop";
    const std::string copying = "Error copying file: " + aaf + " to " + desktop + "/rv_import.aaf: ";
    const std::string notRecognised =
        "[aafpush-studio-one] not available on this platform: application bundle identifiers (macOS only), by "
        "which the DAW is recognised\n";

    Outcome outcome = runTool({AAFPUSH_STUDIO_ONE_PATH, aaf}, {{"HOME", home.str()}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "[aafpush-studio-one] created the missing folder " + desktop + " for the staging copy\n" +
                               notRecognised + "Error: Studio One is not running\n");
    EXPECT_TRUE(fs::is_directory(desktop));
    EXPECT_FALSE(fs::exists(desktop + "/rv_import.aaf"));

    // Made once: the next run finds it.
    outcome = runTool({AAFPUSH_STUDIO_ONE_PATH, aaf}, {{"HOME", home.str()}});
    EXPECT_EQ(outcome.err, notRecognised + "Error: Studio One is not running\n");

    // remove() deletes a folder only when it is empty, so this step also depends on the staging
    // copy having been deleted.
    fs::remove(desktop);
    home.write("Desktop", "a file, not a folder");
    outcome = runTool({AAFPUSH_STUDIO_ONE_PATH, aaf}, {{"HOME", home.str()}});
    EXPECT_EQ(outcome.status, 1);
    // The whole of standard error is compared: the copy fails first, and nothing about recognising
    // the DAW follows.
    EXPECT_EQ(outcome.err, copying + "Not a directory\n");
    EXPECT_TRUE(fs::is_regular_file(desktop));

    const std::string gone = home.str() + "/no-such-home";
    outcome = runTool({AAFPUSH_STUDIO_ONE_PATH, aaf}, {{"HOME", gone}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error copying file: " + aaf + " to " + gone + "/Desktop/rv_import.aaf: the home folder " +
                               gone + " does not exist\n");
    // A missing Desktop is made, but a missing home folder is not.
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(outcome.out, "");
}

}  // namespace
