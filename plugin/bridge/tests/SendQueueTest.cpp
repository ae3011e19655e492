#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeSendQueue.h"
#include "bridge/FrameBuilders.h"
#include "bridge/FrameScanner.h"
#include "bridge/LaneSizing.h"
#include "bridge/SocketClient.h"
#include "bridge/WireFormat.h"
#include "bridge/reactor/PopulatePages.h"

using ravelto::bridge::BridgeSendQueue;
using ravelto::bridge::SocketClient;
namespace wire = ravelto::wire;

namespace {

std::vector<std::uint8_t> stemFrame(std::uint32_t sequence, std::uint32_t frames = 4, std::string_view id = "stem") {
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(sequence) + float(i) / 8;
    std::vector<std::uint8_t> out;
    wire::appendAusFrame(out, {id, 48000, frames, 2, -1, wire::makeSequenceWord(sequence, false, false)},
                         samples.data());
    return out;
}

std::vector<std::uint8_t> controlFrame(const std::string& tag) {
    std::vector<std::uint8_t> out;
    wire::appendAucFrame(out, R"({"t":")" + tag + R"("})");
    return out;
}

// A socket that reads the frames back out of what the reactor's drain
// offers it and names each: the control message's tag or "S<sequence>".
// With `failAfter` set it takes that many more frames, then fails the write
// after them.
class NamingSink : public BridgeSendQueue::BatchSink, private wire::FrameHandler {
public:
    std::vector<std::string> sent;
    std::vector<std::vector<std::uint8_t>> frames;
    int failAfter = -1;

    long sendPieces(const ravelto::bridge::SendPiece* pieces, std::size_t count) override {
        if (failAfter == 0)
            return -1;
        const std::size_t held = stream_.size();
        for (std::size_t i = 0; i < count; ++i)
            stream_.insert(stream_.end(), pieces[i].data, pieces[i].data + pieces[i].length);
        ends_.clear();
        wire::scanFrames(stream_.data(), stream_.size(), wire::StreamDirection::FromPlugin, *this);
        std::size_t used = 0;  // bytes of the stream up to the end of the last frame taken
        for (const auto& [end, name] : ends_) {
            if (failAfter == 0) {
                // The write stops after the frames taken; the rest is offered again.
                const long taken = long(used - held);
                stream_.clear();
                return taken;
            }
            if (failAfter > 0)
                --failAfter;
            frames.emplace_back(stream_.begin() + long(used), stream_.begin() + long(end));
            sent.push_back(name);
            used = end;
        }
        // Everything taken; a frame that is not whole yet waits for its rest.
        const long taken = long(stream_.size() - held);
        stream_.erase(stream_.begin(), stream_.begin() + long(used));
        return taken;
    }

private:
    void onControl(std::string_view json) override {
        // {"t":"<tag>"}
        ends_.emplace_back(std::size_t(json.data() + json.size() - reinterpret_cast<const char*>(stream_.data())),
                           std::string(json.substr(6, json.size() - 8)));
    }
    void onStem(const wire::StemView& stem) override {
        // Appended rather than "S" + to_string: GCC 12 warns (-Wrestrict)
        // about its own inlined insert there, a false positive.
        std::string name = "S";
        name += std::to_string(wire::sequenceNumberOf(stem.sequenceWord));
        ends_.emplace_back(std::size_t(stem.frame + stem.frameLength - stream_.data()), std::move(name));
    }

    std::vector<std::uint8_t> stream_;  // bytes taken, of a frame not whole yet
    std::vector<std::pair<std::size_t, std::string>> ends_;
};

struct Drained {
    std::size_t sent = 0;
    std::size_t stale = 0;
    bool failed = false;
};

// What the reactor does on its ticks: drain passes until one sends nothing
// more or the socket fails.
Drained drain(BridgeSendQueue& queue, std::uint32_t generation, NamingSink& sink) {
    Drained total;
    for (;;) {
        const auto pass = queue.drainBatch(generation, sink);
        total.sent += pass.sent;
        total.stale += pass.stale;
        if (pass.failed) {
            total.failed = true;
            return total;
        }
        if (pass.sent == 0 && pass.stale == 0)
            return total;
    }
}

}  // namespace

