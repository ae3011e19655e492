// Kept apart from the tests: Xlib's header defines macros (None, Bool,
// Status) that clash with the framework's names.
#include "editor/tests/ForgivingXErrors.h"

#include <X11/Xlib.h>

namespace ravelto::editor::testing {

// An X server without a window manager has none of the _NET_WM_* atoms, and
// the framework sets some of them on every new window; the request fails
// with BadAtom and the window is otherwise fine. The framework installs a
// handler like this only when it is the application (the Standalone).
void forgiveXErrors() {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

}  // namespace ravelto::editor::testing
