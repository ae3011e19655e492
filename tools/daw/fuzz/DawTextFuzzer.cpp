// Outside text through the DAW tools' parsers and escapers. Besides not
// crashing, every escaped description string must read back, as a JSON
// string, to the input (after its UTF-8 repair), and an AppleScript literal
// must end exactly at its last character.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "daw/NumberArgs.h"
#include "daw/TakeDescription.h"
#include "daw/TextEscape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelto::daw;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto id = parseMidiId(text);
    if (id && *id <= 0)
        std::abort();
    (void)parseInteger(text);
    if (const auto value = parseDecimal(text)) {
        const std::string shortest = shortestDecimal(*value);
        if (std::stod(shortest) != *value)
            std::abort();
    }

    // CR LF is written as one escaped line feed, so compare with that form.
    std::string expected = repairUtf8(text);
    for (std::size_t at = expected.find("\r\n"); at != std::string::npos; at = expected.find("\r\n", at)) {
        expected.replace(at, 2, "\n");
    }
    const auto parsed = nlohmann::json::parse("\"" + escapeDescriptionString(text) + "\"", nullptr, false);
    if (parsed.is_discarded() || !parsed.is_string() || parsed.get<std::string>() != expected)
        std::abort();

    const std::string literal = appleScriptLiteral(text);
    bool inside = false;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && inside) {
            ++i;
        } else if (literal[i] == '"') {
            inside = !inside;
            if (!inside && i + 1 != literal.size())
                std::abort();
        }
    }

    TakeDescription take;
    take.trackName = text;
    take.takeId = text;
    const auto description = nlohmann::json::parse(describeTake(take), nullptr, false);
    if (description.is_discarded())
        std::abort();
    return 0;
}
