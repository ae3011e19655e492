// The Linux backend on whatever machine runs the tests: what ALSA lists is
// consistent, and the services Linux lacks are refused, never faked.
#include <gtest/gtest.h>

#include "platform/audio-devices/AudioDevices.h"

namespace {

using namespace ravelto::platform;

// Exercises the backend through the public interface against the real hardware of the machine. The
// first test checks the form of whatever is listed, and the second checks that unsupported calls
// return the unavailable status with a name, or an empty optional.
TEST(AlsaAudioDevices, ListedDevicesHaveNamesAndUidsAndNoAggregates) {
    const auto devices = systemAudioDevices();
    // On a machine without sound cards the loop body does not run, and only the checks after it
    // count.
    for (const AudioDeviceId device : devices->devices()) {
        EXPECT_NE(device, 0u);
        EXPECT_FALSE(devices->name(device).value_or("").empty());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(devices->uid(device).value_or("").rfind("hw:CARD=", 0), 0u);
        EXPECT_FALSE(devices->isAggregate(device));
    }
    EXPECT_FALSE(devices->name(0).has_value());
    EXPECT_EQ(devices->defaultDevice(AudioDirection::output), 0u);
}

TEST(AlsaAudioDevices, MissingServicesAreRefusedByName) {
    const auto devices = systemAudioDevices();
    const AggregateCreation created =
        devices->createAggregate({"Ravelto Studio", "uid", {{"a", true}}, "a", false, false});
    EXPECT_EQ(created.status.code, kServiceUnavailable);
    EXPECT_EQ(created.device, 0u);
    // Must be fatal, as the next line builds a string from the pointer.
    ASSERT_NE(created.status.missingService, nullptr);
    EXPECT_NE(std::string(created.status.missingService).find("aggregate"), std::string::npos);
    EXPECT_EQ(devices->destroyAggregate(1).code, kServiceUnavailable);
    EXPECT_EQ(devices->setNominalSampleRate(1, 48000.0).code, kServiceUnavailable);
    EXPECT_FALSE(devices->activeSubDevices(1).has_value());
    EXPECT_FALSE(devices->isRunningSomewhere(1).has_value());
    EXPECT_STREQ(devices->missingService(AudioService::aggregateDevices), created.status.missingService);
    EXPECT_NE(std::string(devices->missingService(AudioService::defaultDevices)).find("default input and output"),
              std::string::npos);
}

}  // namespace
