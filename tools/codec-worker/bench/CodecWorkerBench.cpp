// codec-worker throughput and memory, measured against direct library calls
// in the same run:
//   - FLAC encode and decode of 8192-frame stereo blocks through the pipes
//     versus libFLAC called in-process on the same blocks;
//   - Opus encode and decode of 20 ms stereo packets through the pipes versus
//     libopus called in-process, and 64 encoder plus 64 decoder streams served
//     by one worker (its CPU time against the audio time);
//   - the worker's peak resident memory after 10,000 mixed requests.
// Prints its figures; run it from a Release build.

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <opus/opus.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec-worker/tests/ProtocolFixtures.h"

using namespace ravelto::codec_worker::testing;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Something between a tone and noise, so the encoder works as on music.
ByteVector musicLike(std::uint32_t frames, unsigned channels, std::uint64_t first, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    ByteVector out;
    out.reserve(std::size_t(frames) * channels * 3);
    // n counts frames from the start of the whole signal, not of the block, so a block that starts
    // where the last one ended continues the tones without a jump in phase.
    for (std::uint64_t n = first; n < first + frames; ++n) {
        for (unsigned c = 0; c < channels; ++c) {
            const double t = double(n) / 48000.0;
            // Channel 0 gets 220 Hz and channel 1 gets 440 Hz, so the two sides differ; the 1375
            // Hz tone is common to both. The tones reach 0.6 at most, which leaves the noise wide
            // room below the clamp.
            const double v = 0.4 * std::sin(2 * std::numbers::pi * 220.0 * (c + 1) * t) +
                             0.2 * std::sin(2 * std::numbers::pi * 1375.0 * t) + noise(rng);
            putSample24(out, static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 8388607.0)));
        }
    }
    return out;
}

// CPU time of a process in nanosecond resolution, from /proc/<pid>/schedstat
// (the tick-based counters of /proc/<pid>/stat are too coarse for short phases).
double workerCpuSeconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return -1;
    unsigned long long runNs = 0;
    const int fields = std::fscanf(file, "%llu", &runNs);
    std::fclose(file);
    return fields == 1 ? double(runNs) * 1e-9 : -1;
}

// CPU time of all threads of this process. A child process has its own clock, so adding the
// worker's time counts nothing twice.
double ownCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall time and CPU time (this process plus the worker, when there is one)
// of one measured phase. CPU time is the steadier figure on a shared machine.
struct Phase {
    // Members are initialised in this order, so the wall clock starts before the CPU clocks are
    // read, and reading them counts as wall time.
    Clock::time_point wallStart = Clock::now();
    double cpuStart;
    pid_t worker;
    // Without a pid only this process is counted, as the direct phases need. Assigning a new Phase
    // to an old one restarts both clocks.
    explicit Phase(pid_t workerPid = -1)
        : cpuStart(ownCpuSeconds() + (workerPid > 0 ? workerCpuSeconds(workerPid) : 0.0)), worker(workerPid) {}
    std::pair<double, double> stop() const {
        const double cpu = ownCpuSeconds() + (worker > 0 ? workerCpuSeconds(worker) : 0.0) - cpuStart;
        return {secondsSince(wallStart), cpu};
    }
};

// Ratios are time over time, so above 1 means the pipes are slower: 0.30 s against 0.25 s prints
// 1.200 (+20.0 %). The rates come ready made from the caller, and there more is better.
void printRatio(const char* what, double pipeWall, double pipeCpu, double directWall, double directCpu,
                const char* unit, double pipeRate, double directRate) {
    std::printf("  %-6s pipes %8.1f %s  direct %8.1f %s  pipes/direct: wall %.3f (%+.1f %%), CPU %.3f (%+.1f %%)\n",
                what, pipeRate, unit, directRate, unit, pipeWall / directWall, 100.0 * (pipeWall / directWall - 1.0),
                pipeCpu / directCpu, 100.0 * (pipeCpu / directCpu - 1.0));
}

// The float to 24-bit conversion a direct caller needs as well (clamped,
// rounded half away from zero).
std::int32_t toSample24(float v) {
    // Full scale 1.0 becomes 8388608, one more than 24 bits can hold, and is clamped to 8388607;
    // -1.0 fits exactly as -8388608.
    const double x = std::clamp(double(v) * 8388608.0, -8388608.0, 8388607.0);
    // The cast cuts towards zero, so half is added away from zero first: 2.5 becomes 3 and -2.5
    // becomes -3.
    return static_cast<std::int32_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
}

