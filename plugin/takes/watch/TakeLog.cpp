/*
 * Connects the take log interface to the process's logs through one shared object.
 */
#include "takes/watch/TakeLog.h"

#include "diagnostics/DebugLog.h"

namespace ravelto::takes {
namespace {

class ProcessTakeLog final : public TakeLog {
public:
    void line(const char* text) override { raveltoLog(text); }
    // Passed as an argument, so percent signs in the text are not read as a format.
    void fileOnly(const char* text) override { fileLog("%s", text); }
    bool verbose() override { return diagnostics::verboseLogging(); }
};

}  // namespace

TakeLog& processTakeLog() {
    static ProcessTakeLog log;
    return log;
}

}  // namespace ravelto::takes
