// FLAC through the system's libFLAC, fed from the opened descriptor.
//
// The stream's header (STREAMINFO) says how many frames follow; a file that
// holds fewer is cut short and refused, a header with no frames at all
// included (never taken as silence). Any error libFLAC reports (lost sync, a
// bad frame header, a checksum that does not match) refuses the file too.

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/DecodeSupport.h"

namespace ravelto::audio {

namespace {

// What the libFLAC callbacks share, handed to them as the `void*` client data. It lives on
// decodeFlac's stack, and holds references to the bytes and limits that were passed in.
struct FlacRead {
    FlacRead(const FileBytes& fileBytes, const DecodeLimits& decodeLimits) : bytes(fileBytes), limits(decodeLimits) {}

    const FileBytes& bytes;
    const DecodeLimits& limits;
    std::int64_t at = 0;
    bool haveInfo = false;
    unsigned channels = 0;
    unsigned bitsPerSample = 0;
    unsigned rate = 0;
    std::uint64_t claimedFrames = 0;
    std::unique_ptr<FrameCollector> collector;
    DecodeResult failure;  // set once; everything after is abandoned
    std::vector<float> left, right;

    bool failed() const { return failure.status != DecodeStatus::Ok; }
    // A callback can return only a status to libFLAC, so the reason is left here. decodeFlac looks
    // at it before libFLAC's own state, which lets the precise reason win over a general one.
    void fail(DecodeResult result) {
        if (!failed())
            failure = std::move(result);
    }
};

FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* count, void* data) {
    auto& r = *static_cast<FlacRead*>(data);
    if (*count == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    // A short read is fine, since libFLAC asks again. A read error also gives 0 and looks like the
    // end of the stream; the frame count checked in decodeFlac then shows what is lacking, if the
    // header gave a length.
    const std::size_t got = r.bytes.readSome(r.at, buffer, *count);
    *count = got;
    if (got == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    r.at += std::int64_t(got);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__bool atEnd(const FLAC__StreamDecoder*, void* data) {
    auto& r = *static_cast<FlacRead*>(data);
    return r.at >= r.bytes.size();
}

// The block belongs to libFLAC and is valid only during this call, so its values are copied. Only
// the first STREAMINFO counts; a later one cannot change the channel count that the frames are
// checked against.
void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data) {
    auto& r = *static_cast<FlacRead*>(data);
    if (block->type != FLAC__METADATA_TYPE_STREAMINFO || r.haveInfo)
        return;
    r.haveInfo = true;
    r.channels = block->data.stream_info.channels;
    r.bitsPerSample = block->data.stream_info.bits_per_sample;
    r.rate = block->data.stream_info.sample_rate;
    r.claimedFrames = block->data.stream_info.total_samples;
}

FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
    auto& r = *static_cast<FlacRead*>(data);
    // Without a collector the header's facts have not been accepted yet, so no audio may be taken.
    if (r.failed() || r.collector == nullptr)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const unsigned bits = frame->header.bits_per_sample != 0 ? frame->header.bits_per_sample : r.bitsPerSample;
    // `buffer` has one plane for each channel of this frame, so a mono frame in a stereo stream
    // would have no buffer[1] to read. The bit range keeps the shift below valid.
    if (frame->header.channels != r.channels || bits < 4 || bits > 32) {
        r.fail(decodeFailure(DecodeStatus::Damaged, "a FLAC frame unlike its stream"));
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned count = frame->header.blocksize;
    // Full scale becomes 1.0: at 16 bits the factor is 1/32768, so -32768 gives -1.0 and 16384
    // gives 0.5. The shift is done in 64 bits because 32-bit samples need 2^31, which does not fit
    // an int.
    const float scale = 1.0f / float(std::uint64_t(1) << (bits - 1));
    r.left.resize(count);
    r.right.resize(count);
    const bool stereo = r.channels >= 2;
    for (unsigned i = 0; i < count; ++i) {
        r.left[i] = float(buffer[0][i]) * scale;
        if (stereo)
            r.right[i] = float(buffer[1][i]) * scale;
    }
    // For a stream that claims no length, this is where the length cap takes effect.
    if (auto added = r.collector->append(r.left.data(), stereo ? r.right.data() : nullptr, count);
        added.status != DecodeStatus::Ok) {
        r.fail(std::move(added));
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC would look for the next good frame and go on, leaving a gap. Recording a failure makes
// decodeFlac give up as soon as the current call returns.
void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto& r = *static_cast<FlacRead*>(data);
    r.fail(decodeFailure(DecodeStatus::Damaged,
                         printed("damaged FLAC data (%s)", FLAC__StreamDecoderErrorStatusString[status])));
}

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

}  // namespace

DecodeResult decodeFlac(const FileBytes& bytes, const DecodeLimits& limits, DecodedAudio& out) {
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return decodeFailure(DecodeStatus::OverBudget, "out of memory");
    FlacRead r(bytes, limits);
    // The three null callbacks are seek, tell and length: the stream is only read forwards.
    if (FLAC__stream_decoder_init_stream(decoder.get(), readBytes, nullptr, nullptr, nullptr, atEnd, writeFrame,
                                         metadata, error, &r) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return decodeFailure(DecodeStatus::NotAudio, "no FLAC decoder");

    const bool headerRead = FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
    if (r.failed())
        return r.failure;
    if (!headerRead || !r.haveInfo)
        return decodeFailure(DecodeStatus::Damaged, "a FLAC file without its stream header");
    // Checked before the first frame is decoded, so a header that claims too much costs no
    // decoding.
    if (auto facts = checkStreamFacts(r.channels, double(r.rate), r.claimedFrames, limits);
        facts.status != DecodeStatus::Ok)
        return facts;

    // reserveExactly is not used, since the claimed length proves nothing about the compressed
    // data behind it. Memory grows with the blocks actually decoded.
    r.collector = std::make_unique<FrameCollector>(std::int32_t(r.channels), double(r.rate), limits);
    // Frame by frame, so the deadline is looked at between frames (one frame
    // is at most 65,535 samples a channel).
    for (;;) {
        if (auto time = r.collector->checkTime(); time.status != DecodeStatus::Ok)
            return time;
        const bool going = FLAC__stream_decoder_process_single(decoder.get());
        if (r.failed())
            return r.failure;
        const auto state = FLAC__stream_decoder_get_state(decoder.get());
        // Tested before `going`, so that reaching the end is not reported as damage. A file that
        // was cut short can end here too, and the count below catches it.
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
            break;
        if (!going || state == FLAC__STREAM_DECODER_ABORTED)
            return decodeFailure(DecodeStatus::Damaged, "damaged FLAC data");
    }
    const std::int64_t decoded = r.collector->frames();
    // A header claiming 480,000 frames with 479,232 decoded is refused. A claim of 0 means an
    // unknown length in FLAC, so both comparisons are skipped and finish refuses only a stream
    // without any frames.
    if (r.claimedFrames != 0 && std::uint64_t(decoded) < r.claimedFrames) {
        return decodeFailure(
            DecodeStatus::Truncated,
            printed("it ends before its header says (%lld of %llu frames there)", static_cast<long long>(decoded),
                    static_cast<unsigned long long>(r.claimedFrames)));
    }
    if (r.claimedFrames != 0 && std::uint64_t(decoded) > r.claimedFrames)
        return decodeFailure(DecodeStatus::Damaged, "more audio than its header says");
    // The file's own channel count, such as 6, even though the collector kept two.
    out.fileChannels = std::int32_t(r.channels);
    return r.collector->finish(out);
}

}  // namespace ravelto::audio
