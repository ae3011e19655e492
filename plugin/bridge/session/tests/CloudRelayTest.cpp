/*
 * Checks which cloud messages are relayed and how they are packed. admit() decides from the link
 * state, the queue length and the message type, and counts what it sheds; the static wrap() puts
 * the JSON into its envelope and holds it to a size cap.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/session/CloudRelay.h"

using Verdict = ravelto::bridge::CloudRelay::Verdict;

TEST(CloudRelay, LinkStateAndBackPressure) {
    struct Case {
        bool linkOpen;
        std::size_t queued;
        const char* type;
        Verdict verdict;
    };
    // The threshold is 32 queued frames: at 31 a "plugin-fmt" is relayed, at 32 it is shed. The
    // "plugin-fmt2" row shows that a type is matched whole, not by prefix.
    const Case cases[] = {
        {false, 0, "plugin-hello", Verdict::DropLinkClosed},
        {false, 100, "plugin-fmt", Verdict::DropLinkClosed},  // not counted as shed
        {true, 31, "plugin-fmt", Verdict::Relay},
        {true, 32, "plugin-fmt", Verdict::ShedBackPressure},
        {true, 32, "plugin-frt", Verdict::ShedBackPressure},
        {true, 500, "plugin-slot", Verdict::ShedBackPressure},
        {true, 32, "plugin-trackname", Verdict::ShedBackPressure},
        {true, 500, "plugin-hello", Verdict::Relay},
        {true, 500, "plugin-rec", Verdict::Relay},
        {true, 500, "plugin-fmt2", Verdict::Relay},
    };
    ravelto::bridge::CloudRelay relay;
    for (const auto& c : cases)
        EXPECT_EQ(relay.admit(c.linkOpen, c.queued, c.type), c.verdict) << c.type << " queued=" << c.queued;
    EXPECT_EQ(relay.shedCount(), 4u);
}

TEST(CloudRelay, WrapsAndRefusesOverThePayloadCap) {
    std::string frame;
    EXPECT_EQ(ravelto::bridge::CloudRelay::wrap(R"({"type":"plugin-hello","sessionId":"ABC"})", frame), Verdict::Relay);
    EXPECT_EQ(frame, R"({"t":"cloud","m":{"type":"plugin-hello","sessionId":"ABC"}})");

    const std::size_t overhead = std::string(R"({"t":"cloud","m":})").size();
    const auto payloadOfWrappedSize = [&](std::size_t wrapped) {
        // 19 is the fixed text around the filler, 17 bytes before and 2 after. With the 18-byte
        // envelope, a wrapped size of 262,144 takes 262,107 filler bytes.
        return R"({"type":"x","d":")" + std::string(wrapped - overhead - 19, 'a') + R"("})";
    };
    const std::string atCap = payloadOfWrappedSize(ravelto::bridge::CloudRelay::kMaxWrappedBytes);
    EXPECT_EQ(ravelto::bridge::CloudRelay::wrap(atCap, frame), Verdict::Relay);
    EXPECT_EQ(frame.size(), 262'144u);

    const std::string overCap = payloadOfWrappedSize(ravelto::bridge::CloudRelay::kMaxWrappedBytes + 1);
    EXPECT_EQ(ravelto::bridge::CloudRelay::wrap(overCap, frame), Verdict::RefuseOverCap);
    // The frame still held the message wrapped at the cap, so this shows that a refusal clears the
    // output.
    EXPECT_TRUE(frame.empty());
}