// --- FLAC, direct ------------------------------------------------------------

struct DirectFlacEncoder {
    std::vector<ByteVector> packets;
    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n,
                                                uint32_t samples, uint32_t, void* self) {
        // libFLAC passes zero samples when it writes the stream marker and metadata. Those bytes
        // are dropped, which is why benchFlac has to put a header in front before it decodes the
        // packets.
        if (samples > 0)
            static_cast<DirectFlacEncoder*>(self)->packets.emplace_back(b, b + n);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    // Encodes pcm as one complete stream, from init to finish, and leaves its frames in packets.
    // Finishing returns the encoder to its default settings, so each call has to set them again
    // before init; the encoder object itself is reused.
    void encode(FLAC__StreamEncoder* e, const ByteVector& pcm, unsigned channels, unsigned rate) {
        packets.clear();
        FLAC__stream_encoder_set_channels(e, channels);
        FLAC__stream_encoder_set_bits_per_sample(e, 24);
        FLAC__stream_encoder_set_sample_rate(e, rate);
        FLAC__stream_encoder_set_compression_level(e, 5);
        FLAC__stream_encoder_set_blocksize(e, 1024);
        FLAC__stream_encoder_set_streamable_subset(e, false);
        FLAC__stream_encoder_init_stream(e, write, nullptr, nullptr, nullptr, this);
        std::vector<FLAC__int32> samples(pcm.size() / 3);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = getSample24(pcm, i * 3);
        FLAC__stream_encoder_process_interleaved(e, samples.data(), std::uint32_t(samples.size() / channels));
        // Flushes whatever has not filled a block yet, so packets is complete only after this
        // call.
        FLAC__stream_encoder_finish(e);
    }
};

