// Whatever a plug-in (or anything else on the port) sends as a take edge:
// the book never throws, never grows past its cap, and its report always
// serialises.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "companion-sim/TakeBook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ravelto::companion_sim::TakeBook book;  // kept across inputs: takes accumulate as in a long session
    static long long arrivalMs = 0;                // each input a little after the last
    const auto message = nlohmann::json::parse(data, data + size, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return 0;
    const auto t = message.find("t");
    const std::string type = t != message.end() && t->is_string() ? t->get<std::string>() : "rec";
    arrivalMs += 33;
    (void)book.note(1, type == "rec-anchor" ? "rec-anchor" : "rec", message, arrivalMs);
    (void)book.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (book.takes().size() > 1024)
        __builtin_trap();
    return 0;
}
