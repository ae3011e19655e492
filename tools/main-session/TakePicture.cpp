// ravelto-take-picture: draws the takes of a run as a PNG: every stem's
// waveform on one timeline, each take in a colour of its own, with its start,
// stop and anchor marked. Takes are told apart by take id, not by where they
// lie: a redo over the same bars gets a lane of its own in every stem's row
// (takes that do not overlap share one), and the laps of a loop take are
// drawn in its one lane and colour.
//
//   ravelto-take-picture TAKES.json OUT.png
//
// TAKES.json (written by summary.py): {"rate": 48000,
//   "takes": [{"id", "start", "stop", "anchor", "laps"}...],
//   "stems": [{"take", "stem", "file" (a .flac), "start", "part"}...]}

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

struct Piece {
    juce::int64 start = 0;  // timeline sample of the first frame
    int take = 0;           // index into the takes
    juce::AudioBuffer<float> audio;
};

struct Take {
    juce::String id;
    juce::int64 start = 0, stop = 0, anchor = 0;
    int laps = 1;
    int lane = 0;  // takes whose stretches of timeline overlap get different lanes
};

// One colour per take, distinct on the dark background.
juce::Colour takeColour(int index) {
    static const juce::uint32 colours[] = {0xff4fc3f7, 0xffba68c8, 0xffffb74d, 0xff81c784, 0xfff06292, 0xff90a4ae};
    return juce::Colour(colours[std::size_t(index) % (sizeof colours / sizeof colours[0])]);
}

// What one picture holds: past these a description is refused, and takes
// past the last lane share it, so the image stays a few megabytes.
constexpr std::size_t kMaxTakes = 64, kMaxStems = 32;
constexpr int kMaxLanes = 4;

