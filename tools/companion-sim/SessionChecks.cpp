/*
 * Checks the plug-in's hello and heartbeat messages and writes the session code file. A check
 * collects its findings as text and goes on after the first, so one call reports several problems.
 * Each check tests presence and JSON type first; the hello check then looks at values, passing
 * over fields of the wrong type so that one mistake is not reported twice. Fields it doesn't know
 * are ignored.
 */
#include "companion-sim/SessionChecks.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ravelto::companion_sim {
namespace {

using nlohmann::json;

bool isLowerHex32(const std::string& text) {
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Reports a missing key or a wrong type, not both. On a message that is not an object, find()
// returns end(), so each expected key counts as missing.
void expectType(const json& message, const char* key, json::value_t type, std::vector<std::string>& problems) {
    const auto it = message.find(key);
    if (it == message.end()) {
        problems.push_back(std::string("missing \"") + key + "\"");
        return;
    }
    // The JSON library stores a non-negative whole number as unsigned when parsed, but as signed
    // when built from an int. Both forms of 5 pass; -1 fails, and so does 5.0, which is a float.
    // Other types must match exactly.
    const bool numberWanted = type == json::value_t::number_unsigned;
    const bool ok = numberWanted ? (it->is_number_unsigned() || (it->is_number_integer() && it->get<long long>() >= 0))
                                 : it->type() == type;
    if (!ok)
        problems.push_back(std::string("\"") + key + "\" has the wrong type");
}

// Compares exactly, including case: "AU" is refused where "au" is allowed. It stays silent on a
// missing or non-string field, so expectType() must be called for the same key as well.
void expectOneOf(const json& message, const char* key, std::initializer_list<const char*> allowed,
                 std::vector<std::string>& problems) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return;  // reported by expectType
    for (const char* value : allowed)
        if (*it == value)
            return;
    problems.push_back(std::string("\"") + key + "\" is not an allowed value");
}

}  // namespace

std::vector<std::string> checkHello(const json& hello) {
    std::vector<std::string> problems;
    using T = json::value_t;
    for (const char* key : {"instanceUid", "role", "trackName", "stemName", "format", "host", "hostKey", "takeCase"})
        expectType(hello, key, T::string, problems);
    for (const char* key :
         {"roleRestored", "receiveHidden", "bypassed", "bypassKnown", "hostRec", "appLinked", "streamsStem"})
        expectType(hello, key, T::boolean, problems);
    // Tests the type before get<std::string>(), which would throw on a number or a boolean.
    if (const auto uid = hello.find("instanceUid");
        uid != hello.end() && uid->is_string() && !isLowerHex32(uid->get<std::string>()))
        problems.emplace_back("\"instanceUid\" is not 32 lower-case hexadecimal digits");
    expectOneOf(hello, "role", {"send", "receive", "session"}, problems);
    expectOneOf(hello, "takeCase", {"takes", "au-no-record", "live-only", "unknown"}, problems);
    expectOneOf(hello, "format", {"au", "auv3", "vst3", "vst", "aax", "standalone", "unity", "lv2", "unknown"},
                problems);
    if (const auto host = hello.find("host");
        host != hello.end() && host->is_string() && host->get<std::string>().size() > 64)
        problems.emplace_back("\"host\" is longer than 64 characters");
    return problems;
}

std::vector<std::string> checkHeartbeat(const json& heartbeat) {
    std::vector<std::string> problems;
    using T = json::value_t;
    for (const char* key : {"alive", "bypassed", "bypassKnown", "hostRec", "appLinked", "streamsStem"})
        expectType(heartbeat, key, T::boolean, problems);
    // Drop counters may be 0 but not negative or fractional.
    for (const char* key : {"dropFull", "dropDisc", "dropStale", "dropStem", "dropOverlap"})
        expectType(heartbeat, key, T::number_unsigned, problems);
    return problems;
}

std::string defaultSessionCodePath() {
    // getenv() returns null when HOME is not set, and a std::string must not be built from null.
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/Ravelto/.session-code";
}

bool writeSessionCodeFile(const std::string& path, const std::string& code, std::string& error) {
    std::error_code ec;
    // The error code is not looked at here: if the folder is missing, opening the file fails and
    // the stream check below reports it. A folder that already exists is no error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Replaces the earlier content, so the file holds one code and a newline. Binary mode keeps
    // that newline as a single byte on any platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << code << '\n';
    // A failed open also leaves the stream in a failed state and turns the write above into a
    // no-op, so this one test covers both.
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace ravelto::companion_sim