TEST(SendQueue, ControlLaneHoldsSixtyThreeFrames) {
    ravelto::bridge::BridgeSendQueue queue(4096);
    const auto frame = controlFrame("x");
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(queue.pushControl(frame.data(), frame.size(), 1)) << i;
    EXPECT_FALSE(queue.pushControl(frame.data(), frame.size(), 1));
    EXPECT_EQ(queue.controlCount(), 63u);
    NamingSink sink;
    EXPECT_EQ(drain(queue, 1, sink).sent, 63u);
    EXPECT_TRUE(queue.pushControl(frame.data(), frame.size(), 1));
}

TEST(SendQueue, StemRecordWrappingTheRingEndArrivesIntact) {
    // Records of 16 + 97 bytes in a 512-byte ring: the fifth one's frame wraps
    // the ring end, the tenth one's header does.
    ravelto::bridge::BridgeSendQueue queue(512);
    std::vector<std::vector<std::uint8_t>> pushed;
    NamingSink sink;
    for (std::uint32_t i = 0; i < 16; ++i) {
        pushed.push_back(stemFrame(i, 8));
        ASSERT_EQ(pushed.back().size(), 97u);
        ASSERT_EQ(queue.pushStem(pushed.back().data(), pushed.back().size(), 1), BridgeSendQueue::StemPush::Queued);
        if (i % 3 == 2)
            drain(queue, 1, sink);
    }
    drain(queue, 1, sink);
    EXPECT_EQ(sink.frames, pushed);
    EXPECT_EQ(queue.stemRecordCount(), 0u);
}

TEST(SendQueue, StemLaneRefusesWhatDoesNotFit) {
    ravelto::bridge::BridgeSendQueue queue(256);
    const auto frame = stemFrame(1, 8);  // 113 bytes with its header
    EXPECT_EQ(queue.pushStem(frame.data(), frame.size(), 1), BridgeSendQueue::StemPush::Queued);
    EXPECT_EQ(queue.pushStem(frame.data(), frame.size(), 1), BridgeSendQueue::StemPush::Queued);
    EXPECT_EQ(queue.pushStem(frame.data(), frame.size(), 1), BridgeSendQueue::StemPush::Full);
    std::vector<std::uint8_t> huge(524'289);
    EXPECT_EQ(queue.pushStem(huge.data(), huge.size(), 1), BridgeSendQueue::StemPush::TooLarge);
}

TEST(SendQueue, RedialDiscardsStaleControlAndCarriesStemsInPushOrder) {
    ravelto::bridge::BridgeSendQueue queue(1 << 16);
    auto pushControl = [&](const std::string& tag, std::uint32_t generation) {
        const auto f = controlFrame(tag);
        ASSERT_TRUE(queue.pushControl(f.data(), f.size(), generation));
    };
    auto pushStem = [&](std::uint32_t sequence, std::uint32_t generation) {
        const auto f = stemFrame(sequence);
        ASSERT_EQ(queue.pushStem(f.data(), f.size(), generation), BridgeSendQueue::StemPush::Queued);
    };
    // Connection 1: a control frame that never went out, then the drop;
    // stem frames keep arriving while the bridge is down.
    pushControl("old-heartbeat", 1);
    pushStem(10, 1);
    pushStem(11, 1);
    // Connection 2.
    pushControl("hello", 2);
    pushStem(12, 2);
    pushControl("heartbeat", 2);
    pushStem(13, 2);

    NamingSink sink;
    const auto result = drain(queue, 2, sink);
    EXPECT_EQ(sink.sent, (std::vector<std::string>{"S10", "S11", "hello", "S12", "heartbeat", "S13"}));
    EXPECT_EQ(result.stale, 1u);
    EXPECT_EQ(queue.queuedCount(), 0u);
}

TEST(SendQueue, DrainHandlesOnlyWhatWasPresentAndKeepsAFailedFrame) {
    ravelto::bridge::BridgeSendQueue queue(1 << 16);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto f = stemFrame(i);
        queue.pushStem(f.data(), f.size(), 1);
    }
    NamingSink failing;
    failing.failAfter = 1;
    const auto result = drain(queue, 1, failing);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(failing.sent, std::vector<std::string>{"S0"});
    EXPECT_EQ(queue.stemRecordCount(), 2u);  // S1 stays for the next connection
    NamingSink sink;
    drain(queue, 1, sink);
    EXPECT_EQ(sink.sent, (std::vector<std::string>{"S1", "S2"}));
}

