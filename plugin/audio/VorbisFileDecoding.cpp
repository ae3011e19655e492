// Ogg Vorbis through the system's libvorbisfile, fed from the opened
// descriptor.
//
// An Ogg file says its length only at its end: the last page's position,
// on a page marked as the end of the stream. So the pages are walked first:
// a file whose last page is not marked as the end, or that stops inside a
// page, was cut short and is refused. Then it is decoded in pieces, and a
// stream that yields fewer frames than its last page says is refused too, as
// is a gap in the data.

#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/DecodeSupport.h"

namespace ravelto::audio {

namespace {

struct OggSource {
    const FileBytes& bytes;
    std::int64_t at = 0;
};

size_t readOgg(void* out, size_t size, size_t count, void* data) {
    auto& source = *static_cast<OggSource*>(data);
    if (size == 0 || count == 0)
        return 0;
    const std::size_t got = source.bytes.readSome(source.at, out, size * count);
    source.at += std::int64_t(got);
    return got / size;
}

int seekOgg(void* data, ogg_int64_t offset, int whence) {
    auto& source = *static_cast<OggSource*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = source.at;
    else if (whence == SEEK_END)
        base = source.bytes.size();
    else if (whence != SEEK_SET)
        return -1;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    source.at = base + offset;
    return 0;
}

long tellOgg(void* data) { return long(static_cast<OggSource*>(data)->at); }

struct VorbisFile {
    OggVorbis_File file{};
    bool open = false;
    ~VorbisFile() {
        if (open)
            ov_clear(&file);
    }
};

// Walks the pages from the start: each must follow the last without a byte
// between, and the last must end the stream exactly at the end of the file.
DecodeResult checkPages(const FileBytes& bytes, const DecodeLimits& limits) {
    std::int64_t at = 0;
    unsigned char lastFlags = 0;
    for (std::uint64_t seen = 0; at < bytes.size(); ++seen) {
        if ((seen & 1023) == 1023 && std::chrono::steady_clock::now() >= limits.deadline)
            return decodeFailure(DecodeStatus::TooSlow, "reading it took longer than a load may");
        unsigned char header[27 + 255];
        if (!bytes.read(at, header, 27))
            return decodeFailure(DecodeStatus::Truncated, "it ends inside an Ogg page");
        if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
            return decodeFailure(DecodeStatus::Damaged, "bytes between its Ogg pages");
        const unsigned segments = header[26];
        if (!bytes.read(at + 27, header + 27, segments))
            return decodeFailure(DecodeStatus::Truncated, "it ends inside an Ogg page");
        std::int64_t body = 0;
        for (unsigned i = 0; i < segments; ++i)
            body += header[27 + i];
        lastFlags = header[5];
        at += 27 + std::int64_t(segments) + body;
    }
    if (at > bytes.size())
        return decodeFailure(DecodeStatus::Truncated, "it ends inside an Ogg page");
    if ((lastFlags & 0x04) == 0)
        return decodeFailure(DecodeStatus::Truncated, "it ends before its stream does (no last page)");
    return decodeOk();
}

}  // namespace

DecodeResult decodeOggVorbis(const FileBytes& bytes, const DecodeLimits& limits, DecodedAudio& out) {
    if (auto pages = checkPages(bytes, limits); pages.status != DecodeStatus::Ok)
        return pages;

    OggSource source{bytes};
    VorbisFile vorbis;
    const ov_callbacks callbacks{readOgg, seekOgg, nullptr, tellOgg};
    if (ov_open_callbacks(&source, &vorbis.file, nullptr, 0, callbacks) != 0)
        return decodeFailure(DecodeStatus::NotAudio, "an Ogg file without a Vorbis stream");
    vorbis.open = true;
    if (ov_streams(&vorbis.file) != 1)
        return decodeFailure(DecodeStatus::Damaged, "chained Ogg streams");
    const vorbis_info* info = ov_info(&vorbis.file, 0);
    const ogg_int64_t claimed = ov_pcm_total(&vorbis.file, 0);
    if (info == nullptr || claimed < 0)
        return decodeFailure(DecodeStatus::Damaged, "an Ogg Vorbis stream without its length");
    if (auto facts = checkStreamFacts(info->channels, double(info->rate), std::uint64_t(claimed), limits);
        facts.status != DecodeStatus::Ok)
        return facts;

    FrameCollector collector(info->channels, double(info->rate), limits);
    for (;;) {
        if (auto time = collector.checkTime(); time.status != DecodeStatus::Ok)
            return time;
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float(&vorbis.file, &pcm, 4096, &link);
        if (got == 0)
            break;
        if (got < 0 || link != 0)
            return decodeFailure(DecodeStatus::Damaged,
                                 got == OV_HOLE ? "a gap in its Ogg data" : "damaged Vorbis data");
        if (auto added = collector.append(pcm[0], info->channels >= 2 ? pcm[1] : nullptr, std::size_t(got));
            added.status != DecodeStatus::Ok)
            return added;
    }
    if (collector.frames() < claimed) {
        return decodeFailure(DecodeStatus::Truncated,
                             printed("it ends before its header says (%lld of %lld frames there)",
                                     static_cast<long long>(collector.frames()), static_cast<long long>(claimed)));
    }
    out.fileChannels = info->channels;
    return collector.finish(out);
}

}  // namespace ravelto::audio