// Source and sink in memory for one libFLAC decoder: read() feeds it from stream, starting at
// offset, and write() appends what comes out to pcm. The caller sets all three before each stream.
struct DirectFlacDecoder {
    ByteVector stream;
    std::size_t offset = 0;
    ByteVector pcm;
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n, void* p) {
        auto& self = *static_cast<DirectFlacDecoder*>(p);
        const std::size_t take = std::min(*n, self.stream.size() - self.offset);
        std::memcpy(b, self.stream.data() + self.offset, take);
        self.offset += take;
        *n = take;
        // Having nothing left is what reports the end and lets process_until_end_of_stream return.
        return take == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                                const FLAC__int32* const ch[], void* p) {
        auto& self = *static_cast<DirectFlacDecoder*>(p);
        // libFLAC delivers one array per channel. Walking frames outside and channels inside
        // restores the interleaved order of the wire, so pcm can be compared byte for byte with
        // the source block.
        for (unsigned i = 0; i < f->header.blocksize; ++i) {
            for (unsigned c = 0; c < f->header.channels; ++c)
                putSample24(self.pcm, ch[c][i]);
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // libFLAC refuses to initialise a decoder without an error callback. Nothing is recorded here;
    // lost audio shows up when benchFlac compares pcm.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

// Best (smallest) wall and CPU time seen over the rounds of one phase: on a
// shared machine the other load only ever adds time.
struct Best {
    double wall = 1e9;
    double cpu = 1e9;
    void add(std::pair<double, double> t) {
        // Each minimum is kept on its own, so wall and CPU time may come from different rounds.
        wall = std::min(wall, t.first);
        cpu = std::min(cpu, t.second);
    }
};

constexpr int kRounds = 7;

// Each round encodes through the worker, decodes those bundles through it, then does both steps
// in-process. The order matters: the direct encode takes its stream headers from the bundles of
// the first phase.
void benchFlac() {
    constexpr int kBlocks = 40;  // per round
    constexpr std::uint32_t kFrames = 8192;
    std::vector<ByteVector> blocks;
    for (int b = 0; b < kBlocks; ++b)
        blocks.push_back(musicLike(kFrames, 2, std::uint64_t(b) * kFrames, unsigned(b)));

    WorkerProcess worker(CODEC_WORKER_PATH);
    if (!worker.started()) {
        std::printf("worker did not start\n");
        return;
    }
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    DirectFlacDecoder sink;
    // Done once: later streams need only a reset. The decoder keeps the address of sink, so sink
    // has to outlive it.
    FLAC__stream_decoder_init_stream(decoder, DirectFlacDecoder::read, nullptr, nullptr, nullptr, nullptr,
                                     DirectFlacDecoder::write, nullptr, DirectFlacDecoder::error, &sink);
    Best pipeEncode, pipeDecode, directEncode, directDecode;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<ByteVector> bundles;
        Phase phase(worker.pid());
        for (int b = 0; b < kBlocks; ++b) {
            // The first field picks the operation: 1 turns PCM into a bundle, 2 turns a bundle
            // back into PCM. Each request gets its reply before the next one goes out.
            const auto reply =
                worker.call(RequestFields{1, std::uint32_t(b), 2, 24, 48000, kFrames}, blocks[std::size_t(b)]);
            if (!reply || !reply->ok())
                return;
            bundles.push_back(reply->payload);
        }
        pipeEncode.add(phase.stop());

        phase = Phase(worker.pid());
        for (int b = 0; b < kBlocks; ++b) {
            const auto reply =
                worker.call(RequestFields{2, std::uint32_t(b), 2, 24, 48000, kFrames}, bundles[std::size_t(b)]);
            // FLAC is lossless, so the bytes must match exactly. The comparison is part of the
            // timed phase; the direct decode pays for one as well.
            if (!reply || !reply->ok() || reply->payload != blocks[std::size_t(b)]) {
                std::printf("FLAC decode mismatch\n");
                return;
            }
        }
        pipeDecode.add(phase.stop());

        DirectFlacEncoder direct;
        std::vector<ByteVector> streams;
        phase = Phase();
        for (const ByteVector& block : blocks) {
            direct.encode(encoder, block, 2, 48000);
            // One stream is added per block, so streams.size() is the index of the current block:
            // at the fifth block it is 4.
            ByteVector stream = readBundle(bundles[streams.size()])->cookie;  // the header the worker hands out
            for (const ByteVector& p : direct.packets)
                stream.insert(stream.end(), p.begin(), p.end());
            streams.push_back(std::move(stream));
        }
        directEncode.add(phase.stop());

        phase = Phase();
        for (std::size_t b = 0; b < streams.size(); ++b) {
            // After a finished stream the decoder stays in its end-of-stream state; the reset
            // makes it look for a new header and keeps the callbacks.
            FLAC__stream_decoder_reset(decoder);
            sink.stream = streams[b];
            sink.offset = 0;
            sink.pcm.clear();
            sink.pcm.reserve(blocks[b].size());
            FLAC__stream_decoder_process_until_end_of_stream(decoder);
            if (sink.pcm != blocks[b])
                std::printf("direct FLAC decode mismatch\n");
        }
        directDecode.add(phase.stop());
    }
    FLAC__stream_encoder_delete(encoder);
    FLAC__stream_decoder_delete(decoder);

    std::printf("FLAC, 8192-frame stereo blocks (24-bit, 48 kHz), best of %d rounds of %d, blocks per second:\n",
                kRounds, kBlocks);
    printRatio("encode", pipeEncode.wall, pipeEncode.cpu, directEncode.wall, directEncode.cpu, "/s",
               kBlocks / pipeEncode.wall, kBlocks / directEncode.wall);
    printRatio("decode", pipeDecode.wall, pipeDecode.cpu, directDecode.wall, directDecode.cpu, "/s",
               kBlocks / pipeDecode.wall, kBlocks / directDecode.wall);
}

// --- Opus ----------------------------------------------------------------------

void benchOpus() {
    constexpr int kPackets = 250;  // per round: 5 s of audio
    const double audioSeconds = kPackets * 0.02;
    std::vector<ByteVector> blocks;
    for (int b = 0; b < kPackets; ++b)
        blocks.push_back(musicLike(960, 2, std::uint64_t(b) * 960, unsigned(b)));

    WorkerProcess worker(CODEC_WORKER_PATH);
    if (!worker.started())
        return;
    worker.call(opusFields(3, 1, 2));  // calibration outside the timing
    // Stream 1 encodes at 128 kbit/s and stream 2 decodes. Both are opened once for all rounds, as
    // the direct encoder and decoder below are created once.
    worker.call(opusFields(4, 2, 2), openPayload(1, 0, 128000));
    worker.call(opusFields(4, 3, 2), openPayload(2, 1, 0));

    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(128000));
    // Constant bit rate: 128000 bit/s over 20 ms is 2560 bits, so a packet takes 320 bytes.
    opus_encoder_ctl(encoder, OPUS_SET_VBR(0));
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    std::vector<float> floats(1920);
    std::vector<unsigned char> packet(1275 * 4);
    std::vector<float> pcm(1920 * 2);
    ByteVector wire;

    // Up to kWindow requests in flight, as a companion serving many streams
    // would send them; replies still come back one by one, in order.
    constexpr std::size_t kWindow = 8;
    // Sends ahead of the replies, but never more than kWindow ahead. The limit matters beyond the
    // timing: nothing reads replies while this side writes, so with no limit both pipes could fill
    // up and each side wait for the other.
    const auto pipelined = [&](const std::vector<ByteVector>& requests) {
        std::size_t sent = 0;
        for (std::size_t received = 0; received < requests.size(); ++received) {
            // At the start requests 0 to 7 go out; after the first reply request 8 follows, and so
            // on, one for one. Once all are sent the loop only drains replies.
            while (sent < requests.size() && sent < received + kWindow) {
                if (!worker.write(requests[sent++]))
                    return false;
            }
            const auto reply = worker.readReply();
            if (!reply || !reply->ok())
                return false;
        }
        return true;
    };

    Best pipeEncode, pipeDecode, directEncode, directDecode, windowEncode, windowDecode;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<ByteVector> packets;
        Phase phase(worker.pid());
        for (const ByteVector& block : blocks) {
            const auto reply = worker.call(opusFields(5, 4, 2), encodePayload(1, block));
            if (!reply || !reply->ok())
                return;
            packets.push_back(readEncodeReply(reply->payload)->front());
        }
        pipeEncode.add(phase.stop());

        phase = Phase(worker.pid());
        for (const ByteVector& p : packets) {
            const auto reply = worker.call(opusFields(6, 5, 2), decodePayload(2, false, p));
            if (!reply || !reply->ok())
                return;
        }
        pipeDecode.add(phase.stop());

        // Requests are framed before the clock starts, so the windowed phases leave that cost out;
        // the phases above also build each payload inside the timing.
        std::vector<ByteVector> encodeRequests, decodeRequests;
        for (const ByteVector& block : blocks)
            encodeRequests.push_back(encodeRequest(opusFields(5, 4, 2), encodePayload(1, block)));
        for (const ByteVector& p : packets)
            decodeRequests.push_back(encodeRequest(opusFields(6, 5, 2), decodePayload(2, false, p)));
        phase = Phase(worker.pid());
        if (!pipelined(encodeRequests))
            return;
        windowEncode.add(phase.stop());
        phase = Phase(worker.pid());
        if (!pipelined(decodeRequests))
            return;
        windowDecode.add(phase.stop());

        // The same work in-process: wire PCM to float, encode; decode, float to wire PCM.
        std::vector<ByteVector> directPackets;
        phase = Phase();
        for (const ByteVector& block : blocks) {
            for (std::size_t i = 0; i < floats.size(); ++i)
                floats[i] = float(getSample24(block, i * 3)) / 8388608.0f;
            const int n = opus_encode_float(encoder, floats.data(), 960, packet.data(), int(packet.size()));
            directPackets.emplace_back(packet.begin(), packet.begin() + n);
        }
        directEncode.add(phase.stop());

        phase = Phase();
        for (const ByteVector& p : directPackets) {
            // Returns frames per channel, so a stereo packet of 960 frames leaves 1920 floats to
            // convert. The last argument 0 asks for a normal decode, without forward error
            // correction data.
            const int frames = opus_decode_float(decoder, p.data(), opus_int32(p.size()), pcm.data(), 1920, 0);
            wire.clear();
            for (int i = 0; i < frames * 2; ++i)
                putSample24(wire, toSample24(pcm[std::size_t(i)]));
        }
        directDecode.add(phase.stop());
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);

    std::printf("Opus, 20 ms stereo packets at 128 kbit/s, best of %d rounds of %.0f s of audio, real-time factor:\n",
                kRounds, audioSeconds);
    printRatio("encode", pipeEncode.wall, pipeEncode.cpu, directEncode.wall, directEncode.cpu, "x RT",
               audioSeconds / pipeEncode.wall, audioSeconds / directEncode.wall);
    printRatio("decode", pipeDecode.wall, pipeDecode.cpu, directDecode.wall, directDecode.cpu, "x RT",
               audioSeconds / pipeDecode.wall, audioSeconds / directDecode.wall);
    std::printf(" with up to %zu requests in flight:\n", kWindow);
    printRatio("encode", windowEncode.wall, windowEncode.cpu, directEncode.wall, directEncode.cpu, "x RT",
               audioSeconds / windowEncode.wall, audioSeconds / directEncode.wall);
    printRatio("decode", windowDecode.wall, windowDecode.cpu, directDecode.wall, directDecode.cpu, "x RT",
               audioSeconds / windowDecode.wall, audioSeconds / directDecode.wall);
}

