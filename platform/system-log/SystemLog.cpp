#include "platform/system-log/SystemLog.h"

#include <syslog.h>

namespace ravelto::platform {

void writeSystemLog(const char* line) noexcept {
    // No openlog(): the host owns the process identity, we only add lines.
    syslog(LOG_USER | LOG_NOTICE, "%s", line);
}

}  // namespace ravelto::platform
