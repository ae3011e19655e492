#include "companion-sim/RecordingRuns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ravelto::companion_sim {

namespace {

// The frame's audio in milliseconds; nothing for a rate no host runs at (a
// frame of unknown length proves nothing about when others were made).
double durationMs(const RecordingFrame& frame) {
    if (frame.sampleRate < 8'000 || frame.sampleRate > 768'000)
        return 0;
    return double(frame.frames) * 1000.0 / double(frame.sampleRate);
}

// When was a run's first frame made? No later than it arrived. And the
// plug-in makes a stem's audio as the host plays it, never faster than real
// time, so the first frame was made at least the length of the audio between
// them before any later frame of the stem was made, which was before that one
// arrived. Frames the plug-in held back while its connection was down arrive
// together after the redial; the stem's next frames, live again, then bound
// the held ones to about when they were really made. A pause of the stream
// only makes the bound looser, never wrong. Later frames are looked at for
// kLateWindowMs, which also caps how far back the bound can reach.
void tighten(std::vector<RecordingRun>& runs, double streamMsBefore, long long arrivalMs) {
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (arrivalMs - run->firstArrivalMs > RecordingRuns::kLateWindowMs)
            break;  // runs are in arrival order: the older ones are settled too
        const double bound = double(arrivalMs) - (streamMsBefore - run->streamMsAtStart);
        const double earliest = double(run->firstArrivalMs - RecordingRuns::kLateWindowMs);
        run->madeByMs = std::min(run->madeByMs, static_cast<long long>(std::floor(std::max(bound, earliest))));
    }
}

}  // namespace

bool RecordingRuns::isOpen(const std::string& stemId) const {
    const auto it = stems_.find(stemId);
    return it != stems_.end() && it->second.open;
}

void RecordingRuns::note(const std::string& stemId, const RecordingFrame& frame) {
    StemState& stem = stems_[stemId];
    const double streamMsBefore = stem.streamMs;
    stem.streamMs += durationMs(frame);
    const bool bitStayedOn = stem.lastRecording && !frame.afterSkip;
    stem.lastRecording = frame.recording;
    if (const auto booked = runs_.find(stemId); booked != runs_.end())
        tighten(booked->second, streamMsBefore, frame.arrivalMs);

    if (!frame.recording || frame.hostPosition < 0) {
        stem.open = false;
        return;
    }
    std::vector<RecordingRun>& list = runs_[stemId];
    const bool continues = stem.open && !list.empty() && list.back().end == frame.hostPosition &&
                           list.back().sampleRate == frame.sampleRate && list.back().channels == frame.channels;
    if (!continues) {
        if (list.size() >= kMaxRuns) {
            stem.open = false;
            return;
        }
        RecordingRun run;
        run.start = frame.hostPosition;
        run.end = frame.hostPosition;
        run.sampleRate = frame.sampleRate;
        run.channels = frame.channels;
        run.firstArrivalMs = frame.arrivalMs;
        run.madeByMs = frame.arrivalMs;
        run.followsOn = bitStayedOn && !list.empty();
        run.streamMsAtStart = streamMsBefore;
        list.push_back(std::move(run));
        stem.open = true;
    }
    RecordingRun& run = list.back();
    run.end += frame.frames;
    ++run.frames;
    run.lastArrivalMs = frame.arrivalMs;
    const std::size_t count = std::size_t(frame.frames) * frame.channels;
    if (keep_ && frame.sampleBytes != nullptr && run.samples.size() + count <= kMaxKeptSamples) {
        const std::size_t at = run.samples.size();
        run.samples.resize(at + count);
        std::memcpy(run.samples.data() + at, frame.sampleBytes, count * sizeof(float));
    }
}

}  // namespace ravelto::companion_sim