// Worker CPU time per second of audio for `streams` streams of one
// direction, each fed one 20 ms packet in turn.
double cpuPerAudioSecond(WorkerProcess& worker, std::uint32_t streams, bool encode,
                         const std::vector<ByteVector>& blocks, const std::vector<ByteVector>& packets,
                         int packetsPerStream) {
    const double before = workerCpuSeconds(worker.pid());
    for (int p = 0; p < packetsPerStream; ++p) {
        for (std::uint32_t s = 0; s < streams; ++s) {
            // The prepared audio is reused in a circle: with 50 blocks, p = 120 takes block 20.
            // packets is indexed with the same k, so for decoding it must be as long as blocks.
            const std::size_t k = std::size_t(p) % blocks.size();
            const auto reply = encode ? worker.call(opusFields(5, 4, 2), encodePayload(s, blocks[k]))
                                      : worker.call(opusFields(6, 5, 2), decodePayload(1000 + s, false, packets[k]));
            if (!reply || !reply->ok())
                return -1;
        }
    }
    // Divided by the audio time of one stream, since the streams would play side by side. 1.6 s of
    // CPU for 250 packets, which is 5 s, gives 0.32 cores for all streams together.
    return (workerCpuSeconds(worker.pid()) - before) / (packetsPerStream * 0.02);
}

