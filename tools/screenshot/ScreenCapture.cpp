/*
 * Polls the X window tree until a viewable window with the wanted title turns up, pauses, then
 * copies the whole root window into an image and closes the display connection. What follows works
 * on that copy alone: it is saved as PNG first, so a picture exists even when the verdict is
 * negative, and then the pixels inside the window's rectangle are counted against two reference
 * colours. The rectangle is measured when the window is found, before the pause, and is in root
 * coordinates, the same ones the image uses.
 */
#include "ScreenCapture.h"

// The framework's headers first: Xlib defines macros (KeyPress, None, Bool)
// that would otherwise rewrite them.
#include <juce_gui_basics/juce_gui_basics.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace ravelto::shots {
namespace {

struct Found {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Depth-first over the window tree, a few levels deep (a window manager, if
// any, wraps clients in frames).
std::optional<Found> findWindow(Display* display, Window parent, const std::string& title, int depth) {
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A window that cannot be queried counts as a branch without a match, and the caller carries
    // on with its siblings.
    if (XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0)
        return std::nullopt;
    std::optional<Found> result;
    // Each window is tested before its descendants, and the first match ends the search at every
    // level. Xlib lists children from bottom to top, so the lowest matching sibling wins.
    for (unsigned i = 0; i < count && !result; ++i) {
        const Window w = children[i];
        XWindowAttributes attrs{};
        XTextProperty name{};
        // The title may be UTF-8 rather than Latin-1 text, which XFetchName
        // would not return: compare the property's bytes.
        if (XGetWindowAttributes(display, w, &attrs) != 0 && attrs.map_state == IsViewable &&
            XGetWMName(display, w, &name) != 0 && name.value != nullptr) {
            // The length comes from nitems, and the bytes are copied into the string before XFree
            // releases them.
            const bool match = title == std::string(reinterpret_cast<const char*>(name.value), name.nitems);
            XFree(name.value);
            // A titled window under 100 pixels in either direction is passed over, but its
            // children are still searched.
            if (match && attrs.width >= 100 && attrs.height >= 100) {
                Window child = 0;
                Found f;
                f.window = w;
                // The attributes give a position relative to the parent, which may be a frame. A
                // client at 4,24 in a borderless frame at 200,100 comes out as 204,124.
                XTranslateCoordinates(display, w, root, 0, 0, &f.x, &f.y, &child);
                f.width = attrs.width;
                f.height = attrs.height;
                result = f;
            }
        }
        // Starting at depth 3, the search covers four levels below the root window.
        if (!result && depth > 0)
            result = findWindow(display, w, title, depth - 1);
    }
    if (children != nullptr)
        XFree(children);
    return result;
}

// Counts the zero bits below a colour mask: 0xFF0000 gives 16. The test for zero is what ends the
// loop on an empty mask.
int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

juce::Image grabRoot(Display* display) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, root, &attrs);
    XImage* shot = XGetImage(display, root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    if (shot == nullptr)
        return {};
    juce::Image image(juce::Image::RGB, attrs.width, attrs.height, false);
    const int rs = shiftOf(shot->red_mask), gs = shiftOf(shot->green_mask), bs = shiftOf(shot->blue_mask);
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x) {
            // With a red mask of 0xFF0000, pixel 0x1C2D3E is masked to 0x1C0000 and shifted by 16
            // to 0x1C.
            const unsigned long p = XGetPixel(shot, x, y);
            image.setPixelAt(
                x, y,
                juce::Colour(juce::uint8((p & shot->red_mask) >> rs), juce::uint8((p & shot->green_mask) >> gs),
                             juce::uint8((p & shot->blue_mask) >> bs)));
        }
    XDestroyImage(shot);
    return image;
}

// Each channel has to be within the tolerance on its own, and alpha is ignored. The casts to int
// let a difference go negative before abs.
bool near(juce::Colour c, juce::uint32 rgb, int tolerance) {
    const juce::Colour want(rgb | 0xFF000000u);
    return std::abs(int(c.getRed()) - int(want.getRed())) <= tolerance &&
           std::abs(int(c.getGreen()) - int(want.getGreen())) <= tolerance &&
           std::abs(int(c.getBlue()) - int(want.getBlue())) <= tolerance;
}

}  // namespace

int captureStandaloneEditor(const std::string& title, int timeoutMs, const juce::File& png) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::printf("NO-DISPLAY: cannot open the X display (DISPLAY unset or unreachable)\n");
        return 1;
    }
    std::optional<Found> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline is tested before each search, so a timeout of 0 ends in NO-WINDOW without
    // looking once.
    while (!found && std::chrono::steady_clock::now() < deadline) {
        found = findWindow(display, DefaultRootWindow(display), title, 3);
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!found) {
        std::printf("NO-WINDOW: no window titled '%s' within %d ms\n", title.c_str(), timeoutMs);
        XCloseDisplay(display);
        return 1;
    }
    // Give it time to paint its first frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const juce::Image screen = grabRoot(display);
    XCloseDisplay(display);
    if (!screen.isValid()) {
        std::printf("NO-IMAGE: the screen could not be read\n");
        return 1;
    }
    // JUCE's FileOutputStream appends to an existing file, so an old picture has to go first.
    png.deleteFile();
    {
        juce::FileOutputStream out(png);
        juce::PNGImageFormat format;
        if (!out.openedOk() || !format.writeImageToStream(screen, out)) {
            std::printf("NO-FILE: cannot write %s\n", png.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    // Clipping keeps the pixel loop inside the image when the window hangs over a screen edge; the
    // share then refers to the visible part.
    const auto area =
        juce::Rectangle<int>(found->x, found->y, found->width, found->height).getIntersection(screen.getBounds());
    long background = 0, logo = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const juce::Colour c = screen.getPixelAt(x, y);
            background += near(c, 0x1C1C1Cu, 3) ? 1 : 0;
            // The wide tolerance accepts red from 156 to 236 with green and blue up to 70, so no
            // background pixel can also count as logo.
            logo += near(c, 0xC41E1Eu, 40) ? 1 : 0;
        }
    const double share = area.isEmpty() ? 0.0 : double(background) / double(area.getWidth() * area.getHeight());
    // In a fully visible 800x600 window, 144000 of the 480000 pixels must be background.
    const bool seen = share >= 0.3 && logo >= 5;
    std::printf("%s window=%d,%d,%dx%d background=%.2f logo-pixels=%ld png=%s\n",
                seen ? "EDITOR-ON-SCREEN" : "EDITOR-NOT-SEEN", found->x, found->y, found->width, found->height, share,
                logo, png.getFullPathName().toRawUTF8());
    return seen ? 0 : 1;
}

}  // namespace ravelto::shots
