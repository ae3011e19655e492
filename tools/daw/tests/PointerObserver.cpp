// pointer-observer: a test helper that covers the X screen with an input-only
// window and prints every pointer motion and button event it receives, one
// line each ("motion x y", "press button x y", "release button x y", root
// coordinates), after a "READY" line once the window is mapped. It exits
// after the first button release, or with status 1 after 30 s of silence.
#include <X11/Xlib.h>
#include <sys/select.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "pointer-observer: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent, InputOnly,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display, window);
    XEvent event{};
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    XSync(display, False);
    std::printf("READY\n");
    std::fflush(stdout);

    const int fd = ConnectionNumber(display);
    for (;;) {
        if (XPending(display) == 0) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval timeout{30, 0};
            if (select(fd + 1, &readable, nullptr, nullptr, &timeout) <= 0) {
                std::fprintf(stderr, "pointer-observer: no events\n");
                return 1;
            }
            continue;
        }
        XNextEvent(display, &event);
        if (event.type == MotionNotify) {
            std::printf("motion %d %d\n", event.xmotion.x_root, event.xmotion.y_root);
        } else if (event.type == ButtonPress) {
            std::printf("press %u %d %d\n", event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root);
        } else if (event.type == ButtonRelease) {
            std::printf("release %u %d %d\n", event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root);
            std::fflush(stdout);
            XCloseDisplay(display);
            return 0;
        }
        std::fflush(stdout);
    }
}
