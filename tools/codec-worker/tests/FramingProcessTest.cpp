// The framing and the checks every request type shares, spoken to the real
// worker over its pipes.

#include <gtest/gtest.h>

#include "codec-worker/tests/ProtocolFixtures.h"
#include "codec-worker/tests/WorkerExitCheck.h"

namespace ravelto::codec_worker::testing {
namespace {

class CodecWorkerFraming : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(worker_.started()) << "worker did not announce READY"; }
    void TearDown() override { expectCleanExit(worker_); }
    WorkerProcess worker_{CODEC_WORKER_PATH};
};

// A length prefix followed by a 15-byte header's worth of zeros.
ByteVector prefixAndHeader(std::uint32_t length) {
    ByteVector out(4 + 15, 0);
    for (int i = 0; i < 4; ++i)
        out[std::size_t(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    return out;
}

// A length prefix outside 15..32 MiB ends the worker quietly, whatever follows.
TEST(CodecWorkerFramingEnd, OutOfRangeLengthEndsWithoutReply) {
    for (const std::uint32_t length : {0u, 14u, 33554433u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        WorkerProcess worker(CODEC_WORKER_PATH);
        ASSERT_TRUE(worker.started());
        worker.write(prefixAndHeader(length));
        EXPECT_TRUE(worker.outputEndsWithoutData());
        EXPECT_EQ(worker.waitForExit(), 0);
    }
}

// The smallest valid request carries only the header.
TEST_F(CodecWorkerFraming, FifteenBytesIsARequest) {
    const auto reply = worker_.call(RequestFields{7, 77, 2, 24, 48000, 960});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 77u);
    EXPECT_EQ(reply->status, 1) << "close without a stream id is rejected";
    EXPECT_TRUE(reply->payload.empty());
}

TEST_F(CodecWorkerFraming, LargestLengthIsReadWhole) {
    // 32 MiB of FLAC-encode payload that does not match its header: the
    // worker must read all of it and still answer the next request in step.
    ByteVector request = encodeRequest(RequestFields{1, 5, 2, 24, 48000, 8192}, ByteVector(33554432 - 15, 0));
    ASSERT_TRUE(worker_.write(request));
    const auto rejected = worker_.readReply();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->id, 5u);
    EXPECT_EQ(rejected->status, 1);
    const auto next = worker_.call(RequestFields{1, 6, 2, 24, 48000, 1}, ByteVector(6, 0));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, 6u);
    EXPECT_TRUE(next->ok());
}

TEST_F(CodecWorkerFraming, CommonCheckRejectsEveryType) {
    struct Case {
        std::uint8_t bits;
        std::uint32_t frames;
    };
    std::uint32_t id = 100;
    for (std::uint8_t type = 0; type <= 8; ++type) {
        for (const Case c : {Case{16, 960}, Case{24, 0}, Case{24, 8193}}) {
            SCOPED_TRACE(::testing::Message()
                         << "type " << int(type) << " bits " << int(c.bits) << " frames " << c.frames);
            // Payloads that would be valid for the type if the header were.
            ByteVector payload = type == 7 ? ByteVector{1, 0, 0, 0} : ByteVector(6, 0);
            const auto reply = worker_.call(RequestFields{type, ++id, 2, c.bits, 48000, c.frames}, payload);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->id, id);
            EXPECT_EQ(reply->status, 1);
            EXPECT_TRUE(reply->payload.empty());
        }
    }
    // The worker is still in step afterwards.
    const auto reply = worker_.call(RequestFields{7, 999, 2, 24, 48000, 1}, ByteVector{1, 0, 0, 0});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 999u);
    EXPECT_TRUE(reply->ok());
}

TEST_F(CodecWorkerFraming, UnknownTypesFail) {
    for (const std::uint8_t type : {0, 8, 255}) {
        const auto reply = worker_.call(RequestFields{type, 42u + type, 2, 24, 48000, 1}, ByteVector(6, 0));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id, 42u + type);
        EXPECT_EQ(reply->status, 1);
        EXPECT_TRUE(reply->payload.empty());
    }
}

TEST_F(CodecWorkerFraming, RepliesComeInRequestOrder) {
    // Several requests written at once are answered one by one, in order.
    ByteVector batch;
    for (std::uint32_t id = 1; id <= 20; ++id) {
        const ByteVector request = id % 2 == 0
                                       ? encodeRequest(RequestFields{7, id, 2, 24, 48000, 1}, ByteVector{9, 0, 0, 0})
                                       : encodeRequest(RequestFields{1, id, 1, 24, 44100, 2}, ByteVector(6, 0));
        batch.insert(batch.end(), request.begin(), request.end());
    }
    ASSERT_TRUE(worker_.write(batch));
    for (std::uint32_t id = 1; id <= 20; ++id) {
        const auto reply = worker_.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id, id);
        EXPECT_TRUE(reply->ok());
    }
}

TEST_F(CodecWorkerFraming, InputEndingMidRequestExitsQuietly) {
    ByteVector partial = encodeRequest(RequestFields{1, 3, 2, 24, 48000, 1}, ByteVector(6, 0));
    partial.resize(partial.size() - 2);
    ASSERT_TRUE(worker_.write(partial));
    worker_.closeInput();
    EXPECT_TRUE(worker_.outputEndsWithoutData());
    EXPECT_EQ(worker_.waitForExit(), 0);
}

TEST_F(CodecWorkerFraming, ClosedReaderDoesNotStopTheWorker) {
    // SIGPIPE must not kill the worker when the companion stops reading.
    WorkerProcess deaf(CODEC_WORKER_PATH);
    ASSERT_TRUE(deaf.started());
    deaf.closeOutput();
    ASSERT_TRUE(deaf.sendRequest(RequestFields{7, 1, 2, 24, 48000, 1}, ByteVector{1, 0, 0, 0}));
    ASSERT_TRUE(deaf.sendRequest(RequestFields{7, 2, 2, 24, 48000, 1}, ByteVector{1, 0, 0, 0}));
    EXPECT_EQ(deaf.waitForExit(), 0);
}

}  // namespace
}  // namespace ravelto::codec_worker::testing
