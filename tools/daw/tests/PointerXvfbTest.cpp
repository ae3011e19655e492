// pointer-drag against a real X server: Xvfb on a display of its own choice,
// an observer window that records what the server delivers, and the real
// tool posting through XTest.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "daw/PointerDrag.h"
#include "ring/tests/ChildProcess.h"

namespace {

using ravelto::testing::ChildProcess;
using ravelto::testing::SpawnOptions;

constexpr const char* kXvfb = "/usr/bin/Xvfb";

struct Seen {
    std::string kind;  // motion, press, release
    int x = 0;
    int y = 0;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << seen.kind << "(" << seen.x << "," << seen.y << ")";
}

// Stops the server politely so that it removes its lock and socket.
struct XServer {
    std::unique_ptr<ChildProcess> process;
    std::string display;
    ~XServer() {
        if (process) {
            process->signal(SIGTERM);
            process->waitExit(ravelto::testing::Millis(10000));
        }
    }
};

TEST(PointerDragXvfb, TheServerSeesTheEasedDragWithTheButtonAroundIt) {
    ASSERT_EQ(access(kXvfb, X_OK), 0) << "Xvfb is installed by scripts/setup.sh";
    XServer server;
    server.process = std::make_unique<ChildProcess>(SpawnOptions{
        {kXvfb, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, {}, {}, false});
    const auto number = server.process->readLine();
    ASSERT_TRUE(number.has_value()) << server.process->stderrText();
    server.display = ":" + *number;

    ChildProcess observer(SpawnOptions{{POINTER_OBSERVER_PATH}, {{"DISPLAY", server.display}}, {}, false});
    ASSERT_EQ(observer.readLine(), "READY") << observer.stderrText();

    // Fractional points, and a path that crosses back over pixels.
    const std::vector<std::string> args{"100.5", "200.25", "420.75", "330.5", "12", "30", "4"};
    ChildProcess drag(SpawnOptions{{POINTER_DRAG_PATH, args[0], args[1], args[2], args[3], args[4], args[5], args[6]},
                                   {{"DISPLAY", server.display}},
                                   {},
                                   false});
    EXPECT_EQ(drag.readLine(), "pointer-drag: 100,200 -> 420,330 steps=12");
    EXPECT_EQ(drag.waitExit(), 0) << drag.stderrText();

    std::vector<Seen> seen;
    while (seen.empty() || seen.back().kind != "release") {
        const auto line = observer.readLine();
        ASSERT_TRUE(line.has_value()) << observer.stderrText();
        std::istringstream fields(*line);
        Seen event;
        fields >> event.kind;
        if (event.kind != "motion") {
            unsigned button = 0;
            fields >> button;
            EXPECT_EQ(button, 1u) << *line;
        }
        fields >> event.x >> event.y;
        seen.push_back(event);
    }

    // What the server must report: a motion at every point of the plan, the
    // press at the start point and the release at the end point. Servers
    // differ in whether a move to the pixel the pointer is already on is
    // reported, so repeated motions at one pixel count as one.
    const auto collapse = [](std::vector<Seen> events) {
        std::vector<Seen> out;
        for (const Seen& event : events) {
            if (event.kind == "motion" && !out.empty() && out.back() == event)
                continue;
            out.push_back(event);
        }
        return out;
    };
    std::vector<Seen> expected;
    const auto drag_request = ravelto::daw::parseDragArgs(args);
    ASSERT_TRUE(drag_request.has_value());
    for (const auto& event : ravelto::daw::planDrag(*drag_request)) {
        const int px = static_cast<int>(std::floor(event.x));
        const int py = static_cast<int>(std::floor(event.y));
        if (event.kind == ravelto::platform::PointerEventKind::moved ||
            event.kind == ravelto::platform::PointerEventKind::leftDragged) {
            expected.push_back({"motion", px, py});
        }
        if (event.kind == ravelto::platform::PointerEventKind::leftDown)
            expected.push_back({"press", px, py});
        if (event.kind == ravelto::platform::PointerEventKind::leftUp)
            expected.push_back({"release", px, py});
    }
    expected = collapse(expected);
    ASSERT_GE(expected.size(), 2u + 6u + 2u);
    EXPECT_EQ(expected[0], (Seen{"motion", 100, 200}));
    EXPECT_EQ(expected[1], (Seen{"press", 100, 200}));
    EXPECT_EQ(expected.back(), (Seen{"release", 420, 330}));
    EXPECT_EQ(collapse(seen), expected);
    EXPECT_EQ(observer.waitExit(), 0);
}

TEST(PointerDragXvfb, WithoutADisplayTheDragFails) {
    ChildProcess drag(SpawnOptions{{POINTER_DRAG_PATH, "1", "2", "3", "4"}, {{"DISPLAY", ":99999"}}, {}, false});
    EXPECT_EQ(drag.readToEnd(), "");
    EXPECT_EQ(drag.waitExit(), 1);
    EXPECT_NE(drag.stderrText().find("pointer-drag: cannot post pointer events: no X display"), std::string::npos);
}

}  // namespace
