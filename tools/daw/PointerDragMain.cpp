// pointer-drag: posts one synthetic left-button drag between two points.
#include <chrono>
#include <thread>

#include "daw/PointerDrag.h"
#include "daw/ToolMain.h"
#include "platform/pointer-events/PointerEvents.h"

int main(int argc, char** argv) {
    using namespace ravelto;
    return daw::runToolMain("pointer-drag", argc, argv, [](const std::vector<std::string>& args) {
        // A usage error is reported without reaching for the display.
        if (!daw::parseDragArgs(args))
            return daw::runPointerDrag(args, nullptr, {}, {});
        std::string problem;
        const auto events = platform::systemPointerEvents(problem);
        return daw::runPointerDrag(args, events.get(), problem,
                                   [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    });
}
