// The Linux provider has no host window tree and says so, rather than
// pretending to find an empty one.

#include <gtest/gtest.h>

#include <string>

#include "platform/host-ui/HostUi.h"

namespace ravelto::platform {
namespace {

TEST(HostUi, TheLinuxProviderHasNoWindowsAndSaysWhy) {
    HostUi& ui = hostUi();
    EXPECT_FALSE(ui.inspectable());
    EXPECT_NE(std::string(ui.why()).find("no host window tree"), std::string::npos);
    EXPECT_TRUE(ui.windows().empty());
    EXPECT_EQ(ui.loadWeak(42), 0u);
    EXPECT_FALSE(ui.int64Variable(42, "transportButtonState").has_value());
}

}  // namespace
}  // namespace ravelto::platform
