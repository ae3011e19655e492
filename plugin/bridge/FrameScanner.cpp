/*
 * Cuts a byte stream into frames and hands each to a FrameHandler. scanFrames classifies the bytes
 * at its position by tag, and the matching take function checks the header, waits for the full
 * length, then fills a view and calls the handler. No state survives a call: an unfinished frame
 * is left unconsumed and parsed again from its first byte. A take function calls the handler only
 * once it is done waiting, so the retry repeats no callback. Views point into the scanned bytes,
 * so a handler must copy whatever it keeps after its callback.
 */
#include "bridge/FrameScanner.h"

#include <cstring>

#include "bridge/WireFormat.h"

namespace ravelto::wire {
namespace {

// Decides how scanFrames moves on: Taken skips the whole frame, BadHeader and NotAFrame skip one
// byte, and Wait ends the scan.
enum class Step { Taken, BadHeader, NotAFrame, Wait };

struct Result {
    Step step;
    std::size_t length = 0;  // bytes of the frame when taken
};

Result takeRcv(const std::uint8_t* p, std::size_t avail, FrameHandler& handler) {
    // Six bytes reach the name length at offset 5; the full size is unknown before that.
    if (avail < 6)
        return {Step::Wait};
    const std::size_t declared = p[5];
    const std::size_t total = kRcvFixed + declared;
    if (avail < total)
        return {Step::Wait};
    ReceiveFileView view;
    view.slot = p[4];
    view.name = p + 6;
    view.declaredLength = declared;
    // The name ends at its first zero byte, but the declared length still locates the start
    // position and the frame end. With 8 declared bytes holding "a.wav" and three zeros,
    // nameLength is 5 and the frame is 22 bytes.
    const void* zero = std::memchr(p + 6, 0, declared);
    view.nameLength = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - (p + 6)) : declared;
    view.startSamples = loadI64(p + 6 + declared);
    handler.onReceiveFile(view);
    return {Step::Taken, total};
}

Result takeApp(const std::uint8_t* p, std::size_t avail, FrameHandler& handler) {
    if (avail < kAppFrame)
        return {Step::Wait};
    handler.onAppLinked(p[4] != 0);
    return {Step::Taken, kAppFrame};
}

Result takeAuc(const std::uint8_t* p, std::size_t avail, FrameHandler& handler) {
    if (avail < kAucHeader)
        return {Step::Wait};
    const std::uint32_t n = loadU32(p + 4);
    // The length is judged before waiting for the payload; otherwise a corrupt value could stall
    // the stream waiting for bytes that never come.
    if (p[3] != 1 || n == 0 || n > kAucPayloadCap) {
        handler.onBadHeader(BadHeader::Auc);
        return {Step::BadHeader};
    }
    const std::size_t total = kAucHeader + n;
    if (avail < total)
        return {Step::Wait};
    handler.onControl(std::string_view(reinterpret_cast<const char*>(p + kAucHeader), n));
    return {Step::Taken, total};
}

Result takeAul(const std::uint8_t* p, std::size_t avail, FrameHandler& handler) {
    if (avail < 8)
        return {Step::Wait};
    const int version = p[3];
    const std::uint32_t n = loadU32(p + 4);
    if ((version != 1 && version != 2) || n < kAulMinN || n > kAulMaxN) {
        handler.onBadHeader(BadHeader::Aul);
        return {Step::BadHeader};
    }
    const std::size_t header = version == 1 ? 12 : 16;
    // n leaves out 4 bytes of the version 1 frame and 8 of version 2. In version 2, n = 968 gives
    // 976 bytes in total, 480 samples and, in stereo, 240 frames.
    const std::size_t total = std::size_t(n) + (version == 1 ? 4 : 8);
    if (avail < total)
        return {Step::Wait};
    LiveAudioView view;
    view.version = version;
    view.opaque = loadU32(p + 8);
    if (version == 2) {
        const std::uint16_t channels = loadU16(p + 12);
        view.channels = channels == 0 ? 1 : channels;
    }
    view.sampleBytes = p + header;
    view.sampleCount = (std::size_t(n) - 8) / 2;
    // The divisor is at least 1, since a zero count was replaced above and version 1 keeps the
    // default. Samples that do not fill a last frame are dropped from the count.
    view.frames = view.sampleCount / view.channels;
    view.frameLength = total;
    handler.onLiveAudio(view);
    return {Step::Taken, total};
}

Result takeAus(const std::uint8_t* p, std::size_t avail, FrameHandler& handler) {
    if (avail < 5)
        return {Step::Wait};
    const std::size_t idLength = p[4];
    if (p[3] != 1 || idLength == 0 || idLength > kStemIdMax) {
        handler.onBadHeader(BadHeader::Aus);
        return {Step::BadHeader};
    }
    if (avail < kAusFixed + idLength)
        return {Step::Wait};
    const std::uint8_t* q = p + 5 + idLength;
    const std::uint32_t frames = loadU32(q + 4);
    const std::uint32_t channels = loadU32(q + 8);
    // With 1 or 2 channels the 64-bit sum stays near 2^35 at most and cannot wrap. Other channel
    // counts are rejected below whatever the total came to.
    const std::uint64_t total = kAusFixed + idLength + std::uint64_t(4) * frames * channels;
    if ((channels != 1 && channels != 2) || total > kStemFrameMax) {
        handler.onBadHeader(BadHeader::Aus);
        return {Step::BadHeader};
    }
    if (avail < total)
        return {Step::Wait};
    StemView view;
    view.frame = p;
    view.frameLength = std::size_t(total);
    view.stemId = std::string_view(reinterpret_cast<const char*>(p + 5), idLength);
    view.sampleRate = loadU32(q);
    view.frames = frames;
    view.channels = channels;
    view.hostPosition = loadI64(q + 12);
    view.sequenceWord = loadU32(q + 20);
    view.sampleBytes = q + 24;
    handler.onStem(view);
    return {Step::Taken, std::size_t(total)};
}

enum class Kind { None, Rcv, App, Auc, Aul, Aus };

// Needs 4 readable bytes at p.
Kind classify(const std::uint8_t* p, StreamDirection direction) {
    if (p[0] != 'A' && p[0] != 'R')
        return Kind::None;
    // RCV and APP are compared over 4 bytes, including the string's closing zero. The others match
    // on 3, so that a wrong version byte is reported as a bad header instead of passing as
    // garbage.
    if (direction == StreamDirection::FromCompanion) {
        if (std::memcmp(p, "RCV", 4) == 0)
            return Kind::Rcv;
        if (std::memcmp(p, "APP", 4) == 0)
            return Kind::App;
        if (std::memcmp(p, "AUC", 3) == 0)
            return Kind::Auc;
        if (std::memcmp(p, "AUL", 3) == 0)
            return Kind::Aul;
    } else {
        if (std::memcmp(p, "AUC", 3) == 0)
            return Kind::Auc;
        if (std::memcmp(p, "AUS", 3) == 0)
            return Kind::Aus;
    }
    return Kind::None;
}

Result takeFrame(Kind kind, const std::uint8_t* p, std::size_t avail, FrameHandler& handler) {
    switch (kind) {
        case Kind::Rcv:
            return takeRcv(p, avail, handler);
        case Kind::App:
            return takeApp(p, avail, handler);
        case Kind::Auc:
            return takeAuc(p, avail, handler);
        case Kind::Aul:
            return takeAul(p, avail, handler);
        case Kind::Aus:
            return takeAus(p, avail, handler);
        case Kind::None:
            break;
    }
    return {Step::NotAFrame};
}

}  // namespace

