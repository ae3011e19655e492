/*
 * Turns the command line into a HostOptions and supplies the usage text. Parsing starts from the
 * struct's defaults, overwrites them argument by argument and stops at the first bad one, leaving
 * the reason in error. Requirements that span the whole line are tested after the loop, so options
 * may come in any order. Callers must look at help and error before using the other fields, which
 * may be only partly filled.
 */
#include "test-host/HostOptions.h"

namespace ravelto::test_host {

// The defaults and ranges in this text are typed by hand: they must be changed together with the
// initialisers in HostOptions and the checks in parseHostOptions.
const char* hostUsage() {
    return "usage: ravelto-test-host --plugin BUNDLE [--tracks A,B,...] [--rates 44100,48000]\n"
           "                         [--block-size N] [--blocks N] [--realtime SECONDS] [--record]\n"
           "                         [--takes parked,countin,punch] [--settle SECONDS] [--receive-at SAMPLE]\n"
           "                         [--cycles N] [--skip-state]\n"
           "       ravelto-test-host --help\n"
           "  --plugin BUNDLE       the .vst3 or .lv2 bundle to load (required)\n"
           "  --tracks A,B,...      one instance per track name (default Bass,Drums)\n"
           "  --rates R1,R2,...     sample rates to run at in turn, 1000 to 768000 Hz (default 44100,48000)\n"
           "  --block-size N        samples per block, 1 to 16384 (default 512)\n"
           "  --blocks N            blocks per rate, as fast as they go (default 200)\n"
           "  --realtime SECONDS    pace the blocks in real time for this long at each rate\n"
           "  --record              the playhead reports recording while it plays\n"
           "  --takes KINDS         record passes in real time, in order: parked (rolled from a parked\n"
           "                        transport), countin (a bar's count-in flagged as recording before\n"
           "                        the punch point), punch (switched on and off while rolling)\n"
           "  --settle SECONDS      parked after each pass, 0.5 to 600 (default 3)\n"
           "  --receive-at SAMPLE   every instance plays a known file from this host sample and the\n"
           "                        output is checked (needs the VST3 with the test seam; first rate 48000)\n"
           "  --cycles N            load, run and unload the bundle N times, 1 to 1000 (default 1)\n"
           "  --skip-state          do not save and restore each instance after the run\n"
           "  --help, -h            this text on standard output, exit status 0\n";
}

HostOptions parseHostOptions(const juce::StringArray& args) {
    HostOptions options;
    // Asked for anywhere on the line, the usage is all that is done: nothing
    // else on it is checked.
    if (args.contains("--help") || args.contains("-h")) {
        options.help = true;
        return options;
    }
    // Captures options by reference and returns a copy, so the result carries whatever was parsed
    // before the failure as well as the message.
    auto fail = [&options](const juce::String& why) {
        options.error = why;
        return options;
    };
    for (int i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--record") {
            options.recordWhilePlaying = true;
            continue;
        }
        if (arg == "--skip-state") {
            options.checkState = false;
            continue;
        }
        // Kept in step with the chain of branches below: an option missing here is rejected as
        // unknown before its branch is reached.
        static const juce::StringArray valueOptions{"--plugin", "--tracks", "--rates",      "--block-size", "--blocks",
                                                    "--takes",  "--settle", "--receive-at", "--realtime",   "--cycles"};
        // An option the host does not know is named as such, even last on the line.
        if (!valueOptions.contains(arg))
            return fail("unknown option " + arg);
        if (!hasValue)
            return fail("missing value after " + arg);
        // Steps past the value so that the loop resumes at the next option: with "--blocks 10
        // --record", i goes from 0 to 1 here and the loop continues at 2.
        const auto value = args[++i];
        if (arg == "--plugin") {
            options.pluginPath = value;
        } else if (arg == "--tracks") {
            options.trackNames = juce::StringArray::fromTokens(value, ",", "");
        } else if (arg == "--rates") {
            // Without this the given rates would be added after the defaults: "--rates 96000"
            // would run 44100, 48000 and then 96000.
            options.sampleRates.clear();
            for (const auto& r : juce::StringArray::fromTokens(value, ",", "")) {
                // Text that is not a number reads as 0, which the lower bound turns away.
                const double rate = r.getDoubleValue();
                if (rate < 1000.0 || rate > 768000.0)
                    return fail("bad sample rate " + r);
                options.sampleRates.add(rate);
            }
        } else if (arg == "--block-size") {
            options.blockSize = value.getIntValue();
            if (options.blockSize < 1 || options.blockSize > 16384)
                return fail("bad block size " + value);
        } else if (arg == "--blocks") {
            options.blocksPerRate = value.getIntValue();
            if (options.blocksPerRate < 1)
                return fail("bad block count " + value);
        } else if (arg == "--takes") {
            options.takes = juce::StringArray::fromTokens(value, ",", "");
            for (const auto& kind : options.takes)
                if (kind != "parked" && kind != "countin" && kind != "punch")
                    return fail("unknown take kind " + kind);
        } else if (arg == "--settle") {
            options.settleSeconds = value.getDoubleValue();
            // The number parser ignores trailing text, so "3s" would pass as 3; the character
            // check rejects it, along with signs and exponents.
            if (!value.containsOnly("0123456789.") || options.settleSeconds < 0.5 || options.settleSeconds > 600.0)
                return fail("bad settle time " + value + " (0.5 to 600 seconds)");
        } else if (arg == "--receive-at") {
            options.receiveAt = value.getLargeIntValue();
            // Zero is a valid position and is also what non-numeric text reads as, so the range
            // check alone would accept "abc". A negative value is refused because -1 stands for no
            // receive run.
            if (options.receiveAt < 0 || !value.containsOnly("0123456789"))
                return fail("bad receive position " + value);
        } else if (arg == "--realtime") {
            options.realtimeSeconds = value.getDoubleValue();
            // Zero is the default that means unpaced, so asking for it explicitly is an error.
            if (options.realtimeSeconds <= 0.0)
                return fail("bad duration " + value);
        } else if (arg == "--cycles") {
            options.cycles = value.getIntValue();
            if (options.cycles < 1 || options.cycles > 1000)
                return fail("bad cycle count " + value);
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (options.pluginPath.isEmpty())
        return fail("--plugin is required");
    // Both lists have defaults, so they are empty only when an empty value was given.
    // HostSession::run reads the first rate without checking that there is one.
    if (options.trackNames.isEmpty() || options.sampleRates.isEmpty())
        return fail("nothing to host");
    return options;
}

}  // namespace ravelto::test_host
