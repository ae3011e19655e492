#pragma once
// What a host does before it shows a plug-in's window on Linux: an X error
// handler that lets a failed request pass. Xlib's own ends the process.

namespace ravelto::editor::testing {

void forgiveXErrors();

}  // namespace ravelto::editor::testing
