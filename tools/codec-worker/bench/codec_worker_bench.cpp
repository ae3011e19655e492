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

#include "protocol_fixtures.h"

using namespace ravelto::codec_worker::testing;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Something between a tone and noise, so the encoder works as on music.
ByteVector musicLike(std::uint32_t frames, unsigned channels, std::uint64_t first, unsigned seed) {
  // The arguments settle the whole block, noise included, so each run measures the same audio.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.02);
  ByteVector out;
  out.reserve(std::size_t(frames) * channels * 3);
  // The sine phase comes from the absolute frame number. Block 1 of the FLAC run starts at frame
  // 8192, just where block 0 stopped, so the encoder sees no click at the seam.
  for (std::uint64_t n = first; n < first + frames; ++n) {
    for (unsigned c = 0; c < channels; ++c) {
      const double t = double(n) / 48000.0;
      // The factor c + 1 puts 220 Hz on the left and 440 Hz on the right, so the channels are
      // related but not equal. Together the tones stay within 0.6, and the clamp only guards
      // against extreme noise values.
      const double v = 0.4 * std::sin(2 * std::numbers::pi * 220.0 * (c + 1) * t) +
                       0.2 * std::sin(2 * std::numbers::pi * 1375.0 * t) + noise(rng);
      putSample24(out, static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * 8388607.0)));
    }
  }
  return out;
}

// User plus system CPU time of a process, from /proc/<pid>/stat.
double workerCpuSeconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  // Zero-filled and read one byte short, so the text is terminated for the string functions below
  // whatever its length.
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // The command name stands in parentheses and may itself hold spaces or ')', so the last ')'
  // marks where the plain fields begin.
  const char* close = std::strrchr(text, ')');
  if (n == 0 || close == nullptr) return -1;
  // After the command name: state, then ten fields up to utime and stime.
  unsigned long utime = 0, stime = 0;
  // Two characters past the parenthesis is the state. Suppressed fields do not count in the result
  // of sscanf, so success is 2, for utime and stime.
  if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  // The counters are in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s, and nothing
  // shorter than 10 ms can be seen.
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// --- FLAC, direct ------------------------------------------------------------

struct DirectFlacEncoder {
  std::vector<ByteVector> packets;
  static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t samples,
                                              uint32_t, void* self) {
    // A write with zero samples carries the stream marker or metadata, not audio. Leaving it out
    // keeps packets to pure frames; benchFlac adds a header later.
    if (samples > 0) static_cast<DirectFlacEncoder*>(self)->packets.emplace_back(b, b + n);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  // Runs one whole stream per call on a reused encoder. The settings are repeated each time
  // because finishing a stream puts them back to their defaults, and they can be set only while no
  // stream is open.
  void encode(FLAC__StreamEncoder* e, const ByteVector& pcm, unsigned channels, unsigned rate) {
    packets.clear();
    FLAC__stream_encoder_set_channels(e, channels);
    FLAC__stream_encoder_set_bits_per_sample(e, 24);
    FLAC__stream_encoder_set_sample_rate(e, rate);
    FLAC__stream_encoder_set_compression_level(e, 5);
    // A block of 8192 frames therefore becomes eight packets.
    FLAC__stream_encoder_set_blocksize(e, 1024);
    FLAC__stream_encoder_set_streamable_subset(e, false);
    FLAC__stream_encoder_init_stream(e, write, nullptr, nullptr, nullptr, this);
    std::vector<FLAC__int32> samples(pcm.size() / 3);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = getSample24(pcm, i * 3);
    FLAC__stream_encoder_process_interleaved(e, samples.data(), std::uint32_t(samples.size() / channels));
    // Writes out the last partial block, if there is one; only then is packets complete.
    FLAC__stream_encoder_finish(e);
  }
};

