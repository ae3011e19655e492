/*
 * Checks by table which host track names count as the master bus, comparing each expected answer
 * with isMasterBusName.
 */
#include <gtest/gtest.h>

#include "identity/MasterBus.h"

TEST(MasterBus, ClassifiesHostTrackNames) {
    struct Case {
        const char* name;
        bool master;
    };
    // Case and surrounding whitespace are ignored, and a number may follow "master" after a space,
    // but not after a tab.
    const Case cases[] = {
        {"Master", true},
        {"MASTER", true},
        {"main", true},
        {"Main Out", true},
        {"Stereo Out", true},
        {"Mixer Master", true},
        {"  Master 2\t\r\n", true},
        {"master 12", true},
        {"Master 007", true},
        {"Master Bus", false},
        {"Mastering", false},
        {"master x", false},
        {"master ", true} /* trimmed to "master" */,
        {"master 1a", false},
        {"Main Output", false},
        {"", false},
        {"Bass", false},
        {"master\t2", false},
    };
    // Printing the quoted name identifies the failing row, even the empty one.
    for (const auto& c : cases)
        EXPECT_EQ(ravelto::identity::isMasterBusName(c.name), c.master) << '"' << c.name << '"';
}