TEST(SendQueue, ResizeOnlyAnEmptyLane) {
    EXPECT_EQ(ravelto::bridge::stemLaneCapacityFor(48000), 10'199'040u);
    EXPECT_EQ(ravelto::bridge::stemLaneCapacityFor(44100), 9'371'648u);
    EXPECT_EQ(ravelto::bridge::stemLaneCapacityFor(4000), 10'199'040u);
    EXPECT_EQ(ravelto::bridge::stemLaneCapacityFor(-1), 10'199'040u);
    EXPECT_EQ(ravelto::bridge::stemLaneCapacityFor(384000), ravelto::bridge::stemLaneCapacityFor(192000));

    ravelto::bridge::SocketClient client;
    EXPECT_EQ(client.stemLaneCapacity(), 10'199'040u);
    EXPECT_STREQ(client.resizeStemLane(48000), "sized");
    EXPECT_STREQ(client.resizeStemLane(44100), "sized");
    EXPECT_EQ(client.stemLaneCapacity(), 9'371'648u);
    const auto f = stemFrame(1);
    ASSERT_TRUE(client.pushStem(f.data(), f.size()));
    EXPECT_STREQ(client.resizeStemLane(96000), "kept (holding audio)");
    EXPECT_EQ(client.stemLaneCapacity(), 9'371'648u);
    EXPECT_EQ(client.sampleRate(), 96000.0);
}

TEST(SendQueue, ClientCountsRefusals) {
    ravelto::bridge::SocketClient client;  // never connected
    // Control frames are refused while down, unless they carry stem audio.
    const auto json = controlFrame("heartbeat");
    EXPECT_FALSE(client.sendControl(json.data(), json.size()));
    EXPECT_EQ(client.dropDisc(), 1u);
    EXPECT_EQ(client.dropSend(), 1u);
    EXPECT_FALSE(client.pushStem(json.data(), json.size()));
    EXPECT_EQ(client.dropDisc(), 2u);
    EXPECT_EQ(client.dropSend(), 2u);

    const auto stem = stemFrame(1);
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(client.sendControl(stem.data(), stem.size()));
    EXPECT_FALSE(client.sendControl(stem.data(), stem.size()));
    EXPECT_EQ(client.dropFull(), 1u);
    EXPECT_EQ(client.dropSend(), 3u);

    // Stem lane limit: exactly 524,288 bytes is accepted, one more refused.
    std::vector<std::uint8_t> big(524'288, 0);
    std::memcpy(big.data(), "AUS", 3);
    EXPECT_TRUE(client.pushStem(big.data(), big.size()));
    big.push_back(0);
    EXPECT_FALSE(client.pushStem(big.data(), big.size()));
    EXPECT_EQ(client.dropFull(), 2u);
    EXPECT_EQ(client.dropStem(), 1u);
    EXPECT_EQ(client.dropSend(), 3u);
    EXPECT_EQ(client.queuedCount(), 63u + 1u);
}

// Audio threads of one host may push at once: every push is either queued
// whole or refused as an overlap, and no record is ever torn.
TEST(SendQueue, OverlappingPushesAreRefusedNeverTorn) {
    ravelto::bridge::BridgeSendQueue queue(1 << 20);
    std::atomic<bool> go{false};
    std::atomic<std::uint64_t> queued{0}, busy{0};
    constexpr int kPerThread = 3000;
    auto producer = [&](std::uint32_t base) {
        const auto f = stemFrame(base, 16);
        while (!go.load()) {
        }
        for (int i = 0; i < kPerThread; ++i) {
            switch (queue.pushStem(f.data(), f.size(), 1)) {
                case BridgeSendQueue::StemPush::Queued:
                    ++queued;
                    break;
                case BridgeSendQueue::StemPush::Busy:
                    ++busy;
                    break;
                default:
                    break;  // full: the consumer is behind
            }
        }
    };
    std::atomic<bool> done{false};
    NamingSink sink;
    std::thread consumer([&] {
        while (!done.load() || queue.queuedCount() != 0)
            drain(queue, 1, sink);
    });
    std::thread a(producer, 1000), b(producer, 2000);
    go = true;
    a.join();
    b.join();
    done = true;
    consumer.join();
    EXPECT_EQ(sink.frames.size(), queued.load());
    EXPECT_EQ(queue.stemContention(), busy.load());
    const auto first = stemFrame(1000, 16), second = stemFrame(2000, 16);
    for (const auto& f : sink.frames)
        ASSERT_TRUE(f == first || f == second);
}

namespace {

// Resident memory of this process, from /proc/self/statm.
std::uint64_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * 4096ull : 0;
}

}  // namespace

