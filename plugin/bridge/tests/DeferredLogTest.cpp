// Log lines said on the reactor thread wait in a ring until a flush on
// another thread writes them, in order; a full ring drops lines and the
// flush says how many.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeLog.h"

namespace {

std::mutex gMutex;
std::vector<std::string> gLines;

void capture(const char* text) {
    std::lock_guard lock(gMutex);
    gLines.emplace_back(text);
}

}  // namespace

TEST(DeferredLog, LinesOfTheIoThreadAreWrittenByTheFlushInOrder) {
    const auto previous = ravelto::bridge::setBridgeLogSink(capture);
    ravelto::bridge::flushDeferredBridgeLogs();  // nothing left over from elsewhere
    gLines.clear();

    std::thread io([] {
        ravelto::bridge::deferBridgeLogsOnThisThread();
        for (int i = 0; i < 70; ++i)
            ravelto::bridge::bridgeLogf<64>("line %d", i);
    });
    io.join();
    {
        std::lock_guard lock(gMutex);
        EXPECT_TRUE(gLines.empty());  // nothing written on the deferring thread
    }
    ravelto::bridge::flushDeferredBridgeLogs();
    {
        std::lock_guard lock(gMutex);
        ASSERT_EQ(gLines.size(), 65u);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(gLines[std::size_t(i)], "line " + std::to_string(i));
        EXPECT_EQ(gLines.back(), "BRIDGE: 6 log lines of the I/O thread dropped (ring full)");
    }
    // Other threads still write at once.
    ravelto::bridge::bridgeLog("direct");
    {
        std::lock_guard lock(gMutex);
        EXPECT_EQ(gLines.back(), "direct");
    }
    ravelto::bridge::setBridgeLogSink(previous);
}
