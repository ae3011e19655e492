#pragma once
// Synthetic left-button pointer events posted as if they came from the input
// device. A macOS backend posts CoreGraphics mouse events at the HID event
// tap; the Linux backend posts them through the X server's XTest extension.

#include <memory>
#include <string>

namespace ravelto::platform {

enum class PointerEventKind { moved, leftDown, leftDragged, leftUp };

class PointerEvents {
public:
    virtual ~PointerEvents() = default;
    // Posts one event at a point in global screen coordinates; false when the
    // event could not be made (the caller skips it).
    virtual bool post(PointerEventKind kind, double x, double y) = 0;
};

// The pointer service of this session, or null with `problem` saying why it
// is unavailable (for example no X display).
std::unique_ptr<PointerEvents> systemPointerEvents(std::string& problem);

}  // namespace ravelto::platform
