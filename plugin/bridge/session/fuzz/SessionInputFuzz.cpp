// The session field is typed by the user and the code also arrives from the
// companion's file: whatever the text, the port stays valid and the session
// folder, when there is one, stays directly inside the sessions folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/session/SessionFolder.h"
#include "bridge/session/SessionInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ravelto::bridge::SessionInput input = ravelto::bridge::parseSessionInput(text);
    if (input.port < 1 || input.port > 65535)
        std::abort();
    if (input.code.size() > text.size())
        std::abort();

    const std::string base = "/home/u/Ravelto";
    const ravelto::bridge::SessionFolderPlan plan = ravelto::bridge::sessionFolderFor(base, input.code);
    if (plan.ok) {
        const std::filesystem::path normal = std::filesystem::path(plan.folder).lexically_normal();
        if (normal.parent_path() != std::filesystem::path(base + "/sessions"))
            std::abort();
        if (plan.remoteFolder != plan.folder + "/remote")
            std::abort();
    }
    return 0;
}
