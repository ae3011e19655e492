// Host track names and user stem names are outside input: whatever bytes
// arrive, the cleaned name and the stem id must keep their bounds and shape.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "identity/StemId.h"
#include "identity/StemName.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string name = ravelto::identity::sanitizeStemName(input);
    if (name.size() > ravelto::identity::kStemNameMaxBytes)
        std::abort();
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            std::abort();
    if (!name.empty() && (name.front() == ' ' || name.back() == ' ') &&
        input.size() <= ravelto::identity::kStemNameMaxBytes)
        std::abort();

    std::array<char, ravelto::identity::kStemIdMaxBytes> id{};
    const std::size_t length = ravelto::identity::makeStemId(ravelto::identity::stemIdBase(false, input), "3f0a", id);
    if (length < 5 || length > ravelto::identity::kStemIdMaxBytes)
        std::abort();
    if (std::string_view(id.data() + length - 5, 5) != "#3f0a")
        std::abort();
    const std::string_view base = ravelto::identity::stemIdBase(false, input);
    if (std::string_view(id.data(), length - 5) != base.substr(0, length - 5))
        std::abort();
    return 0;
}