std::size_t scanFrames(const std::uint8_t* data, std::size_t length, StreamDirection direction, FrameHandler& handler) {
    std::size_t p = 0;
    std::size_t skipped = 0;  // a run of bytes that start no frame, reported in one call
    auto flushSkipped = [&] {
        if (skipped != 0)
            handler.onResync(skipped);
        skipped = 0;
    };
    // p never passes length, because a taken frame fits in the bytes available, so the unsigned
    // subtraction cannot wrap. Ten garbage bytes are consumed up to 7, leaving 3 that may begin a
    // tag.
    while (length - p >= 4) {
        const Kind kind = classify(data + p, direction);
        if (kind == Kind::None) {
            ++skipped;
            ++p;
            continue;
        }
        // Reporting the skipped run first keeps the callbacks in stream order.
        flushSkipped();
        const Result result = takeFrame(kind, data + p, length - p, handler);
        if (result.step == Step::Wait)
            break;
        // After a bad header only its first byte is dropped, so a real frame starting inside the
        // supposed one is still found.
        p += result.step == Step::Taken ? result.length : 1;
    }
    flushSkipped();
    return p;
}

std::string latin1ToUtf8(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            text.push_back(char(c));
        } else {
            // Values from 0x80 up become two bytes: 0xE9 turns into 0xC3 0xA9.
            text.push_back(char(0xC0 | (c >> 6)));
            text.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

}  // namespace ravelto::wire
