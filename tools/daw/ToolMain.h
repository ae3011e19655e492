#pragma once
// What every tool's main() does around its logic: collects the arguments,
// prints the run's output and error text, and turns an unexpected exception
// into an error line with status 1 instead of a crash.

#include <functional>
#include <string>
#include <vector>

#include "daw/ToolRun.h"

namespace ravelto::daw {

int runToolMain(const char* toolName, int argc, char** argv,
                const std::function<ToolRun(const std::vector<std::string>&)>& body);

}  // namespace ravelto::daw