void benchOpusStreams() {
    constexpr std::uint32_t kStreams = 64;
    constexpr int kPackets = 250;  // 5 s per stream
    WorkerProcess worker(CODEC_WORKER_PATH);
    if (!worker.started())
        return;
    worker.call(opusFields(3, 1, 2));
    // Encoders get ids 0 to 63 and decoders 1000 to 1063, so the two sets do not overlap;
    // cpuPerAudioSecond relies on the same offset.
    for (std::uint32_t s = 0; s < kStreams; ++s) {
        worker.call(opusFields(4, 2, 2), openPayload(s, 0, 128000));
        worker.call(opusFields(4, 3, 2), openPayload(1000 + s, 1, 0));
    }
    std::vector<ByteVector> blocks;
    std::vector<ByteVector> packets;
    // One second of audio, prepared once and used for every stream. Encoder stream 0 makes the
    // packets, so the decoders have real input before the measurement starts.
    for (int b = 0; b < 50; ++b) {
        blocks.push_back(musicLike(960, 2, std::uint64_t(b) * 960, unsigned(b)));
        const auto reply = worker.call(opusFields(5, 6, 2), encodePayload(0, blocks.back()));
        if (!reply || !reply->ok())
            return;
        packets.push_back(readEncodeReply(reply->payload)->front());
    }
    const auto start = Clock::now();
    const double encodeLoad = cpuPerAudioSecond(worker, kStreams, true, blocks, packets, kPackets);
    const double decodeLoad = cpuPerAudioSecond(worker, kStreams, false, blocks, packets, kPackets);
    const double wall = secondsSince(start);
    std::printf(
        "Opus, one worker, %u stereo streams per direction, %d packets each (worker CPU seconds per audio second):\n",
        kStreams, kPackets);
    std::printf("  %u encoder streams: %.2f cores  ->  %.0f encoder streams fit one core\n", kStreams, encodeLoad,
                kStreams / encodeLoad);
    std::printf("  %u decoder streams: %.2f cores  ->  %.0f decoder streams fit one core\n", kStreams, decodeLoad,
                kStreams / decodeLoad);
    // Both loads together cover 128 streams, so with 0.40 and 0.24 cores the result is 128 / 0.64
    // = 200. The audio time is 5 s for each direction, 10 s in all.
    std::printf("  mixed (half encode, half decode): %.0f streams fit one core  (wall %.1f s for %.0f s of audio)\n",
                2.0 * kStreams / (encodeLoad + decodeLoad), wall, 2 * kPackets * 0.02);
}

