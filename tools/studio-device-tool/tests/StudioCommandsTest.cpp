// The commands of studio-device-tool against a modelled machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio-device-tool/DeviceQueries.h"
#include "studio-device-tool/JsonLine.h"
#include "studio-device-tool/StudioCommands.h"
#include "studio-device-tool/tests/FakeAudioDevices.h"

namespace ravelto::studio::testing {
namespace {

using Args = std::vector<std::string>;

// Runs the tool's commands in process against FakeAudioDevices and compares the exit status and
// the exact output line, then the fake's records of what was created, destroyed or set. Small
// builders make the devices, and the fixture owns the fake and collects the waits the tool asks
// for. The create, remove and map commands are driven by case tables whose device ids depend on
// the order in which the devices are added. The last tests call the JSON escaping and the rate
// check directly.
FakeDevice virtualDevice(std::string name = "Ravelto") {
    FakeDevice d;
    d.name = std::move(name);
    d.uid = "rv-uid";
    d.inputs = 66;
    d.outputs = 66;
    return d;
}
FakeDevice interfaceDevice() {
    FakeDevice d;
    d.name = "Scarlett";
    d.uid = "sc-uid";
    d.inputs = 2;
    d.outputs = 2;
    return d;
}
// One input and no outputs: placed before the virtual device in an aggregate it shifts the inputs
// by one and the outputs by none, which the create and map cases rely on.
FakeDevice micDevice() {
    FakeDevice d;
    d.name = "USB Mic";
    d.uid = "mic-uid";
    d.inputs = 1;
    d.outputs = 0;
    return d;
}
// The fixed id 50 stays clear of the small ids add() hands out by position, and expected lines
// quote it. The order of subs matters, since channel offsets follow from it. The 68 channels are
// the virtual device's 66 plus the interface's 2.
FakeDevice studioAggregate(std::vector<AudioDeviceId> subs, double rate = 48000.0) {
    FakeDevice d;
    d.id = 50;
    d.name = "Ravelto Studio";
    d.uid = "com.ravelto.aggregate.studio";
    d.aggregate = true;
    d.rate = rate;
    d.subDevices = std::move(subs);
    d.inputs = 68;
    d.outputs = 68;
    return d;
}

// Each test gets a fresh fixture, but several run() calls within one test share the same machine
// and the same list of waits.
class StudioTool : public ::testing::Test {
protected:
    // The wait callback records the duration instead of sleeping, so retry timing can be checked
    // without slowing the tests.
    ToolRun run(const Args& args) {
        return runStudioDeviceTool(args, devices_, [this](std::chrono::milliseconds wait) { waits_.push_back(wait); });
    }
    // The usual machine: virtual device 1, interface 2, microphone 3.
    void usualMachine() {
        // The order fixes the ids 1, 2 and 3 that the case tables use for defaults and
        // sub-devices.
        devices_.add(virtualDevice());
        devices_.add(interfaceDevice());
        devices_.add(micDevice());
    }

