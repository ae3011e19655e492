/*
 * Runs checkTestimony over a table of JSON texts and compares just the number of problems found,
 * not their wording. The first four rows are valid, one per event name; the others break one rule
 * or several.
 */
#include <gtest/gtest.h>

#include "companion-sim/TestimonyChecks.h"

namespace {

TEST(TestimonyChecks, EachEventCarriesItsPositionsAsDecimalStrings) {
    struct Case {
        const char* json;
        std::size_t problems;
    };
    // A minus sign is part of a valid decimal string: "-512" for "at" must give no problem.
    const Case cases[] = {
        {R"({"t":"testimony","event":"queued","file":"a.wav","start":"96000"})", 0},
        {R"({"t":"testimony","event":"replaced","file":"a.wav","start":"0"})", 0},
        {R"({"t":"testimony","event":"first-block","file":"a.wav","at":"96000","start":"96000"})", 0},
        {R"({"t":"testimony","event":"completed","file":"a.wav","at":"-512"})", 0},
        {R"({"t":"testimony","event":"queued","file":"a.wav","start":96000})", 1},         // a number
        {R"({"t":"testimony","event":"first-block","file":"a.wav","start":"1"})", 1},      // no "at"
        {R"({"t":"testimony","event":"queued","file":"a.wav","start":"1","at":"1"})", 1},  // "at" too early
        {R"({"t":"testimony","event":"played","file":"","start":"x"})", 3},
        {R"({"t":"testimony"})", 3},
    };
    for (const auto& c : cases) {
        // Puts the JSON text into a failure message; the loop goes on after a mismatch, and the
        // source line is the same for all rows.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ravelto::companion_sim::checkTestimony(nlohmann::json::parse(c.json)).size(), c.problems);
    }
}

}  // namespace
