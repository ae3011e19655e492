// ravelto-take-picture: draws the takes of a run as a PNG: every stem's
// waveform on one timeline, with each take's start, stop and anchor marked.
//
//   ravelto-take-picture TAKES.json OUT.png
//
// TAKES.json (written by summary.py): {"rate": 48000,
//   "takes": [{"id", "start", "stop", "anchor"}...],
//   "stems": [{"take", "stem", "file" (a .flac), "start"}...]}

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

struct Piece {
    juce::int64 start = 0;     // timeline sample of the first frame
    std::vector<float> peaks;  // per column: max |sample| over the column, filled later
    juce::AudioBuffer<float> audio;
};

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
        Piece piece;
        piece.start = number(s["start"]);
        piece.audio.setSize(int(reader->numChannels), int(reader->lengthInSamples));
        reader->read(&piece.audio, 0, int(reader->lengthInSamples), 0, true, true);
        first = first < 0 ? piece.start : std::min(first, piece.start);
        last = std::max(last, piece.start + reader->lengthInSamples);
        stems[s["stem"].toString()].push_back(std::move(piece));
    }
    for (const juce::var& t : *doc["takes"].getArray()) {
        first = first < 0 ? number(t["start"]) : std::min(first, number(t["start"]));
        last = std::max(last, number(t["stop"]));
    }
    if (first < 0 || last <= first) {
        std::fputs("ravelto-take-picture: nothing to draw\n", stderr);
        return 1;
    }
    // A second of room on either side of the takes.
    const juce::int64 from = std::max<juce::int64>(0, first - juce::int64(rate));
    const juce::int64 to = last + juce::int64(rate);

    const int width = 1600, left = 140, right = 20, top = 50, rowHeight = 110, bottom = 40;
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
    g.drawText("Ravelto: " + juce::String(rows) + " stems, " + juce::String(doc["takes"].size()) + " takes", left, 10,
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
        const float mid = float(y0 + rowHeight / 2);
        g.setColour(juce::Colour(0xffd8dbe0));
        g.drawText(name, 8, y0, left - 16, rowHeight, juce::Justification::centredLeft);
        g.setColour(juce::Colour(0xff3b404a));
        g.drawHorizontalLine(y0 + rowHeight - 1, float(left), float(width - right));
        g.setColour(juce::Colour(0xff4fc3f7));
        for (const Piece& p : pieces) {
            const int n = p.audio.getNumSamples();
            const int x0 = int(xOf(p.start)), x1 = int(xOf(p.start + n));
            for (int x = x0; x <= x1 && x1 > x0; ++x) {
                const int a = int(juce::int64(n) * (x - x0) / (x1 - x0 + 1));
                const int b = std::max(a + 1, int(juce::int64(n) * (x - x0 + 1) / (x1 - x0 + 1)));
                float peak = 0.0f;
                for (int ch = 0; ch < p.audio.getNumChannels(); ++ch)
                    peak = std::max(peak, p.audio.getMagnitude(ch, a, std::min(b, n) - a));
                const float h = std::min(1.0f, peak) * float(rowHeight / 2 - 6);
                g.drawVerticalLine(x, mid - h, mid + h + 1.0f);
            }
        }
        ++row;
    }

    // Take marks: start (green), stop (red), anchor (amber, dashed), id on top.
    for (const juce::var& t : *doc["takes"].getArray()) {
        const float xs = xOf(number(t["start"])), xe = xOf(number(t["stop"])), xa = xOf(number(t["anchor"]));
        const float y0 = float(top), y1 = float(top + rows * rowHeight);
        g.setColour(juce::Colour(0xff66bb6a));
        g.drawLine(xs, y0, xs, y1, 2.0f);
        g.setColour(juce::Colour(0xffef5350));
        g.drawLine(xe, y0, xe, y1, 2.0f);
        g.setColour(juce::Colour(0xffffca28));
        const float dashes[] = {6.0f, 4.0f};
        g.drawDashedLine(juce::Line<float>(xa, y0, xa, y1), dashes, 2, 1.5f);
        g.drawText(t["id"].toString() + "  start / anchor / stop", int(xs) + 4, top - 18, 400, 16,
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
