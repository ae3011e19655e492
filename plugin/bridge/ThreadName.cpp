/*
 * Hides that macOS names only the calling thread, while elsewhere the thread is passed.
 */
#include "bridge/ThreadName.h"

#include <pthread.h>

namespace ravelto::bridge {

void setCurrentThreadName(const char* name) {
#if defined(__APPLE__)
    pthread_setname_np(name);
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace ravelto::bridge
