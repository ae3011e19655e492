#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ravelto::bridge {

// Keeps an instance's session code in step with the companion's session file
// ("<home>/Ravelto/.session-code"), polled every 90 ticks (about 3 s). A new
// code in the file is adopted at once; a missing file clears the code only
// after three polls in a row, and never while a take is being recorded, so a
// companion restart or a slow file rewrite does not tear a session apart.
struct SessionFileSync {
    static constexpr std::int32_t kPollEveryTicks = 90;
    static constexpr std::int32_t kMissesBeforeClearing = 3;

    enum class Action {
        None,
        AdoptCode,  // set the file's code, clear appLinked, re-open the cloud link
        ClearCode,  // set an empty code, clear appLinked
    };

    // Once per tick; true when the file is due to be read.
    bool pollDue();

    // The poll's verdict. fileCode: the file's trimmed content, or nullopt
    // when the file is absent (or a directory).
    Action onPoll(std::optional<std::string_view> fileCode, std::string_view sessionCode, bool recordingAnywhere);

    std::int32_t sessionSyncTicks = 0;
    std::int32_t sessionFileMisses = 0;
    // The last poll found a file that is not text (logged once per spell).
    bool notTextReported = false;
};

}  // namespace ravelto::bridge
