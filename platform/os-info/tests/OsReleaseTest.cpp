/*
 * Checks the os-release parser on literal text, then the full query on whatever system runs the
 * tests, where only non-empty answers can be expected.
 */
#include <gtest/gtest.h>

#include "platform/os-info/OsInfo.h"

namespace ravelto::platform {
namespace {

TEST(OsInfo, ReadsNameAndVersion) {
    const OsVersion v = parseOsRelease(
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME=\"Debian GNU/Linux\"\r\n"
        "VERSION_ID='12'\n"
        "# comment\n"
        "VERSION=\"12 (bookworm)\"\n");
    EXPECT_EQ(v.name, "Debian GNU/Linux");
    EXPECT_EQ(v.version, "12");

    EXPECT_EQ(parseOsRelease("NAME=Fedora\nVERSION_ID=39").name, "Fedora");
    EXPECT_EQ(parseOsRelease("NAME=\"A \\\"quoted\\\" name\"").name, "A \"quoted\" name");
    // None of these lines sets the version: the first has no equals sign, the second has an empty
    // key, and VERSION is not VERSION_ID.
    EXPECT_TRUE(parseOsRelease("garbage\n=\nVERSION=1").version.empty());
}

TEST(OsInfo, RunningSystemAlwaysHasAnAnswer) {
    const OsVersion v = operatingSystemVersion();
    EXPECT_FALSE(v.name.empty());
    EXPECT_FALSE(v.version.empty());
}

}  // namespace
}  // namespace ravelto::platform
