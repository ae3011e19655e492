#pragma once

namespace ravelto::bridge {

// Names the calling thread for debuggers and crash reports (at most 15
// characters are kept on Linux).
void setCurrentThreadName(const char* name);

}  // namespace ravelto::bridge
