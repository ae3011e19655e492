// The Linux backend: sequencer ports are listed when the sequencer is there,
// its absence is explained, and unique ids are refused, never faked.
#include <gtest/gtest.h>

#include "platform/midi-sources/MidiSources.h"

namespace {

using namespace ravelto::platform;

TEST(AlsaMidiSources, ListOrProblemAndNoUniqueIds) {
    const auto sources = systemMidiSources();
    if (sources->count() == 0 && !sources->listProblem().empty()) {
        EXPECT_NE(sources->listProblem().find("ALSA sequencer"), std::string::npos);
    }
    for (std::size_t i = 0; i < sources->count(); ++i)
        EXPECT_FALSE(sources->uniqueId(i).has_value());
    EXPECT_FALSE(sources->name(sources->count()).has_value());
    const MidiStatus status = sources->setUniqueId(0, 42);
    EXPECT_EQ(status.code, kMidiServiceUnavailable);
    ASSERT_NE(status.missingService, nullptr);
    EXPECT_NE(std::string(status.missingService).find("unique ids"), std::string::npos);
}

}  // namespace