juce::int64 number(const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble() ? juce::int64(v) : -1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: ravelto-take-picture TAKES.json OUT.png\n", stderr);
        return 2;
    }
    const juce::var doc = juce::JSON::parse(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    if (!doc.isObject() || !doc["takes"].isArray() || !doc["stems"].isArray()) {
        std::fprintf(stderr, "ravelto-take-picture: %s is not a takes description\n", argv[1]);
        return 1;
    }
    const double rate = doc["rate"].isVoid() ? 48000.0 : double(doc["rate"]);
    if (!(rate >= 1000.0 && rate <= 1'000'000.0)) {
        std::fprintf(stderr, "ravelto-take-picture: %s gives no usable rate\n", argv[1]);
        return 1;
    }

    // The takes by id, each in the first lane where it overlaps no other.
    if (std::size_t(doc["takes"].size()) > kMaxTakes || std::size_t(doc["stems"].size()) > kMaxTakes * kMaxStems) {
        std::fprintf(stderr, "ravelto-take-picture: %s holds more takes or files than one picture shows\n", argv[1]);
        return 1;
    }
    std::vector<Take> takes;
    std::map<juce::String, int> takeIndex;
    for (const juce::var& t : *doc["takes"].getArray()) {
        Take take;
        take.id = t["id"].toString();
        take.start = number(t["start"]);
        take.stop = number(t["stop"]);
        take.anchor = number(t["anchor"]);
        take.laps = std::max(1, int(number(t["laps"])));
        if (take.id.isEmpty() || take.start < 0 || take.stop <= take.start || takeIndex.count(take.id) != 0) {
            std::fprintf(stderr, "ravelto-take-picture: take %d has no id of its own or no stretch of timeline\n",
                         int(takes.size()) + 1);
            return 1;
        }
        takeIndex[take.id] = int(takes.size());
        takes.push_back(take);
    }
    std::vector<juce::int64> laneEnds;
    std::vector<int> order(takes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return takes[std::size_t(a)].start < takes[std::size_t(b)].start; });
    for (const int i : order) {
        Take& take = takes[std::size_t(i)];
        std::size_t lane = 0;
        while (lane < laneEnds.size() && laneEnds[lane] > take.start)
            ++lane;
        if (lane == laneEnds.size())
            laneEnds.push_back(0);
        laneEnds[lane] = take.stop;
        take.lane = std::min(int(lane), kMaxLanes - 1);
    }
    const int lanes = std::clamp(int(laneEnds.size()), 1, kMaxLanes);

    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::FlacAudioFormat(), true);
    std::map<juce::String, std::vector<Piece>> stems;
    juce::int64 first = -1, last = 0;
    for (const juce::var& s : *doc["stems"].getArray()) {
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(s["file"].toString());
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > 48000 * 3600) {
            std::fprintf(stderr, "ravelto-take-picture: cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        const auto take = takeIndex.find(s["take"].toString());
        if (take == takeIndex.end()) {
            std::fprintf(stderr, "ravelto-take-picture: %s belongs to no take\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        Piece piece;
        piece.start = number(s["start"]);
        piece.take = take->second;
        piece.audio.setSize(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&piece.audio, 0, int(reader->lengthInSamples), 0, true, true);
        first = first < 0 ? piece.start : std::min(first, piece.start);
        last = std::max(last, piece.start + reader->lengthInSamples);
        stems[s["stem"].toString()].push_back(std::move(piece));
        if (stems.size() > kMaxStems) {
            std::fprintf(stderr, "ravelto-take-picture: more stems than one picture shows\n");
            return 1;
        }
    }
    for (const Take& t : takes) {
        first = first < 0 ? t.start : std::min(first, t.start);
        last = std::max(last, t.stop);
    }
    if (first < 0 || last <= first) {
        std::fputs("ravelto-take-picture: nothing to draw\n", stderr);
        return 1;
    }
    // A second of room on either side of the takes.
    const juce::int64 from = std::max<juce::int64>(0, first - juce::int64(rate));
    const juce::int64 to = last + juce::int64(rate);

    // A line of take labels above the rows per lane; a row of lanes a little
    // lower each than a row of one.
    const int laneHeight = lanes == 1 ? 110 : 64;
    const int width = 1600, left = 140, right = 20, top = 32 + 18 * lanes, rowHeight = laneHeight * lanes, bottom = 40;
    const int rows = int(stems.size());
    const int height = top + rows * rowHeight + bottom;
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff16181d));
    const double plotWidth = width - left - right;
    const auto xOf = [&](juce::int64 sample) {
        return float(left + plotWidth * double(sample - from) / double(to - from));
    };

    g.setColour(juce::Colours::white);
    g.setFont(18.0f);
    g.drawText("Ravelto: " + juce::String(rows) + " stems, " + juce::String(int(takes.size())) + " takes", left, 10,
               width - left - right, 24, juce::Justification::centredLeft);

    // Seconds along the bottom.
    g.setFont(12.0f);
    const double seconds = double(to - from) / rate;
    const double tick = seconds > 60 ? 10.0 : seconds > 20 ? 2.0 : 1.0;
    for (double t = std::ceil(double(from) / rate / tick) * tick; t * rate <= double(to); t += tick) {
        const float x = xOf(juce::int64(t * rate));
        g.setColour(juce::Colour(0xff2a2e36));
        g.drawVerticalLine(int(x), float(top), float(top + rows * rowHeight));
        g.setColour(juce::Colour(0xff9aa0aa));
        g.drawText(juce::String(t, 0) + " s", int(x) - 30, top + rows * rowHeight + 4, 60, 16,
                   juce::Justification::centred);
    }

    int row = 0;
    for (auto& [name, pieces] : stems) {
        const int y0 = top + row * rowHeight;
        g.setColour(juce::Colour(0xffd8dbe0));
        g.drawText(name, 8, y0, left - 16, rowHeight, juce::Justification::centredLeft);
        g.setColour(juce::Colour(0xff3b404a));
        g.drawHorizontalLine(y0 + rowHeight - 1, float(left), float(width - right));
        for (const Piece& p : pieces) {
            const Take& take = takes[std::size_t(p.take)];
            const float mid = float(y0 + take.lane * laneHeight + laneHeight / 2);
            g.setColour(takeColour(p.take));
            const int n = p.audio.getNumSamples();
            const int x0 = int(xOf(p.start)), x1 = int(xOf(p.start + n));
            for (int x = x0; x <= x1 && x1 > x0; ++x) {
                const int a = int(juce::int64(n) * (x - x0) / (x1 - x0 + 1));
                const int b = std::max(a + 1, int(juce::int64(n) * (x - x0 + 1) / (x1 - x0 + 1)));
                float peak = 0.0f;
                for (int ch = 0; ch < p.audio.getNumChannels(); ++ch)
                    peak = std::max(peak, p.audio.getMagnitude(ch, a, std::min(b, n) - a));
                const float h = std::min(1.0f, peak) * float(laneHeight / 2 - 6);
                g.drawVerticalLine(x, mid - h, mid + h + 1.0f);
            }
        }
        ++row;
    }

    // Take marks across the take's lane of every row: start (green), stop
    // (red), anchor (amber, dashed); its id on top, in its colour, in the
    // label line of its lane.
    for (std::size_t i = 0; i < takes.size(); ++i) {
        const Take& t = takes[i];
        const float xs = xOf(t.start), xe = xOf(t.stop), xa = xOf(t.anchor);
        for (int r = 0; r < rows; ++r) {
            const float y0 = float(top + r * rowHeight + t.lane * laneHeight);
            const float y1 = y0 + float(laneHeight);
            g.setColour(juce::Colour(0xff66bb6a));
            g.drawLine(xs, y0, xs, y1, 2.0f);
            g.setColour(juce::Colour(0xffef5350));
            g.drawLine(xe, y0, xe, y1, 2.0f);
            g.setColour(juce::Colour(0xffffca28));
            const float dashes[] = {6.0f, 4.0f};
            g.drawDashedLine(juce::Line<float>(xa, y0, xa, y1), dashes, 2, 1.5f);
        }
        g.setColour(takeColour(int(i)));
        const juce::String laps = t.laps > 1 ? "  (" + juce::String(t.laps) + " laps)" : juce::String();
        g.drawText(t.id + laps + "  start / anchor / stop", int(xs) + 4, top - 18 * (lanes - t.lane), 400, 16,
                   juce::Justification::centredLeft);
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream)) {
        std::fprintf(stderr, "ravelto-take-picture: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("PICTURE %s %dx%d\n", out.getFullPathName().toRawUTF8(), width, height);
    return 0;
}
