/*
 * Builds the JSON text of a take by appending its members one after another, and formats a time
 * point as UTC text. Text members pass through escapeDescriptionString and the position through
 * shortestDecimal, so callers hand over raw values. The two functions do not call each other:
 * createdAt is taken as ready text, which internetDateTime can supply.
 */
#include "daw/TakeDescription.h"

#include <cstdio>
#include <ctime>

#include "daw/NumberArgs.h"
#include "daw/TextEscape.h"

namespace ravelto::daw {
namespace {

// Bytes per second of the takes the companion writes: 48 kHz, 16-bit stereo.
constexpr double kBytesPerSecond = 96000.0;

}  // namespace

std::string describeTake(const TakeDescription& take) {
    char duration[64];
    const double seconds = take.placedBytes ? static_cast<double>(*take.placedBytes) / kBytesPerSecond : 0.0;
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    std::string text = "{\n";
    text += "  \"version\": 1,\n";
    text += "  \"takeId\": \"" + escapeDescriptionString(take.takeId) + "\",\n";
    text += "  \"sourceWav\": \"" + escapeDescriptionString(take.sourceWav) + "\",\n";
    text += "  \"trackName\": \"" + escapeDescriptionString(take.trackName) + "\",\n";
    text += "  \"trackIndex\": " + std::to_string(take.trackIndex) + ",\n";
    // JSON has no form for an infinity or NaN, so positionBeats has to be finite.
    text += "  \"positionBeats\": " + shortestDecimal(take.positionBeats) + ",\n";
    text += "  \"sampleRate\": 48000,\n";
    text += std::string("  \"durationSeconds\": ") + duration + ",\n";
    text += "  \"createdAt\": \"" + escapeDescriptionString(take.createdAt) + "\"\n";
    text += "}";
    return text;
}

std::string internetDateTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(millis / 1000);
    long long fraction = millis % 1000;
    // The remainder keeps the sign of millis: 1 ms before 1970 gives second 0 and fraction -1,
    // which become -1 and 999, printed as 1969-12-31T23:59:59.999Z.
    if (fraction < 0) {  // before 1970: borrow a second
        fraction += 1000;
        --seconds;
    }
    std::tm utc{};
    // gmtime_r fails when the year does not fit in tm_year; the caller then gets the epoch, not an
    // error.
    if (gmtime_r(&seconds, &utc) == nullptr)
        return "1970-01-01T00:00:00.000Z";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
    return text;
}

}  // namespace ravelto::daw