// The stem lane (about 10 MB at 48 kHz) and the replay history (about
// 0.85 MB) are not zero-filled: an instance that never streams costs no
// resident memory for them, however many a session holds.
TEST(SendQueue, IdleClientsLeaveTheirLanePagesUntouched) {
    constexpr int kClients = 16;
    const std::uint64_t before = residentBytes();
    ASSERT_GT(before, 0u);
    std::vector<std::unique_ptr<ravelto::bridge::SocketClient>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<SocketClient>());
    for (auto& c : clients)
        EXPECT_EQ(c->resizeStemLane(44'100), std::string("sized"));
    const std::uint64_t grown = residentBytes() - before;
    // Touched, they would take about 11 MB each; allow for bookkeeping
    // (a sanitizer's shadow memory among it).
    EXPECT_LT(grown, std::uint64_t(kClients) * 3'000'000u) << grown / kClients << " bytes per idle client";
}

namespace {

// The stretches handed to the page populator, as offsets into the ring.
std::vector<std::pair<std::uintptr_t, std::size_t>> populatedStretches;
void recordStretch(void* start, std::size_t length) {
    populatedStretches.emplace_back(reinterpret_cast<std::uintptr_t>(start), length);
}

}  // namespace

// The audio thread moves a few hundred bytes per block: the pages ahead of it
// are faulted in by the drain side in slices that follow one another without
// a gap, however small each step, until the whole ring has been.
TEST(SendQueue, PagesAheadOfTheAudioAreFaultedInWithoutAGap) {
    constexpr std::uint64_t kRing = 1'000'000;
    constexpr std::size_t kAhead = 200'000;
    BridgeSendQueue queue(kRing);
    populatedStretches.clear();
    queue.populateAhead(kAhead, &recordStretch);
    EXPECT_TRUE(populatedStretches.empty()) << "nothing before the first audio";

    // One record always stays queued (a lane that empties starts again at
    // its first byte), so the pushes walk the ring.
    const auto frame = stemFrame(1, 64);
    NamingSink sink;
    std::uint64_t written = 0;
    for (int block = 0; written < 3 * kRing; ++block) {
        ASSERT_EQ(queue.pushStem(frame.data(), frame.size(), 0), BridgeSendQueue::StemPush::Queued);
        written += frame.size() + BridgeSendQueue::kStemRecordHeader;
        queue.populateAhead(kAhead, &recordStretch);
        sink.failAfter = 1;
        if (block > 0)
            drain(queue, 0, sink);
        ASSERT_FALSE(populatedStretches.empty());
        const auto& [start, length] = populatedStretches.back();
        const std::uint64_t covered = start + length - populatedStretches.front().first;
        // Ahead of the pushes by at least the distance less one slice.
        EXPECT_GE(covered, std::min<std::uint64_t>(kRing, written + kAhead - BridgeSendQueue::kPopulateSlice))
            << "block " << block;
    }
    for (std::size_t i = 1; i < populatedStretches.size(); ++i)
        EXPECT_EQ(populatedStretches[i].first, populatedStretches[i - 1].first + populatedStretches[i - 1].second);
    const auto& last = populatedStretches.back();
    EXPECT_EQ(last.first + last.second - populatedStretches.front().first, kRing) << "the whole ring, once";
    EXPECT_LT(populatedStretches.size(), kRing / BridgeSendQueue::kPopulateSlice + 2) << "in slices, not per block";
}

// A lane drained as it fills writes its first bytes again and again: the
// pages faulted in stay the first ones, however much audio goes through.
TEST(SendQueue, ALaneDrainedAsItFillsStaysOnItsFirstPages) {
    constexpr std::uint64_t kRing = 1'000'000;
    constexpr std::size_t kAhead = 100'000;
    BridgeSendQueue queue(kRing);
    populatedStretches.clear();
    NamingSink sink;
    std::uint64_t written = 0;
    std::uint32_t sequence = 0;
    while (written < 5 * kRing) {
        // One to three blocks per drain, as the pacing tick finds them.
        for (std::uint32_t i = 0; i <= sequence % 3; ++i) {
            const auto frame = stemFrame(++sequence, 64);
            ASSERT_EQ(queue.pushStem(frame.data(), frame.size(), 0), BridgeSendQueue::StemPush::Queued);
            written += frame.size() + BridgeSendQueue::kStemRecordHeader;
        }
        queue.populateAhead(kAhead, &recordStretch);
        ASSERT_EQ(drain(queue, 0, sink).failed, false);
    }
    ASSERT_EQ(sink.sent.size(), sequence);
    for (std::uint32_t i = 0; i < sequence; ++i)
        ASSERT_EQ(sink.sent[i], std::string("S").append(std::to_string(i + 1)));
    ASSERT_EQ(populatedStretches.size(), 1u);
    EXPECT_LT(populatedStretches[0].second, kAhead + 4096) << "only what lies ahead of the first bytes";

    // The rest, for audio piling up behind a lost connection, comes a slice
    // at a time, each stretch meeting the one before, until the whole ring.
    for (int call = 0; call < 100; ++call)
        queue.populateMore(BridgeSendQueue::kPopulateSlice, &recordStretch);
    for (std::size_t i = 1; i < populatedStretches.size(); ++i) {
        EXPECT_EQ(populatedStretches[i].first, populatedStretches[i - 1].first + populatedStretches[i - 1].second);
        EXPECT_LE(populatedStretches[i].second, BridgeSendQueue::kPopulateSlice);
    }
    const auto& last = populatedStretches.back();
    EXPECT_EQ(last.first + last.second - populatedStretches.front().first, kRing) << "the whole ring, once";
}

// Stretches far smaller than a page, one after the other, as the pacing tick
// hands them over: every page they touch ends up faulted in.
TEST(SendQueue, PopulatingSmallStretchesLeavesNoPageOut) {
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t kPages = 32;
    void* mapped = ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(mapped);
    for (std::size_t at = 100; at < kPages * page; at += 300)
        ravelto::bridge::reactor::populatePages(bytes + at, std::min<std::size_t>(300, kPages * page - at));
    std::vector<unsigned char> resident(kPages);
    ASSERT_EQ(::mincore(mapped, kPages * page, resident.data()), 0);
    for (std::size_t i = 0; i < kPages; ++i)
        EXPECT_TRUE(resident[i] & 1) << "page " << i;
    ::munmap(mapped, kPages * page);
}