// Lets libFLAC decode from memory to memory. read() moves offset forward through stream and
// write() collects PCM in pcm, so the caller has to reset all three for each new stream.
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
    // An empty read is reported as the end of the stream, which stops the decode loop in
    // benchFlac.
    return take == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const ch[],
                                              void* p) {
    auto& self = *static_cast<DirectFlacDecoder*>(p);
    // Samples arrive as separate channel arrays and are stored frame by frame, left then right,
    // the layout of the source blocks they are compared with.
    for (unsigned i = 0; i < f->header.blocksize; ++i) {
      for (unsigned c = 0; c < f->header.channels; ++c) putSample24(self.pcm, ch[c][i]);
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // Required by libFLAC at init, though nothing is noted here; a damaged frame would show as a
  // difference in the PCM comparison.
  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

// Times four passes over the same 200 blocks: encode and decode through the worker, then both
// in-process. Each pass runs once and is measured by wall clock, and its output is the input of a
// later one.
void benchFlac() {
  constexpr int kBlocks = 200;
  constexpr std::uint32_t kFrames = 8192;
  std::vector<ByteVector> blocks;
  for (int b = 0; b < kBlocks; ++b) blocks.push_back(musicLike(kFrames, 2, std::uint64_t(b) * kFrames, unsigned(b)));

  WorkerProcess worker(CODEC_WORKER_PATH);
  if (!worker.started()) {
    std::printf("worker did not start\n");
    return;
  }
  std::vector<ByteVector> bundles;
  auto start = Clock::now();
  for (int b = 0; b < kBlocks; ++b) {
    const auto reply = worker.call(RequestFields{1, std::uint32_t(b), 2, 24, 48000, kFrames}, blocks[std::size_t(b)]);
    if (!reply || !reply->ok()) return;
    bundles.push_back(reply->payload);
  }
  const double pipeEncode = secondsSince(start);
  start = Clock::now();
  for (int b = 0; b < kBlocks; ++b) {
    const auto reply = worker.call(RequestFields{2, std::uint32_t(b), 2, 24, 48000, kFrames}, bundles[std::size_t(b)]);
    // Lossless coding has to return the very bytes that were sent, so any difference ends the
    // benchmark.
    if (!reply || !reply->ok() || reply->payload != blocks[std::size_t(b)]) {
      std::printf("FLAC decode mismatch\n");
      return;
    }
  }
  const double pipeDecode = secondsSince(start);

  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  DirectFlacEncoder direct;
  std::vector<ByteVector> streams;
  start = Clock::now();
  for (const ByteVector& block : blocks) {
    direct.encode(encoder, block, 2, 48000);
    // The frames in direct.packets have no header of their own, so the cookie from the worker's
    // bundle for the same block goes first. streams.size() serves as that block's index because
    // one stream is added per turn.
    ByteVector stream = readBundle(bundles[streams.size()])->cookie;  // same header the worker hands out
    for (const ByteVector& p : direct.packets) stream.insert(stream.end(), p.begin(), p.end());
    streams.push_back(std::move(stream));
  }
  const double directEncode = secondsSince(start);
  FLAC__stream_encoder_delete(encoder);

  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  DirectFlacDecoder sink;
  FLAC__stream_decoder_init_stream(decoder, DirectFlacDecoder::read, nullptr, nullptr, nullptr, nullptr,
                                   DirectFlacDecoder::write, nullptr, DirectFlacDecoder::error, &sink);
  start = Clock::now();
  for (std::size_t b = 0; b < streams.size(); ++b) {
    // Brings the decoder back from the end of the last stream to the search for a header, with its
    // callbacks still in place.
    FLAC__stream_decoder_reset(decoder);
    sink.stream = streams[b];
    sink.offset = 0;
    sink.pcm.clear();
    sink.pcm.reserve(blocks[b].size());
    FLAC__stream_decoder_process_until_end_of_stream(decoder);
    if (sink.pcm != blocks[b]) std::printf("direct FLAC decode mismatch\n");
  }
  const double directDecode = secondsSince(start);
  FLAC__stream_decoder_delete(decoder);

  std::printf("FLAC, %d blocks of 8192 stereo frames (24-bit, 48 kHz):\n", kBlocks);
  // The overhead is the time ratio less one: 1.5 s through the pipes against 1.2 s direct gives
  // 1.250 and +25.0 %.
  std::printf("  encode  pipes %7.1f req/s   direct %7.1f blocks/s   pipes/direct time %.3f (overhead %+.1f %%)\n",
              kBlocks / pipeEncode, kBlocks / directEncode, pipeEncode / directEncode,
              100.0 * (pipeEncode / directEncode - 1.0));
  std::printf("  decode  pipes %7.1f req/s   direct %7.1f blocks/s   pipes/direct time %.3f (overhead %+.1f %%)\n",
              kBlocks / pipeDecode, kBlocks / directDecode, pipeDecode / directDecode,
              100.0 * (pipeDecode / directDecode - 1.0));
}

// --- Opus ----------------------------------------------------------------------

void benchOpus() {
  constexpr int kPackets = 1500;  // 30 s of audio
  const double audioSeconds = kPackets * 0.02;
  std::vector<ByteVector> blocks;
  for (int b = 0; b < kPackets; ++b) blocks.push_back(musicLike(960, 2, std::uint64_t(b) * 960, unsigned(b)));

  WorkerProcess worker(CODEC_WORKER_PATH);
  if (!worker.started()) return;
  worker.call(opusFields(3, 1, 2));  // calibration outside the timing
  // Opens stream 1 for encoding at 128 kbit/s and stream 2 for decoding, the ids that the two
  // timed loops use.
  worker.call(opusFields(4, 2, 2), openPayload(1, 0, 128000));
  worker.call(opusFields(4, 3, 2), openPayload(2, 1, 0));
  std::vector<ByteVector> packets;
  auto start = Clock::now();
  for (const ByteVector& block : blocks) {
    const auto reply = worker.call(opusFields(5, 4, 2), encodePayload(1, block));
    if (!reply || !reply->ok()) return;
    packets.push_back(readEncodeReply(reply->payload)->front());
  }
  const double pipeEncode = secondsSince(start);
  start = Clock::now();
  for (const ByteVector& packet : packets) {
    const auto reply = worker.call(opusFields(6, 5, 2), decodePayload(2, false, packet));
    if (!reply || !reply->ok()) return;
  }
  const double pipeDecode = secondsSince(start);

  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(128000));
  // With a constant rate each packet has the same size: 128000 * 0.02 / 8 = 320 bytes.
  opus_encoder_ctl(encoder, OPUS_SET_VBR(0));
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  std::vector<float> floats(1920);
  std::vector<unsigned char> packet(1275 * 4);
  std::vector<ByteVector> directPackets;
  start = Clock::now();
  for (const ByteVector& block : blocks) {
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = float(getSample24(block, i * 3)) / 8388608.0f;
    const int n = opus_encode_float(encoder, floats.data(), 960, packet.data(), int(packet.size()));
    directPackets.emplace_back(packet.begin(), packet.begin() + n);
  }
  const double directEncode = secondsSince(start);
  std::vector<float> pcm(1920 * 2);
  ByteVector wire;
  start = Clock::now();
  for (const ByteVector& p : directPackets) {
    // The 1920 is the room in pcm counted in stereo frames, twice what a 20 ms packet needs. The
    // result is in frames too, hence the factor 2 below.
    const int frames = opus_decode_float(decoder, p.data(), opus_int32(p.size()), pcm.data(), 1920, 0);
    wire.clear();
    for (int i = 0; i < frames * 2; ++i) putSample24(wire, std::int32_t(std::lround(pcm[std::size_t(i)] * 8388608.0f)));
  }
  const double directDecode = secondsSince(start);
  opus_encoder_destroy(encoder);
  opus_decoder_destroy(decoder);

  std::printf("Opus, %d packets of 20 ms stereo at 128 kbit/s (%.0f s of audio):\n", kPackets, audioSeconds);
  // Speed is audio time over elapsed time: 30 s of audio handled in 0.25 s prints as 120x.
  std::printf("  encode  pipes %6.0fx real time   direct %6.0fx   pipes/direct time %.3f (overhead %+.1f %%)\n",
              audioSeconds / pipeEncode, audioSeconds / directEncode, pipeEncode / directEncode,
              100.0 * (pipeEncode / directEncode - 1.0));
  std::printf("  decode  pipes %6.0fx real time   direct %6.0fx   pipes/direct time %.3f (overhead %+.1f %%)\n",
              audioSeconds / pipeDecode, audioSeconds / directDecode, pipeDecode / directDecode,
              100.0 * (pipeDecode / directDecode - 1.0));
}

// Worker CPU time per second of audio for `streams` streams of one
// direction, each fed one 20 ms packet in turn.
double cpuPerAudioSecond(WorkerProcess& worker, std::uint32_t streams, bool encode, const std::vector<ByteVector>& blocks,
                         const std::vector<ByteVector>& packets, int packetsPerStream) {
  const double before = workerCpuSeconds(worker.pid());
  for (int p = 0; p < packetsPerStream; ++p) {
    for (std::uint32_t s = 0; s < streams; ++s) {
      // Wraps round the prepared blocks, so 250 packets per stream pass over 50 blocks five times.
      // The decode side uses the same index and needs a packet for each block.
      const std::size_t k = std::size_t(p) % blocks.size();
      const auto reply = encode ? worker.call(opusFields(5, 4, 2), encodePayload(s, blocks[k]))
                                : worker.call(opusFields(6, 5, 2), decodePayload(1000 + s, false, packets[k]));
      if (!reply || !reply->ok()) return -1;
    }
  }
  // The total for all streams is divided by the length of one, because they stand for streams
  // playing at the same time. A result of 0.50 means that all of them together keep half a core
  // busy.
  return (workerCpuSeconds(worker.pid()) - before) / (packetsPerStream * 0.02);
}

void benchOpusStreams() {
  constexpr std::uint32_t kStreams = 64;
  constexpr int kPackets = 250;  // 5 s per stream
  WorkerProcess worker(CODEC_WORKER_PATH);
  if (!worker.started()) return;
  worker.call(opusFields(3, 1, 2));
  // Decoder ids start at 1000, clear of the encoder ids 0 to 63; cpuPerAudioSecond adds the same
  // offset.
  for (std::uint32_t s = 0; s < kStreams; ++s) {
    worker.call(opusFields(4, 2, 2), openPayload(s, 0, 128000));
    worker.call(opusFields(4, 3, 2), openPayload(1000 + s, 1, 0));
  }
  std::vector<ByteVector> blocks;
  std::vector<ByteVector> packets;
  // Makes 50 blocks and their packets, one second of audio, before the clock starts. They all pass
  // through encoder stream 0.
  for (int b = 0; b < 50; ++b) {
    blocks.push_back(musicLike(960, 2, std::uint64_t(b) * 960, unsigned(b)));
    const auto reply = worker.call(opusFields(5, 6, 2), encodePayload(0, blocks.back()));
    if (!reply || !reply->ok()) return;
    packets.push_back(readEncodeReply(reply->payload)->front());
  }
  const auto start = Clock::now();
  const double encodeLoad = cpuPerAudioSecond(worker, kStreams, true, blocks, packets, kPackets);
  const double decodeLoad = cpuPerAudioSecond(worker, kStreams, false, blocks, packets, kPackets);
  const double wall = secondsSince(start);
  std::printf("Opus, one worker, %u stereo streams per direction, %d packets each (worker CPU seconds per audio second):\n",
              kStreams, kPackets);
  // Scales in proportion: if 64 streams take 0.40 cores, 160 fit one core.
  std::printf("  %u encoder streams: %.2f cores  ->  %.0f encoder streams fit one core\n", kStreams, encodeLoad,
              kStreams / encodeLoad);
  std::printf("  %u decoder streams: %.2f cores  ->  %.0f decoder streams fit one core\n", kStreams, decodeLoad,
              kStreams / decodeLoad);
  // An even mix costs the mean of the two loads per stream. With 0.50 cores for encoding and 0.30
  // for decoding, 128 streams take 0.80 cores, so 160 fit one.
  std::printf("  mixed (half encode, half decode): %.0f streams fit one core  (wall %.1f s for %.0f s of audio)\n",
              2.0 * kStreams / (encodeLoad + decodeLoad), wall, 2 * kPackets * 0.02);
}

// Looks for memory that grows with the number of requests. The early peak at 1,000 requests gives
// the worker time to reach its working size, and the later peak shows what the other 9,000 added.
void benchMemory() {
  WorkerProcess worker(CODEC_WORKER_PATH);
  if (!worker.started()) return;
  std::mt19937 rng(5);
  const std::uint32_t rates[] = {44100, 48000, 96000};
  std::vector<ByteVector> flacBlocks;
  for (std::uint32_t frames : {1u, 1000u, 4096u, 8192u}) flacBlocks.push_back(musicLike(frames, 2, 0, frames));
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
        if (encoded && encoded->ok()) worker.call(RequestFields{2, i, 2, 24, rate, frames}, encoded->payload);
        break;
      }
      case 2: worker.call(opusFields(4, i, 2), openPayload(stream, 0, 96000)); break;
      case 3: worker.call(opusFields(4, i, 2), openPayload(100 + stream, 1, 0)); break;
      case 4:
      case 5: {
        const auto reply = worker.call(opusFields(5, i, 2), encodePayload(stream, opusBlock));
        // A failed encode leaves the previous packet in place for the decode requests of case 6.
        if (reply && reply->ok()) {
          if (auto packets = readEncodeReply(reply->payload); packets && !packets->empty()) lastPacket = packets->front();
        }
        break;
      }
      case 6: worker.call(opusFields(6, i, 2), decodePayload(100 + stream, false, lastPacket)); break;
      case 7: worker.call(opusFields(6, i, 2), decodePayload(100 + stream, true, {})); break;
      case 8: worker.call(RequestFields{3, i, 2, 24, 48000, 1}); break;
      default: {
        ByteVector id;
        // Every third value of i names an encoder id, the others a decoder id: 39 gives 7, and 19
        // gives 103.
        putU32(id, i % 3 == 0 ? stream : 100 + stream);
        worker.call(RequestFields{7, i, 2, 24, 48000, 1}, id);
      }
    }
    // True once, after the request with i = 999; the first value of the pair is the peak.
    if (i + 1 == 1000) peakAt1000 = worker.residentMemoryKiB().first;
  }
  const auto [peak, current] = worker.residentMemoryKiB();
  std::printf("Memory, 10,000 mixed requests (FLAC 2 ch x 3 rates, 16+16 Opus stream ids, capabilities, close):\n");
  std::printf("  peak RSS after 1,000: %ld KiB, after 10,000: %ld KiB (growth %+ld KiB); current %ld KiB\n", peakAt1000,
              peak, peak - peakAt1000, current);
}

}  // namespace

int main() {
  benchFlac();
  benchOpus();
  benchOpusStreams();
  benchMemory();
  return 0;
}