    FakeAudioDevices devices_;
    std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(StudioTool, NoCommandListsAndQuotesAreEscaped) {
    FakeDevice odd = interfaceDevice();
    // Holds a quote, a backslash and a line break, each of which must be escaped for the answer to
    // stay one line of valid JSON.
    odd.name = "My \"Best\" \\ Box\nTwo";
    // A fractional rate must keep its fraction, while 48000.0 on the other devices is printed
    // without a decimal point.
    odd.rate = 44100.5;
    devices_.add(virtualDevice());
    devices_.add(odd);
    devices_.add(studioAggregate({1, 2}));
    const ToolRun result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "{\"ok\":true,\"devices\":["
              "{\"name\":\"Ravelto\",\"uid\":\"rv-uid\",\"aggregate\":false,\"sampleRate\":48000,\"inputChannels\":66,"
              "\"outputChannels\":66},"
              "{\"name\":\"My \\\"Best\\\" \\\\ "
              "Box\\nTwo\",\"uid\":\"sc-uid\",\"aggregate\":false,\"sampleRate\":44100.5,\"inputChannels\":2,"
              "\"outputChannels\":2},"
              "{\"name\":\"Ravelto "
              "Studio\",\"uid\":\"com.ravelto.aggregate.studio\",\"aggregate\":true,\"sampleRate\":48000,"
              "\"inputChannels\":68,\"outputChannels\":68}"
              "],\"studioExists\":true,\"studioUID\":\"com.ravelto.aggregate.studio\"}\n");
    // No arguments and an explicit list must give the same bytes.
    EXPECT_EQ(run({"list"}).out, result.out);
}

TEST_F(StudioTool, ListOfAMachineWithoutDevicesIsAValidAnswer) {
    const ToolRun result = run({"list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "{\"ok\":true,\"devices\":[],\"studioExists\":false,\"studioUID\":\"\"}\n");
}

TEST_F(StudioTool, UnknownCommandIsAUsageError) {
    const ToolRun result = run({"frob\"nicate"});
    // Status 2 means the command line itself was wrong; status 1 is for a well-formed command that
    // could not be carried out.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "{\"ok\":false,\"error\":\"unknown command: frob\\\"nicate\"}\n");
}

// ---- create ----

struct CreateCase {
    const char* label;
    // Ids as usualMachine() assigns them: 1 virtual, 2 interface, 3 microphone. 0 means the
    // machine has no default.
    AudioDeviceId defaultOutput;
    AudioDeviceId defaultInput;
    Args args;
    // Compared as a sequence, so the order is part of the expectation. Not looked at when an error
    // is expected.
    std::vector<std::pair<std::string, bool>> subDevices;  // uid, drift
    // Written as it appears inside the JSON string, already escaped, because it is pasted into the
    // expected line.
    std::string error;                                     // empty when the create succeeds
};
// GoogleTest finds this by argument-dependent lookup and prints the label in failures instead of
// the raw bytes of the struct.
void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.label; }

class CreateOrder : public StudioTool, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateOrder, SubDevicesAndOutcome) {
    const CreateCase& c = GetParam();
    usualMachine();
    devices_.defaultOutput = c.defaultOutput;
    devices_.defaultInput = c.defaultInput;
    // A single entry repeats, so the very first set already reads back as 48 kHz and no retry is
    // involved.
    devices_.ratesAfterSet = {48000.0};
    Args args{"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun result = run(args);
    if (!c.error.empty()) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "{\"ok\":false,\"error\":\"" + c.error + "\"}\n");
        // A bad choice of device has to be noticed before the platform is asked to create
        // anything.
        EXPECT_TRUE(devices_.created.empty());
        return;
    }
    EXPECT_EQ(result.status, 0);
    // The deviceID of 100 is the fake's nextAggregateId, which shows that the answer carries the
    // id the platform returned.
    EXPECT_EQ(result.out,
              "{\"ok\":true,\"uid\":\"com.ravelto.aggregate.studio\",\"deviceID\":100,\"sampleRate\":48000}\n");
    ASSERT_EQ(devices_.created.size(), 1u);
    const AggregateDescription& made = devices_.created[0];
    EXPECT_EQ(made.name, "Ravelto Studio");
    EXPECT_EQ(made.uid, "com.ravelto.aggregate.studio");
    // The virtual device is the clock master, so it is the one sub-device listed without drift
    // correction; the others are corrected to follow it.
    EXPECT_EQ(made.masterUid, "rv-uid");
    EXPECT_FALSE(made.isPrivate);
    EXPECT_FALSE(made.stacked);
    std::vector<std::pair<std::string, bool>> subs;
    for (const auto& sub : made.subDevices)
        subs.emplace_back(sub.uid, sub.driftCorrection);
    EXPECT_EQ(subs, c.subDevices);
}

// A device with outputs goes before the virtual device and an input-only one after it. With the
// interface first, both offsets are 2; the microphone in front would give 1 for inputs and 0 for
// outputs. A device that is both defaults is listed once. A --with value replaces both defaults,
// and naming the virtual device is an error even when the defaults would have worked. The last
// --with wins and stray words are skipped, while one without a value leaves the defaults in force.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateOrder,
    ::testing::Values(
        CreateCase{"InterfaceBothWaysListedOnceBeforeVirtual", 2, 2, {}, {{"sc-uid", true}, {"rv-uid", false}}, ""},
        CreateCase{
            "InputOnlyDeviceAfterVirtual", 2, 3, {}, {{"sc-uid", true}, {"rv-uid", false}, {"mic-uid", true}}, ""},
        CreateCase{"DefaultsAreTheVirtualDevice", 1, 1, {}, {}, "no monitoring device to combine with Ravelto"},
        CreateCase{"NoDefaults", 0, 0, {}, {}, "no monitoring device to combine with Ravelto"},
        CreateCase{"WithByName", 1, 1, {"--with", "USB Mic"}, {{"rv-uid", false}, {"mic-uid", true}}, ""},
        CreateCase{"WithByUid", 0, 0, {"--with", "sc-uid"}, {{"sc-uid", true}, {"rv-uid", false}}, ""},
        CreateCase{"WithLastWinsAnywhere",
                   0,
                   0,
                   {"--with", "sc-uid", "x", "--with", "mic-uid"},
                   {{"rv-uid", false}, {"mic-uid", true}},
                   ""},
        CreateCase{"WithWithoutValueIsIgnored", 2, 0, {"--with"}, {{"sc-uid", true}, {"rv-uid", false}}, ""},
        CreateCase{"WithTheVirtualDeviceItself",
                   2,
                   2,
                   {"--with", "Ravelto"},
                   {},
                   "no monitoring device to combine with Ravelto"},
        CreateCase{"WithUnknownDeviceEscaped", 2, 2, {"--with", "No\"Such"}, {}, "device not found: No\\\"Such"}),
    [](const ::testing::TestParamInfo<CreateCase>& param) { return std::string(param.param.label); });

