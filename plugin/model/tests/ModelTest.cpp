/*
 * Pins the numbers and words of the role and take case enumerations, and the order in which a role
 * is decided. Values outside the enumerations are passed in too, since a stored number can be
 * anything: they must give no role, Send or "unknown", depending on the function.
 */
#include <gtest/gtest.h>

#include <climits>

#include "model/Role.h"
#include "model/TakeCase.h"

using ravelto::model::Role;
using ravelto::model::TakeCase;

// The number is what the saved state stores and the wire name what the hello
// says: a changed one breaks old projects or the companion.
TEST(Roles, NumbersLabelsAndWireNamesStayFixed) {
    struct Case {
        Role role;
        std::int32_t number;
        const char* label;
        const char* wireName;
        const char* logTag;
    };
    // One row per role; a new role needs a row here and a case in each switch of Role.h.
    const Case cases[] = {
        {Role::Send, 0, "Send", "send", "SND"},
        {Role::Receive, 1, "Receive", "receive", "RCV"},
        {Role::Session, 2, "Session", "session", "SES"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ravelto::model::roleNumber(c.role), c.number) << c.label;
        // Compares an optional with a role, so a number that gives no role fails here too.
        EXPECT_EQ(ravelto::model::roleFromNumber(c.number), c.role) << c.label;
        EXPECT_STREQ(ravelto::model::roleLabel(c.role), c.label);
        EXPECT_STREQ(ravelto::model::roleWireName(c.role), c.wireName);
        EXPECT_STREQ(ravelto::model::roleLogTag(c.role), c.logTag);
    }
    // Both neighbours of the valid range 0 to 2, then the extremes of the type.
    for (const std::int32_t number : {-1, 3, 7, INT_MIN, INT_MAX})
        EXPECT_FALSE(ravelto::model::roleFromNumber(number).has_value()) << number;
}

TEST(Roles, MasterBusWinsThenUserChoiceThenSend) {
    using ravelto::model::effectiveRoleFor;
    EXPECT_EQ(effectiveRoleFor(true, Role::Receive, 1), Role::Session);
    EXPECT_EQ(effectiveRoleFor(false, Role::Receive, 1), Role::Receive);
    EXPECT_EQ(effectiveRoleFor(false, Role::Session, 1), Role::Session);
    EXPECT_EQ(effectiveRoleFor(false, Role::Receive, 0), Role::Send);         // automatic
    // The enumeration has a fixed underlying type, so the cast is well defined. roleFromNumber(7)
    // yields nothing, and the choice falls through to Send despite roleSource 1.
    EXPECT_EQ(effectiveRoleFor(false, static_cast<Role>(7), 1), Role::Send);  // nonsense value
    EXPECT_STREQ(ravelto::model::roleLabel(Role::Session), "Session");
}

TEST(TakeCase, NamesAsTheHelloSaysThem) {
    EXPECT_STREQ(ravelto::model::takeCaseName(TakeCase::Takes), "takes");
    EXPECT_STREQ(ravelto::model::takeCaseName(TakeCase::AuNoRecord), "au-no-record");
    EXPECT_STREQ(ravelto::model::takeCaseName(TakeCase::LiveOnly), "live-only");
    EXPECT_STREQ(ravelto::model::takeCaseName(TakeCase::Unknown), "unknown");
    // Neither -1 nor 7 matches a case, so both reach the return after the switch.
    EXPECT_STREQ(ravelto::model::takeCaseName(static_cast<TakeCase>(-1)), "unknown");
    EXPECT_STREQ(ravelto::model::takeCaseName(static_cast<TakeCase>(7)), "unknown");
}