// Sends a repeatable mix of requests to one worker and compares its peak memory after 1,000 with
// that after 10,000. What matters is the growth: memory kept per request would show up there,
// while buffers that reach their full size early do not.
void benchMemory() {
    WorkerProcess worker(CODEC_WORKER_PATH);
    if (!worker.started())
        return;
    std::mt19937 rng(5);
    const std::uint32_t rates[] = {44100, 48000, 96000};
    std::vector<ByteVector> flacBlocks;
    for (std::uint32_t frames : {1u, 1000u, 4096u, 8192u})
        flacBlocks.push_back(musicLike(frames, 2, 0, frames));
    const ByteVector opusBlock = musicLike(960, 2, 0, 1);
    ByteVector lastPacket;
    long peakAt1000 = 0;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        const std::uint32_t stream = i % 16;
        switch (i % 10) {
            case 0:
            case 1: {
                const ByteVector& block = flacBlocks[rng() % flacBlocks.size()];
                const std::uint32_t frames = std::uint32_t(block.size() / 6);
                const std::uint32_t rate = rates[rng() % 3];
                const auto encoded = worker.call(RequestFields{1, i, 2, 24, rate, frames}, block);
                if (encoded && encoded->ok())
                    worker.call(RequestFields{2, i, 2, 24, rate, frames}, encoded->payload);
                break;
            }
            case 2:
                worker.call(opusFields(4, i, 2), openPayload(stream, 0, 96000));
                break;
            case 3:
                worker.call(opusFields(4, i, 2), openPayload(100 + stream, 1, 0));
                break;
            case 4:
            case 5: {
                const auto reply = worker.call(opusFields(5, i, 2), encodePayload(stream, opusBlock));
                // Keeps the latest packet for the decode requests of case 6; until an encode
                // succeeds it stays empty.
                if (reply && reply->ok()) {
                    if (auto packets = readEncodeReply(reply->payload); packets && !packets->empty())
                        lastPacket = packets->front();
                }
                break;
            }
            case 6:
                worker.call(opusFields(6, i, 2), decodePayload(100 + stream, false, lastPacket));
                break;
            case 7:
                worker.call(opusFields(6, i, 2), decodePayload(100 + stream, true, {}));
                break;
            case 8:
                worker.call(RequestFields{3, i, 2, 24, 48000, 1});
                break;
            default: {
                ByteVector id;
                // The payload is just the stream id: i = 39 names encoder 7, i = 19 names decoder
                // 103.
                putU32(id, i % 3 == 0 ? stream : 100 + stream);
                worker.call(RequestFields{7, i, 2, 24, 48000, 1}, id);
            }
        }
        if (i + 1 == 1000)
            peakAt1000 = worker.residentMemoryKiB().first;
    }
    const auto [peak, current] = worker.residentMemoryKiB();
    std::printf("Memory, 10,000 mixed requests (FLAC 2 ch x 3 rates, 16+16 Opus stream ids, capabilities, close):\n");
    std::printf("  peak RSS after 1,000: %ld KiB, after 10,000: %ld KiB (growth %+ld KiB); current %ld KiB\n",
                peakAt1000, peak, peak - peakAt1000, current);
}

}  // namespace

int main() {
    // One after another, so no benchmark competes with another for the CPU. Each starts its own
    // worker, and the memory figures are those of benchMemory's requests alone.
    benchFlac();
    benchOpus();
    benchOpusStreams();
    benchMemory();
    return 0;
}
