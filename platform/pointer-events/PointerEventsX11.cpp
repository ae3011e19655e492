// X11: XTest fake input. X positions are whole pixels, so a fractional point
// lands on the pixel that contains it. Each event is synchronised with the
// server before returning, so that the caller's waits between events are the
// real spacing the server sees.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/pointer-events/PointerEvents.h"

namespace ravelto::platform {
namespace {

constexpr unsigned kLeftButton = 1;

// The protocol carries positions as 16-bit numbers; a point beyond them is
// held at the edge (the server keeps the pointer on the screen anyway)
// rather than wrapped to some other place.
bool toPixel(double value, int& pixel) {
    const double floored = std::floor(value);
    if (!std::isfinite(floored))
        return false;
    pixel = static_cast<int>(std::clamp(floored, static_cast<double>(std::numeric_limits<std::int16_t>::min()),
                                        static_cast<double>(std::numeric_limits<std::int16_t>::max())));
    return true;
}

// Xlib's default handler ends the process on a protocol error; here an error
// only makes the event that caused it count as not made.
int gProtocolErrors = 0;
int countProtocolError(Display*, XErrorEvent*) {
    ++gProtocolErrors;
    return 0;
}

class XTestPointerEvents final : public PointerEvents {
public:
    explicit XTestPointerEvents(Display* display) : display_(display) {}
    ~XTestPointerEvents() override { XCloseDisplay(display_); }
    XTestPointerEvents(const XTestPointerEvents&) = delete;
    XTestPointerEvents& operator=(const XTestPointerEvents&) = delete;

    bool post(PointerEventKind kind, double x, double y) override {
        int px = 0;
        int py = 0;
        if (!toPixel(x, px) || !toPixel(y, py))
            return false;
        const int errorsBefore = gProtocolErrors;
        // A button event happens where the pointer is, so a press or release
        // first brings the pointer to its point when it is elsewhere. Moves and
        // drags are always posted, as each is an event of its own.
        const bool button = kind == PointerEventKind::leftDown || kind == PointerEventKind::leftUp;
        bool ok = true;
        if (!button || !pointerIsAt(px, py))
            ok = XTestFakeMotionEvent(display_, -1, px, py, CurrentTime) != 0;
        if (button)
            ok =
                ok && XTestFakeButtonEvent(display_, kLeftButton, kind == PointerEventKind::leftDown, CurrentTime) != 0;
        XSync(display_, False);
        return ok && gProtocolErrors == errorsBefore;
    }

private:
    bool pointerIsAt(int x, int y) {
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int mask = 0;
        return XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &winX, &winY,
                             &mask) &&
               rootX == x && rootY == y;
    }

    Display* display_;
};

}  // namespace

std::unique_ptr<PointerEvents> systemPointerEvents(std::string& problem) {
    Display* display = XOpenDisplay(nullptr);
    XSetErrorHandler(countProtocolError);
    if (display == nullptr) {
        problem = "no X display to post pointer events to (DISPLAY unset or unreachable)";
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        problem = "the X server has no XTest extension for synthetic pointer events";
        return nullptr;
    }
    return std::make_unique<XTestPointerEvents>(display);
}

}  // namespace ravelto::platform
