/*
 * Turns script text into a list of actions for a connection to run. loadScript reads the file and
 * parseScript walks its lines, handing each one that is neither blank nor a comment to parseLine.
 * Commands that send something have their wire frame built during the parse, so bad arguments show
 * up as a parse error with a line number and not halfway through a run. The first bad line ends
 * the parse.
 */
#include "companion-sim/Script.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/FrameBuilders.h"

namespace ravelto::companion_sim {

namespace wire = ravelto::wire;

namespace {

// The whole text must be the number, so "sleep 100 " with a trailing blank fails: firstWord leaves
// trailing blanks in the rest.
bool toInteger(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty())
        return false;
    // errno is what catches overflow when the range is all of int64, as for rcv's START: strtoll
    // then returns the nearest limit, which the range check would let through.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Blanks are dropped before pairing, so "0a ff" and "0aff" both give 10 and 255. Bytes are
// appended to `out`, and those before a bad digit stay there; parseScript discards the action in
// that case.
bool hexBytes(const std::string& text, std::vector<std::uint8_t>& out) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\t')
            digits.push_back(c);
    if (digits.empty() || digits.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(std::uint8_t(hi * 16 + lo));
    }
    return true;
}

// Splits off the first word; `rest` is what follows after blanks.
std::string firstWord(const std::string& text, std::string& rest) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) {
        rest.clear();
        return {};
    }
    const std::size_t end = text.find_first_of(" \t", start);
    const std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t next = end == std::string::npos ? std::string::npos : text.find_first_not_of(" \t", end);
    rest = next == std::string::npos ? std::string() : text.substr(next);
    return word;
}

// Returns an empty string on success, otherwise the message without its line number. auc, aul,
// rcv, app and raw only fill action.bytes and leave action.kind at its default.
std::string parseLine(const std::string& line, ScriptAction& action) {
    std::string rest;
    const std::string command = firstWord(line, rest);
    using Kind = ScriptAction::Kind;
    long long a = 0, b = 0, c = 0, d = 0;
    if (command == "wait-hello") {
        action.kind = Kind::WaitHello;
    } else if (command == "wait-testimony") {
        std::string file;
        const std::string event = firstWord(rest, file);
        if (event.empty() || file.empty())
            return "wait-testimony wants EVENT FILE";
        action.kind = Kind::WaitTestimony;
        // FILE is the rest of the line and may contain blanks. The single space gives the same
        // "EVENT FILE" form in which Connection lists the testimonies it received, however many
        // blanks the script had.
        action.testimony = event + " " + file;
    } else if (command == "sleep") {
        // The limit is one day: 24 × 3600 × 1000 ms.
        if (!toInteger(rest, 0, 86'400'000, a))
            return "sleep wants milliseconds";
        action.kind = Kind::Sleep;
        action.sleepMs = a;
    } else if (command == "auc") {
        if (!wire::appendAucFrame(action.bytes, rest))
            return "auc wants 1 to 262,144 bytes of text";
    } else if (command == "aul") {
        std::string more, more2, more3;
        const std::string version = firstWord(rest, more);
        const std::string channels = firstWord(more, more2);
        const std::string frames = firstWord(more2, more3);
        const std::string value = more3.empty() ? "0" : more3;
        if (!toInteger(version, 1, 2, a) || !toInteger(channels, 0, 65535, b) || !toInteger(frames, 0, 1 << 21, c) ||
            !toInteger(value, -32768, 32767, d))
            return "aul wants VERSION(1|2) CHANNELS FRAMES [VALUE]";
        if (a == 1 && b != 1)
            return "aul version 1 is mono: CHANNELS must be 1";
        // A channel count of 0 is sent as 0 but sized as one channel, so the frame still carries
        // samples. "aul 2 2 480" makes 480 × 2 = 960 samples, all equal to VALUE.
        const std::size_t samples = std::size_t(c) * std::size_t(b == 0 ? 1 : b);
        std::vector<std::int16_t> data(samples, std::int16_t(d));
        if (!wire::appendAulFrame(action.bytes, int(a), std::uint16_t(b), data.data(), samples))
            return "aul frame too large";
    } else if (command == "rcv") {
        std::string more, name;
        const std::string slot = firstWord(rest, more);
        const std::string start = firstWord(more, name);
        // START may be negative or any other 64-bit value. NAME is whatever follows it, blanks
        // included.
        if (!toInteger(slot, 0, 255, a) || !toInteger(start, INT64_MIN, INT64_MAX, b))
            return "rcv wants SLOT START NAME";
        if (!wire::appendRcvFrame(action.bytes, std::uint8_t(a), name, b))
            return "rcv name too long";
    } else if (command == "app") {
        if (rest != "0" && rest != "1")
            return "app wants 0 or 1";
        wire::appendAppFrame(action.bytes, rest == "1");
    } else if (command == "raw") {
        if (!hexBytes(rest, action.bytes))
            return "raw wants an even number of hex digits";
    } else if (command == "stall") {
        action.kind = Kind::Stall;
    } else if (command == "resume") {
        action.kind = Kind::Resume;
    } else if (command == "close") {
        action.kind = Kind::Close;
    } else {
        return "unknown command '" + command + "'";
    }
    return {};
}

}  // namespace

ScriptParse parseScript(const std::string& text) {
    ScriptParse result;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so that error messages give the
        // line's number in the file.
        ++number;
        // getline strips only the newline. A carriage return left from a CRLF file would end up in
        // the last argument and make "app 1" fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string rest;
        const std::string word = firstWord(line, rest);
        // A # starts a comment only as the first non-blank character; later in a line it is part
        // of the arguments, as in the text of auc.
        if (word.empty() || word[0] == '#')
            continue;
        ScriptAction action;
        action.line = number;
        const std::string error = parseLine(line, action);
        if (!error.empty()) {
            result.error = "line " + std::to_string(number) + ": " + error;
            return result;
        }
        result.script.actions.push_back(std::move(action));
    }
    result.ok = true;
    return result;
}

ScriptParse loadScript(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ScriptParse result;
        result.error = "cannot read script '" + path + "'";
        return result;
    }
    std::ostringstream text;
    // An empty file inserts nothing here, and parseScript then succeeds with no actions.
    text << file.rdbuf();
    return parseScript(text.str());
}

}  // namespace ravelto::companion_sim
