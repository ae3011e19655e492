/*
 * Turns the argument list into an Options value in one pass from left to right. Each value is
 * checked as it is read, and the first problem ends the parse with a message in the result and ok
 * still false, while the options read so far stay filled in. Rules that involve more than one
 * option, or a missing one, wait until the whole list has been read. When an option that takes a
 * value is repeated, the last one wins.
 */
#include "companion-sim/Options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace ravelto::companion_sim {
namespace {

// Accepts decimal text within low..high, both ends included, and leaves `out` alone on failure.
// The whole text has to be consumed, so "80x" is refused.
bool parseInteger(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

// Empty items and the word "none" are dropped, so "none" yields an empty list and
// "crumbs,,stemSeq" yields two names. Blanks are not trimmed: " stemSeq" keeps its blank and will
// not match in announces(), which compares whole strings.
std::vector<std::string> splitCaps(const std::string& text) {
    std::vector<std::string> caps;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty() && item != "none")
            caps.push_back(item);
        if (comma == std::string::npos)
            break;
        // After a trailing comma start equals text.size(), where substr still gives an empty
        // string, and the next pass ends the loop.
        start = comma + 1;
    }
    return caps;
}

}  // namespace

bool Options::announces(const std::string& cap) const { return std::find(caps.begin(), caps.end(), cap) != caps.end(); }

// The defaults quoted in this text are typed by hand; the one for --flac-tool repeats the
// initialiser in Options.h, so change both together.
const char* usageText() {
    return "usage: companion-sim --port N [options]\n"
           "  --port N             listen on 127.0.0.1:N (0: any free port, printed)\n"
           "  --caps LIST          capabilities for hello acks, comma separated: crumbs,stemSeq\n"
           "  --wav-dir DIR        write each stem's audio to DIR/<stem>.wav\n"
           "  --script FILE        run FILE on every connection (see docs/companion-sim.md)\n"
           "  --rcvbuf BYTES       receive buffer size of accepted sockets\n"
           "  --stall-after BYTES  stop reading each connection after BYTES bytes\n"
           "  --no-echo            do not print the control messages received\n"
           "  --session-code CODE  write CODE to the session-code file at start, as the companion does\n"
           "  --session-file PATH  where to write it (default: $HOME/Ravelto/.session-code)\n"
           "  --takes-dir DIR      at exit, save each take of each stem as DIR/<take>_<stem>.flac\n"
           "  --codec-worker PATH  the codec-worker that encodes them (required with --takes-dir)\n"
           "  --flac-tool PATH     the reference decoder that checks them (default /usr/bin/flac)\n"
           "  --help               this text\n";
}

ParseResult parseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    Options& o = result.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the argument after the option and moves i onto it, so that the loop's own ++i
        // lands on the next option. The argument is taken as it stands, even if it starts with
        // dashes.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                result.error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        long long number = 0;
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            // Returning here skips the checks after the loop, so --help works without --port.
            // Callers have to look at help before using the options, as port may still be -1
            // although ok is true.
            result.ok = true;
            return result;
        } else if (arg == "--port") {
            if (!value(text))
                return result;
            // 0 is a real choice here, which is why the default for "not given" is -1.
            if (!parseInteger(text, 0, 65535, number)) {
                result.error = "--port wants 0..65535, got '" + text + "'";
                return result;
            }
            o.port = int(number);
        } else if (arg == "--caps") {
            if (!value(text))
                return result;
            o.caps = splitCaps(text);
        } else if (arg == "--wav-dir") {
            if (!value(o.wavDir))
                return result;
        } else if (arg == "--script") {
            if (!value(o.scriptPath))
                return result;
        } else if (arg == "--rcvbuf") {
            if (!value(text))
                return result;
            // 0 is refused because that value already stands for the system default. The upper
            // limit of 2^30 fits an int, so the cast below loses nothing.
            if (!parseInteger(text, 1, 1 << 30, number)) {
                result.error = "--rcvbuf wants a positive byte count, got '" + text + "'";
                return result;
            }
            o.receiveBufferBytes = int(number);
        } else if (arg == "--stall-after") {
            if (!value(text))
                return result;
            // 0 is accepted and differs from the default of -1; negative numbers are refused, so
            // the option cannot be used to set that default again.
            if (!parseInteger(text, 0, (1LL << 62), number)) {
                result.error = "--stall-after wants a byte count, got '" + text + "'";
                return result;
            }
            o.stallAfterBytes = number;
        } else if (arg == "--session-code") {
            if (!value(o.sessionCode))
                return result;
        } else if (arg == "--session-file") {
            if (!value(o.sessionFile))
                return result;
        } else if (arg == "--takes-dir") {
            if (!value(o.takesDir))
                return result;
        } else if (arg == "--codec-worker") {
            if (!value(o.codecWorker))
                return result;
        } else if (arg == "--flac-tool") {
            if (!value(o.flacTool))
                return result;
        } else if (arg == "--no-echo") {
            o.echoControl = false;
        } else {
            result.error = "unknown option '" + arg + "'";
            return result;
        }
    }
    // Checked after the loop so that the two options can come in either order.
    if (!o.takesDir.empty() && o.codecWorker.empty()) {
        result.error = "--takes-dir needs --codec-worker";
        return result;
    }
    if (o.port < 0) {
        result.error = "--port is required";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace ravelto::companion_sim