TEST_F(StudioTool, CreateWithoutVirtualDeviceFails) {
    devices_.add(interfaceDevice());
    // The interface is device 1 here, so a monitoring device is available and the missing virtual
    // device is the sole reason to fail.
    devices_.defaultOutput = 1;
    const ToolRun result = run({"create"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "{\"ok\":false,\"error\":\"Ravelto audio device not found\"}\n");
}

// The virtual device carries a different name but the same UID, so the master UID shows that it
// was found under that second name.
TEST_F(StudioTool, CreateFallsBackToTheStandInVirtualDevice) {
    devices_.add(virtualDevice("BlackHole 64ch"));
    devices_.add(interfaceDevice());
    devices_.defaultOutput = 2;
    devices_.ratesAfterSet = {48000.0};
    EXPECT_EQ(run({"create"}).status, 0);
    ASSERT_EQ(devices_.created.size(), 1u);
    EXPECT_EQ(devices_.created[0].masterUid, "rv-uid");
}

struct ExistingCase {
    const char* label;
    // Sub-device ids in channel order, as usualMachine() numbers them.
    std::vector<AudioDeviceId> subs;
    double rate;
    bool aggregate;
    Args extra;
    // When set, the destroyed field below is not consulted, since the test already requires that
    // nothing was destroyed.
    bool kept;       // answered "existed" without touching it
    bool destroyed;  // the old one was destroyed before rebuilding
};
void PrintTo(const ExistingCase& c, std::ostream* out) { *out << c.label; }

class CreateExisting : public StudioTool, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(CreateExisting, KeepsRebuildsOrLeavesAlone) {
    const ExistingCase& c = GetParam();
    usualMachine();
    FakeDevice studio = studioAggregate(c.subs, c.rate);
    // Clearing this gives an ordinary device that merely carries the aggregate's UID.
    studio.aggregate = c.aggregate;
    devices_.add(studio);
    devices_.defaultOutput = 2;
    devices_.ratesAfterSet = {48000.0};
    Args args{"create"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun result = run(args);
    // Keeping, rebuilding and creating alongside all count as success, so the fake's records are
    // what tell them apart.
    EXPECT_EQ(result.status, 0);
    if (c.kept) {
        EXPECT_EQ(result.out,
                  "{\"ok\":true,\"uid\":\"com.ravelto.aggregate.studio\",\"deviceID\":50,\"sampleRate\":48000,"
                  "\"existed\":true}\n");
        EXPECT_TRUE(devices_.created.empty());
        EXPECT_TRUE(devices_.destroyed.empty());
        // Keeping the aggregate also means not setting its rate again.
        EXPECT_EQ(devices_.rateSets, 0);
        return;
    }
    EXPECT_EQ(devices_.created.size(), 1u);
    // A rebuild destroys exactly the old id 50. For the ordinary device with the same UID the list
    // must be empty, although a new aggregate was still created.
    EXPECT_EQ(devices_.destroyed, c.destroyed ? std::vector<AudioDeviceId>{50} : std::vector<AudioDeviceId>{});
}

// {2, 1} puts the interface's 2 inputs and 2 outputs first, giving equal offsets of 2, and is
// kept. {3, 1} puts the microphone first, giving 1 for inputs and 0 for outputs, so it is rebuilt.
// {2, 3} lacks the virtual device, and 44100 is outside the accepted rates. An explicit --with
// rebuilds even when the existing aggregate already combines those very devices.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateExisting,
    ::testing::Values(ExistingCase{"RightOneIsKept", {2, 1}, 48000.0, true, {}, true, false},
                      ExistingCase{"WithRebuilds", {2, 1}, 48000.0, true, {"--with", "sc-uid"}, false, true},
                      ExistingCase{"OddOffsetRebuilds", {3, 1}, 48000.0, true, {}, false, true},
                      ExistingCase{"WrongRateRebuilds", {2, 1}, 44100.0, true, {}, false, true},
                      ExistingCase{"VirtualMissingRebuilds", {2, 3}, 48000.0, true, {}, false, true},
                      ExistingCase{"NonAggregateWithOurUidLeftAlone", {2, 1}, 48000.0, false, {}, false, false}),
    [](const ::testing::TestParamInfo<ExistingCase>& param) { return std::string(param.param.label); });

TEST_F(StudioTool, CreateAcceptsARateJustInsideTheBounds) {
    usualMachine();
    // 48000.9 lies under the exclusive upper bound of 48001. No defaults are set, which would make
    // a new create fail, so success also shows that an existing aggregate is accepted before a
    // monitoring device is looked for.
    devices_.add(studioAggregate({1, 2}, 48000.9));
    const ToolRun result = run({"create"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "{\"ok\":true,\"uid\":\"com.ravelto.aggregate.studio\",\"deviceID\":50,\"sampleRate\":48000.9,"
              "\"existed\":true}\n");
}

TEST_F(StudioTool, CreateRefusedReportsTheStatusAndNamesAMissingService) {
    usualMachine();
    devices_.defaultOutput = 2;
    // The second member names the service the platform lacks. It belongs on standard error; the
    // JSON line carries just the numeric status.
    devices_.createStatus = {-4, "aggregate audio devices (CoreAudio, macOS only)"};
    const ToolRun result = run({"create"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "{\"ok\":false,\"error\":\"create failed\",\"status\":-4}\n");
    EXPECT_NE(result.err.find("aggregate audio devices"), std::string::npos);
}

TEST_F(StudioTool, RatePinnedOnTheThirdAttempt) {
    usualMachine();
    devices_.defaultOutput = 2;
    // The first two read-backs are rejected, 47999.0 because the lower bound is exclusive, and the
    // third is accepted.
    devices_.ratesAfterSet = {44100.0, 47999.0, 48000.0};
    const ToolRun result = run({"create"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(devices_.rateSets, 3);
    // One wait of 50 ms follows each rejected read-back and none follows the accepted one, so
    // three sets give two waits.
    EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(50))));
    EXPECT_TRUE(devices_.destroyed.empty());
}

TEST_F(StudioTool, RateThatNeverHoldsDestroysTheNewAggregate) {
    usualMachine();
    devices_.defaultOutput = 2;
    devices_.ratesAfterSet = {44100.0};
    // A failing status does not cut the retries short, since six sets are still expected below. It
    // is then reported along with the last rate read.
    devices_.setStatus = 1852797029;
    const ToolRun result = run({"create"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.out,
        "{\"ok\":false,\"error\":\"could not pin aggregate to 48 kHz\",\"status\":1852797029,\"sampleRate\":44100}\n");
    // Six attempts is the limit, and the last rejected read-back is followed by a wait too, hence
    // six of each.
    EXPECT_EQ(devices_.rateSets, 6);
    EXPECT_EQ(waits_.size(), 6u);
    // 100 is the aggregate just created. One that cannot hold the rate must not stay behind, where
    // a later command would find it.
    EXPECT_EQ(devices_.destroyed, std::vector<AudioDeviceId>{100});
    // The fake drops a destroyed device from its list, so neither the device entry nor the
    // studioUID field may mention it now.
    EXPECT_EQ(run({"list"}).out.find("com.ravelto.aggregate.studio"), std::string::npos);
}

// ---- remove ----

struct RemoveCase {
    const char* label;
    // When false no aggregate is added, and the two fields below have no effect.
    bool present;
    bool aggregate;
    // nullopt models a machine that cannot say whether the device is in use.
    std::optional<bool> running;
    std::int32_t destroyStatus;
    int status;
    // Without the final line break, which the test adds.
    std::string line;
};
void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.label; }

class Remove : public StudioTool, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(Remove, Outcome) {
    const RemoveCase& c = GetParam();
    usualMachine();
    if (c.present) {
        FakeDevice studio = studioAggregate({1, 2});
        studio.aggregate = c.aggregate;
        studio.running = c.running;
        devices_.add(studio);
    }
    devices_.destroyStatus = {c.destroyStatus, nullptr};
    const ToolRun result = run({"remove"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.line + "\n");
    // Comparing the optional with false is deliberate: nullopt == false is false, so an unreadable
    // state counts as a reason not to destroy. Writing !c.running would test whether a value is
    // present instead.
    const bool shouldDestroy = c.present && c.aggregate && c.running == false;
    // The fake records attempts, so the case where destroying fails still expects one entry.
    EXPECT_EQ(devices_.destroyed.size(), shouldDestroy ? 1u : 0u);
}

// Removing something absent succeeds with status 0, so the command can be repeated. An unreadable
// state gives the same refusal as a device in use. The non-aggregate case protects a real device
// that happens to carry the UID.
INSTANTIATE_TEST_SUITE_P(
    Cases, Remove,
    ::testing::Values(
        RemoveCase{"Absent", false, true, false, 0, 0, "{\"ok\":true,\"removed\":false,\"note\":\"not present\"}"},
        RemoveCase{"Removed", true, true, false, 0, 0, "{\"ok\":true,\"removed\":true}"},
        RemoveCase{"NotAnAggregate", true, false, false, 0, 1,
                   "{\"ok\":false,\"error\":\"refusing to remove a non-aggregate device with our UID\"}"},
        RemoveCase{"InUse", true, true, true, 0, 1,
                   "{\"ok\":false,\"refused\":\"in-use\",\"error\":\"Ravelto Studio is in use by an app\"}"},
        RemoveCase{"UseUnreadable", true, true, std::nullopt, 0, 1,
                   "{\"ok\":false,\"refused\":\"in-use\",\"error\":\"Ravelto Studio is in use by an app\"}"},
        RemoveCase{"DestroyFails", true, true, false, -50, 1,
                   "{\"ok\":false,\"error\":\"destroy failed\",\"status\":-50}"}),
    [](const ::testing::TestParamInfo<RemoveCase>& param) { return std::string(param.param.label); });

// ---- map ----

struct MapCase {
    const char* label;
    // Channel order decides the offsets, so {2, 1, 3} and {1, 2, 3} are different cases.
    std::optional<std::vector<AudioDeviceId>> subs;  // nullopt: unreadable
    bool studio;
    // When false the device stays in the machine as id 1 under another name, so its id can still
    // appear in subs.
    bool virtualPresent;
    int status;
    std::string line;
};
void PrintTo(const MapCase& c, std::ostream* out) { *out << c.label; }

class Map : public StudioTool, public ::testing::WithParamInterface<MapCase> {};

TEST_P(Map, Offsets) {
    const MapCase& c = GetParam();
    FakeDevice first = virtualDevice();
    if (!c.virtualPresent)
        first.name = "Renamed";  // its UID is no longer found by name
    devices_.add(first);
    devices_.add(interfaceDevice());
    devices_.add(micDevice());
    if (c.studio) {
        FakeDevice studio = studioAggregate({});
        // Assigned directly because the builder takes a plain vector and could not express an
        // unreadable list.
        studio.subDevices = c.subs;
        // 66 + 2 + 1 for all three devices. It stays 69 even when subs names fewer, so totalInputs
        // is seen to come from the aggregate itself and not from adding up its parts.
        studio.inputs = 69;
        devices_.add(studio);
    }
    const ToolRun result = run({"map"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.line + "\n");
}

// The offset is the number of channels in the sub-devices ahead of the virtual one. For {2, 1, 3}
// that is 2 each way, and channels count from 1: the range is 2+1 to 2+66, so [3,68], the first
// collaborator takes [3,4] and the monitor pair is the last two, [67,68]. For {3, 1} the input
// offset is 1 and the output offset 0, so the monitor pair is not aligned. An unreadable list, a
// list without the virtual device and a virtual device not found by name share one error line.
INSTANTIATE_TEST_SUITE_P(
    Cases, Map,
    ::testing::Values(
        MapCase{"VirtualFirst", std::vector<AudioDeviceId>{1, 2, 3}, true, true, 0,
                "{\"ok\":true,\"studioExists\":true,\"inputOffset\":0,\"outputOffset\":0,\"monitorInputs\":[65,66],"
                "\"monitorAligned\":true,\"firstCollaboratorInputs\":[1,2],\"raveltoInputRange\":[1,66],"
                "\"totalInputs\":69}"},
        MapCase{"AfterTheInterface", std::vector<AudioDeviceId>{2, 1, 3}, true, true, 0,
                "{\"ok\":true,\"studioExists\":true,\"inputOffset\":2,\"outputOffset\":2,\"monitorInputs\":[67,68],"
                "\"monitorAligned\":true,\"firstCollaboratorInputs\":[3,4],\"raveltoInputRange\":[3,68],"
                "\"totalInputs\":69}"},
        MapCase{"AfterTheMicrophoneIsMisaligned", std::vector<AudioDeviceId>{3, 1}, true, true, 0,
                "{\"ok\":true,\"studioExists\":true,\"inputOffset\":1,\"outputOffset\":0,\"monitorInputs\":[66,67],"
                "\"monitorAligned\":false,\"firstCollaboratorInputs\":[2,3],\"raveltoInputRange\":[2,67],"
                "\"totalInputs\":69}"},
        MapCase{"NoAggregate", std::vector<AudioDeviceId>{1}, false, true, 1,
                "{\"ok\":false,\"studioExists\":false,\"error\":\"Ravelto Studio not found\"}"},
        MapCase{
            "VirtualNotInIt", std::vector<AudioDeviceId>{2, 3}, true, true, 1,
            "{\"ok\":false,\"studioExists\":true,\"error\":\"could not read sub-device list or Ravelto not active\"}"},
        MapCase{
            "SubDevicesUnreadable", std::nullopt, true, true, 1,
            "{\"ok\":false,\"studioExists\":true,\"error\":\"could not read sub-device list or Ravelto not active\"}"},
        MapCase{
            "VirtualDeviceMissing", std::vector<AudioDeviceId>{1, 2}, true, false, 1,
            "{\"ok\":false,\"studioExists\":true,\"error\":\"could not read sub-device list or Ravelto not active\"}"}),
    [](const ::testing::TestParamInfo<MapCase>& param) { return std::string(param.param.label); });

// ---- latency ----

TEST_F(StudioTool, LatencyArgumentMissingOrUnknown) {
    usualMachine();
    ToolRun result = run({"latency"});
    // A missing argument is a usage error, while a UID that matches nothing below is an ordinary
    // failure with status 1.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "{\"ok\":false,\"error\":\"latency needs <deviceUID|current-input|current-output>\"}\n");
    // The argument ends in a single backslash, which must come back doubled or it would escape the
    // closing quote.
    result = run({"latency", "nope\\"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"nope\\\\\"}\n");
    result = run({"latency", "current-input"});  // no default input on this machine
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"current-input\"}\n");
}

// A platform without aggregates or default devices (Linux) fails with the
// line a refusing machine gives and names what it lacks on standard error;
// where the service exists the same failure says nothing more.
TEST(StudioMissingServices, FailuresNameWhatThePlatformLacks) {
    struct Case {
        Args args;
        int status;
        std::string out;
        // Expected only in the lacking pass; the other pass requires standard error to be empty.
        std::string note;  // the standard-error line when the services are missing
    };
    // A fixed prefix followed by the text missingService() returns, here the short words set in
    // the loop below.
    const std::string aggregates = "[studio-device-tool] not available on this platform: aggregates\n";
    const std::string defaults = "[studio-device-tool] not available on this platform: defaults\n";
    const Case cases[] = {
        {{"create"}, 1, "{\"ok\":false,\"error\":\"Ravelto audio device not found\"}\n", aggregates},
        {{"create", "--with", "hw:CARD=PCH,DEV=0"},
         1,
         "{\"ok\":false,\"error\":\"Ravelto audio device not found\"}\n",
         aggregates},
        {{"map"}, 1, "{\"ok\":false,\"studioExists\":false,\"error\":\"Ravelto Studio not found\"}\n", aggregates},
        {{"latency", "current-input"},
         1,
         "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"current-input\"}\n",
         defaults},
        {{"latency", "current-output"},
         1,
         "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"current-output\"}\n",
         defaults},
        // A UID that is not there is the caller's mistake, not the platform's.
        {{"latency", "no-such-uid"}, 1, "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"no-such-uid\"}\n", ""},
        {{"remove"}, 0, "{\"ok\":true,\"removed\":false,\"note\":\"not present\"}\n", ""},
    };
    // Status and standard output must be the same in both passes, so a caller that reads the JSON
    // line sees no difference between platforms.
    for (const bool lacking : {true, false}) {
        for (const Case& c : cases) {
            // Reading args[0] needs at least one argument in each case, which this table keeps to.
            SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : "") + (lacking ? " lacking" : ""));
            FakeAudioDevices devices;
            devices.add(interfaceDevice());  // present, but no virtual device and no defaults
            if (lacking) {
                devices.missingAggregates = "aggregates";
                devices.missingDefaults = "defaults";
            }
            // None of these cases gets as far as creating an aggregate, so there is no retry to
            // time and the wait callback does nothing.
            const ToolRun result = runStudioDeviceTool(c.args, devices, [](std::chrono::milliseconds) {});
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.out, c.out);
            EXPECT_EQ(result.err, lacking ? c.note : "");
        }
    }
}

TEST_F(StudioTool, LatencyObjectsWithFailedReadsAndMissingDirection) {
    FakeDevice mic = micDevice();
    // Index 0 is input and 1 is output. The output reads of the microphone are left unset and must
    // appear as null.
    mic.latency[0] = 10;
    mic.safety[0] = 5;
    mic.buffer[0] = 256;  // stream latency unreadable
    // Removes the output stream a FakeDevice has by default, so that this direction really is
    // absent.
    mic.streams[1] = 0;
    FakeDevice box = interfaceDevice();
    box.latency[0] = 1;
    box.safety[0] = 2;
    box.buffer[0] = 3;
    box.streamLatency[0] = 4;
    box.latency[1] = 20;
    // A read that succeeds with 0 must be printed as 0, not as null.
    box.safety[1] = 0;
    box.buffer[1] = 512;
    box.streamLatency[1] = 7;
    devices_.add(mic);
    devices_.add(box);
    devices_.defaultInput = 1;
    devices_.defaultOutput = 2;

    ToolRun result = run({"latency", "current-input"});
    EXPECT_EQ(result.status, 0);
    // The sum is 10 + 5 + 256 = 271: the unreadable stream latency is shown as null and adds
    // nothing. The absent direction keeps all its keys, with a sum of 0.
    EXPECT_EQ(
        result.out,
        "{\"ok\":true,\"uid\":\"mic-uid\",\"name\":\"USB Mic\",\"rate\":48000,"
        "\"input\":{\"present\":true,\"latency\":10,\"safety\":5,\"buffer\":256,\"streamLatency\":null,\"sum\":271},"
        "\"output\":{\"present\":false,\"latency\":null,\"safety\":null,\"buffer\":null,\"streamLatency\":null,\"sum\":"
        "0}}\n");
    // The sums are 1 + 2 + 3 + 4 = 10 and 20 + 0 + 512 + 7 = 539. The line holds the device's own
    // UID, so asking for current-output and asking by UID must give identical text.
    const std::string boxLine =
        "{\"ok\":true,\"uid\":\"sc-uid\",\"name\":\"Scarlett\",\"rate\":48000,"
        "\"input\":{\"present\":true,\"latency\":1,\"safety\":2,\"buffer\":3,\"streamLatency\":4,\"sum\":10},"
        "\"output\":{\"present\":true,\"latency\":20,\"safety\":0,\"buffer\":512,\"streamLatency\":7,\"sum\":539}}\n";
    EXPECT_EQ(run({"latency", "current-output"}).out, boxLine);
    EXPECT_EQ(run({"latency", "sc-uid"}).out, boxLine);
}

// ---- pieces ----

TEST(StudioJson, Escaping) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"line\nbreak", "line\\nbreak"},
        {"tab\there\r", "tab\\u0009here\\u000d"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xf0\x9f\x8e\xb8 del\x7f", "\xf0\x9f\x8e\xb8 del\x7f"},
        // Each byte outside valid UTF-8 is one U+FFFD, and the text after it
        // is read afresh: a stray byte, a cut sequence, an overlong slash, a
        // surrogate, a code point above U+10FFFF, a bad byte before a quote.
        {"\xff", "\xef\xbf\xbd"},
        {"a\xc3", "a\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe2\x82\"x", "\xef\xbf\xbd\xef\xbf\xbd\\\"x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escapeJson(in), out) << in;
}

// The accepted range is the open interval from 47999 to 48001, so a rate exactly 1 Hz away is
// refused. The retry test above depends on this when it uses 47999.0 as a failed read-back.
TEST(StudioRate, BoundsAreStrict) {
    EXPECT_FALSE(isStudioRate(47999.0));
    EXPECT_TRUE(isStudioRate(47999.001));
    EXPECT_TRUE(isStudioRate(48000.999));
    EXPECT_FALSE(isStudioRate(48001.0));
}

}  // namespace
}  // namespace ravelto::studio::testing
