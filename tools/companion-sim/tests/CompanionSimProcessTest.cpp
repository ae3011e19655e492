// companion-sim as a real process, driven over loopback sockets.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/FrameBuilders.h"
#include "bridge/FrameReceiver.h"
#include "bridge/WireFormat.h"
#include "companion-sim/testing/CompanionProcess.h"

using ravelto::companion_sim::CompanionProcess;
namespace wire = ravelto::wire;
using nlohmann::json;

namespace {

// A plain blocking TCP client standing in for a plug-in instance.
class RawClient : public wire::FrameHandler {
public:
    // Blocks until the loopback connection succeeds or fails. The result goes into `connected`
    // instead of being thrown, so a test that depends on the connection has to check it.
    explicit RawClient(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() override { ::close(fd); }

    // Loops because a single ::send may take just part of the bytes. With MSG_NOSIGNAL a
    // connection the companion has already closed gives an error return instead of a SIGPIPE that
    // would kill the test process. The error is not reported: the test sees it later as a missing
    // answer.
    void send(const std::vector<std::uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += std::size_t(n);
        }
    }
    // The text is framed without being checked, so a test can put malformed JSON inside a
    // well-formed AUC frame.
    void sendJson(const std::string& text) {
        std::vector<std::uint8_t> f;
        wire::appendAucFrame(f, text);
        send(f);
    }
    // Reads until `done()` or the deadline; false on timeout. Sets `closed` on EOF.
    template <class Done>
    bool readUntil(Done done, int timeoutMs = 20'000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            // Once `closed` is set it stays set, so later calls return here without touching the
            // socket. The condition is evaluated one last time, since the final read may have
            // satisfied it.
            if (closed || std::chrono::steady_clock::now() >= deadline)
                return done();
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 50 ms so that the deadline and `done` are looked at again even
            // when nothing arrives; a timeout can overshoot by about one slice.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // Goes back to the loop head rather than returning, so that a condition testing
                // `closed` itself counts as success.
                closed = true;
                continue;
            }
            // One read can hold several frames, and all their callbacks run before `done` is asked
            // again. A condition such as `size() == 2` is therefore reliable just where the
            // companion sends nothing further by itself.
            receiver.feed(buffer, std::size_t(n), *this);
        }
        return true;
    }

    // Parses without exceptions: malformed text is stored as a discarded value, so it still counts
    // in `controls.size()`.
    void onControl(std::string_view text) override { controls.push_back(json::parse(text, nullptr, false)); }
    void onLiveAudio(const wire::LiveAudioView& v) override {
        live.push_back({v.version, v.channels, v.frames, v.sampleCount ? v.sample(0) : 0});
    }
    // Flattens the view into one comparable string, NAME@START#SLOT, as in "take one.wav@48000#2".
    // The name is built from pointer and length, not from a terminator.
    void onReceiveFile(const wire::ReceiveFileView& v) override {
        files.push_back(std::string(reinterpret_cast<const char*>(v.name), v.nameLength) + "@" +
                        std::to_string(v.startSamples) + "#" + std::to_string(v.slot));
    }
    void onAppLinked(bool linked) override { app.push_back(linked); }

    int fd = -1;
    bool connected = false;
    bool closed = false;
    // Holds an incomplete frame between reads, so it has to live as long as the connection;
    // `pendingBytes()` shows what is still waiting.
    wire::FrameReceiver receiver{wire::StreamDirection::FromCompanion};
    std::vector<json> controls;
    struct Live {
        int version;
        unsigned channels;
        std::size_t frames;
        int first;
    };
    std::vector<Live> live;
    std::vector<std::string> files;
    std::vector<bool> app;
};

// Builds a stereo frame with each sample at 0.5. A negative `position`, the default, makes a
// sequence word without the position flag; `replayed` adds kSeqReplayed, marking the frame as a
// repeated copy.
std::vector<std::uint8_t> stem(const std::string& id, std::uint32_t sequence, std::int64_t position = -1,
                               std::uint32_t frames = 64, bool replayed = false) {
    std::vector<float> samples(2 * frames, 0.5f);
    std::uint32_t word = wire::makeSequenceWord(sequence, position >= 0, false);
    if (replayed)
        word |= wire::kSeqReplayed;
    std::vector<std::uint8_t> f;
    wire::appendAusFrame(f, {id, 48000, frames, 2, position, word}, samples.data());
    return f;
}

// Returns a reference into `stats`, which must outlive it. An unknown id gives a static null, as a
// reference to a local would dangle; indexing that const null by key throws, so callers first make
// sure the stem is there.
const json& stemStats(const json& stats, const std::string& id) {
    for (const json& s : stats["stems"])
        if (s["id"] == id)
            return s;
    static const json none;
    return none;
}

// Inserts `uid` unescaped, so it must not contain quotes or backslashes.
std::string helloJson(const std::string& uid) {
    return R"({"t":"hello","instanceUid":")" + uid + R"(","role":"send"})";
}

}  // namespace

TEST(CompanionSim, AcknowledgesEveryHelloWithItsCapabilities) {
    CompanionProcess sim({"--caps", "crumbs,stemSeq"});
    ASSERT_GT(sim.port(), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>(sim.port()));
        ASSERT_TRUE(clients.back()->connected);
        clients.back()->sendJson(helloJson("uid" + std::to_string(i)));
    }
    // All eight hellos are sent before the first answer is read, and each connection must get its
    // own uid back, so an answer going to the wrong connection shows.
    for (int i = 0; i < 8; ++i) {
        RawClient& c = *clients[std::size_t(i)];
        ASSERT_TRUE(c.readUntil([&] { return !c.controls.empty(); }));
        const json& ack = c.controls.front();
        EXPECT_EQ(ack["t"], "ack");
        EXPECT_EQ(ack["of"], "hello");
        EXPECT_EQ(ack["uid"], "uid" + std::to_string(i));
        EXPECT_EQ(ack["caps"], json::array({"crumbs", "stemSeq"}));
    }
    // A second hello on the same connection is answered again.
    clients[0]->sendJson(helloJson("uid0"));
    ASSERT_TRUE(clients[0]->readUntil([&] { return clients[0]->controls.size() == 2; }));
    // Eight first hellos plus the repeated one make 9, while the repeat opens no connection, so 8
    // stay open.
    const json stats = sim.stats();
    EXPECT_EQ(stats["hellos"], 9);
    EXPECT_EQ(stats["open"], 8);
}

TEST(CompanionSim, StemStatisticsWithAndWithoutDuplicateDiscarding) {
    for (const bool stemSeq : {true, false}) {
        CompanionProcess sim({"--caps", stemSeq ? "stemSeq" : "crumbs"});
        RawClient c(sim.port());
        ASSERT_TRUE(c.connected);
        // 10, 11, 13 (one gap), 11 again as a replayed copy, then 14 at a
        // position that does not continue 13.
        c.send(stem("a", 10, 0));
        c.send(stem("a", 11, 64));
        c.send(stem("a", 13, 128));
        c.send(stem("a", 11, 64, 64, true));
        c.send(stem("a", 14, 1000));
        c.send(stem("b", 1));
        json stats;
        // Frames travel by socket and the statistics request by another channel, so a request can
        // overtake frames already sent. Stem "b" was sent last on the same connection: once it is
        // listed, the frames of "a" before it have been handled. The size test also comes first
        // because a missing "a" would give the null.
        for (int i = 0; i < 400; ++i) {
            stats = sim.stats();
            if (stats["stems"].size() == 2 && stemStats(stats, "a")["duplicates"] == 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const json& a = stemStats(stats, "a");
        // Five frames of 64 samples were sent for "a". Discarding the second 11 leaves 4 frames
        // and 4 * 64 = 256 samples; keeping it gives 5 and 320. The duplicate is counted either
        // way.
        EXPECT_EQ(a["frames"], stemSeq ? 4 : 5);
        EXPECT_EQ(a["samples"], stemSeq ? 256 : 320);
        EXPECT_EQ(a["duplicates"], 1);
        EXPECT_EQ(a["discarded"], stemSeq ? 1 : 0);
        EXPECT_EQ(a["gaps"], 1);
        // Discarding: 0, 64, 128 run on, and 1000 instead of 192 is the one jump. Keeping: 64
        // instead of 192 is a jump, then 1000 instead of 128 is the second.
        EXPECT_EQ(a["replayed"], 1);
        // 128 continues 64 + 64; 1000 does not; a kept duplicate at 64 is a jump too.
        EXPECT_EQ(a["positionJumps"], stemSeq ? 1 : 2);
        EXPECT_EQ(a["lastSeq"], 14);
        EXPECT_EQ(stemStats(stats, "b")["frames"], 1);
    }
}

TEST(CompanionSim, BadInputIsCountedAndSkipped) {
    CompanionProcess sim({"--caps", "stemSeq"});
    RawClient c(sim.port());
    std::vector<std::uint8_t> junk = {'x', 'y', 'z', 0, 0xff, 'A', 'U', 'Q', '1'};
    std::vector<std::uint8_t> badAuc = {'A', 'U', 'C', 1, 0, 0, 0, 0};                                  // N = 0
    std::vector<std::uint8_t> hugeAuc = {'A', 'U', 'C', 1, 1, 0, 4, 0};                                 // N = 262,145
    std::vector<std::uint8_t> badAus = {'A', 'U', 'S', 1, 1, 's', 0, 0, 0, 0, 0, 0, 1, 0, 3, 0, 0, 0};  // 3 channels
    std::vector<std::uint8_t> hugeAus = stem("s", 1);
    // The frame count sits at offset 10: 5 bytes up to the id, the 1-byte id and a 4-byte field.
    // The buffer still carries 64 frames of samples, so a reader that believed the count would
    // wait for 8 MiB and swallow the messages that follow.
    wire::storeU32(hugeAus.data() + 5 + 1 + 4, 1 << 20);  // frames: far too many
    for (auto* bytes : {&junk, &badAuc, &hugeAuc, &badAus, &hugeAus})
        c.send(*bytes);
    // The frame around this text is valid, so it counts under `badJson` and not under
    // `badHeaders`.
    c.sendJson("not json");
    c.sendJson(helloJson("after-garbage"));
    // The first answer belongs to the last message, which shows that the earlier input got no
    // answer and that the connection survived it.
    ASSERT_TRUE(c.readUntil([&] { return !c.controls.empty(); }));
    EXPECT_EQ(c.controls.front()["uid"], "after-garbage");
    const json stats = sim.stats();
    EXPECT_EQ(stats["badHeaders"]["AUC"], 2);
    EXPECT_GE(stats["badHeaders"]["AUS"], 2);
    EXPECT_GT(stats["resyncBytes"], 0);
    EXPECT_EQ(stats["badJson"], 1);
    EXPECT_EQ(stats["open"], 1);
}

TEST(CompanionSim, ScriptSendsEveryFrameKindAfterTheHello) {
    const std::string path = ::testing::TempDir() + "companion_script.txt";
    {
        // The inner scope closes the stream, so the script is completely on disk before the child
        // process opens it.
        std::ofstream script(path);
        script << "# greet, then everything the plug-in can receive\n"
                  "wait-hello\n"
                  "auc {\"t\":\"dir\",\"sources\":[]}\n"
                  "aul 1 1 4 100\n"
                  "aul 2 0 3 -7\n"
                  "rcv 2 48000 take one.wav\n"
                  "app 1\n"
                  "raw 00 01 02\n"
                  "sleep 20\n"
                  "close\n";
    }
    CompanionProcess sim({"--script", path});
    RawClient c(sim.port());
    c.sendJson(helloJson("scripted"));
    // Waits for the close at the end of the script, by which time the frames sent before it have
    // been read.
    ASSERT_TRUE(c.readUntil([&] { return c.closed; }));
    ASSERT_EQ(c.controls.size(), 2u);  // the ack, then "dir"
    EXPECT_EQ(c.controls[1]["t"], "dir");
    ASSERT_EQ(c.live.size(), 2u);
    EXPECT_EQ(c.live[0].frames, 4u);
    EXPECT_EQ(c.live[0].first, 100);
    // The script asked for version 2 with 0 channels; the receiver reports that as mono.
    EXPECT_EQ(c.live[1].channels, 1u);
    EXPECT_EQ(c.live[1].first, -7);
    EXPECT_EQ(c.files, std::vector<std::string>{"take one.wav@48000#2"});
    EXPECT_EQ(c.app, std::vector<bool>{true});
    EXPECT_EQ(c.receiver.pendingBytes(), 3u);  // the raw bytes wait for more
    EXPECT_TRUE(sim.waitForLine("CLOSED conn=1 reason=closed-by-script").has_value());
}

// Every control message the companion sends, then the plug-in's playback
// testimony: the script waits for it, prints and checks it, and counts a
// malformed one.
TEST(CompanionSim, ScriptSendsEveryControlMessageAndWaitsForTheTestimony) {
    const std::string path = ::testing::TempDir() + "companion_testimony_script.txt";
    const char* const messages[] = {
        R"({"t":"cloud","m":{"type":"plugin-app-status","connected":true,"bound":true}})",
        R"({"t":"dir","sources":[{"uid":"u1","user":"Ann","name":"Bass","online":true}]})",
        R"({"t":"assign","source":"u1"})",
        R"({"t":"host-rec","by":"logic"})",
        R"({"t":"host-route","host":"ableton","live":true})",
        R"({"t":"crumbs-req","id":7})",
        R"({"t":"route","file":"/tmp/take.wav","startSamples":96000})",
    };
    {
        std::ofstream script(path);
        script << "wait-hello\n";
        for (const char* m : messages)
            script << "auc " << m << "\n";
        script << "wait-testimony queued take.wav\n"
                  "auc {\"t\":\"route\",\"file\":\"/tmp/take.wav\",\"startSamples\":96000,\"replace\":true}\n"
                  "wait-testimony first-block take.wav\n"
                  "close\n";
    }
    CompanionProcess sim({"--script", path});
    RawClient c(sim.port());
    c.sendJson(helloJson("testifying"));
    // 1 ack plus 7 messages make 8. The exact count is stable because the script then stops at its
    // first wait-testimony.
    ASSERT_TRUE(c.readUntil([&] { return c.controls.size() == 1 + std::size(messages); }));
    for (std::size_t i = 0; i < std::size(messages); ++i)
        EXPECT_EQ(c.controls[1 + i], json::parse(messages[i]));

    // Nothing more until the testimony the script waits for has come.
    c.sendJson(R"({"t":"testimony","event":"queued","file":"other.wav","start":"96000"})");
    // The event matches but the file does not, so the script must stay put. Silence can only be
    // checked for a limited time, here 300 ms.
    EXPECT_FALSE(c.readUntil([&] { return c.controls.size() > 1 + std::size(messages); }, 300));
    c.sendJson(R"({"t":"testimony","event":"queued","file":"take.wav","start":96000})");  // a number: a problem
    // The numeric `start` is reported as a problem, yet the testimony still releases the wait: the
    // ninth message arrives.
    ASSERT_TRUE(c.readUntil([&] { return c.controls.size() == 2 + std::size(messages); }));
    EXPECT_EQ(c.controls.back()["replace"], true);
    c.sendJson(R"({"t":"testimony","event":"first-block","file":"take.wav","at":"96000","start":"96000"})");
    ASSERT_TRUE(c.readUntil([&] { return c.closed; }));

    // waitForLine continues after the last match, so these lines have to be asked for in the order
    // they were printed.
    EXPECT_TRUE(sim.waitForLine("TESTIMONY conn=1 event=queued file=other.wav start=96000").has_value());
    EXPECT_TRUE(sim.waitForLine("TESTIMONY-PROBLEM conn=1 start is not a decimal string").has_value());
    EXPECT_TRUE(sim.waitForLine("TESTIMONY conn=1 event=first-block file=take.wav start=96000 at=96000").has_value());
    EXPECT_EQ(sim.stats()["badTestimonies"], 1);
}

// The bad command is on the second line, yet no port is printed: the script is refused before any
// connection can run it.
TEST(CompanionSim, RejectsABadScriptAtStart) {
    const std::string path = ::testing::TempDir() + "companion_bad_script.txt";
    std::ofstream(path) << "wait-hello\nfly away\n";
    CompanionProcess sim({"--script", path});
    EXPECT_EQ(sim.port(), 0);
}

TEST(CompanionSim, WritesEachStemToASafelyNamedWav) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "companion_wavs";
    // A file left by an earlier run would otherwise satisfy the checks below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        CompanionProcess sim({"--wav-dir", dir.string()});
        RawClient c(sim.port());
        for (std::uint32_t i = 0; i < 5; ++i)
            c.send(stem("../../escape", i, -1, 100));
        // A finished send does not mean the companion has read the frames; stopping earlier could
        // cut the file short.
        for (int i = 0; i < 400 && sim.stats()["stemFrames"] != 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sim.stop();
    }
    // The slashes of the id become underscores while the dots stay, so the file lands directly in
    // `dir`.
    const auto file = dir / "stem_.._.._escape.wav";
    ASSERT_TRUE(std::filesystem::exists(file));
    // A 58-byte header, then 5 frames of 100 samples for 2 channels at 4 bytes each: 4,000 bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 58u + 5 * 100 * 2 * 4);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> header(58);
    in.read(reinterpret_cast<char*>(header.data()), 58);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
    EXPECT_EQ(wire::loadU16(header.data() + 20), 3);       // float
    EXPECT_EQ(wire::loadU16(header.data() + 22), 2);       // channels
    EXPECT_EQ(wire::loadU32(header.data() + 24), 48000u);  // rate
    EXPECT_EQ(wire::loadU32(header.data() + 54), 4000u);   // data bytes
    float first = 0;
    in.read(reinterpret_cast<char*>(&first), 4);
    EXPECT_EQ(first, 0.5f);
}

TEST(CompanionSim, ClosesAndStallsConnectionsOnCommand) {
    CompanionProcess sim;
    // Declarators are initialised left to right and each connect blocks, so `a` is connection 1
    // and `b` is connection 2.
    RawClient a(sim.port()), b(sim.port());
    ASSERT_TRUE(sim.waitForLine("CONNECTED conn=2").has_value());
    sim.command("stall 2");
    ASSERT_TRUE(sim.waitForLine("STALLED conn=2").has_value());
    sim.command("close 1");
    EXPECT_TRUE(a.readUntil([&] { return a.closed; }));
    EXPECT_TRUE(sim.waitForLine("CLOSED conn=1 reason=closed-by-command").has_value());
    const json stats = sim.stats();
    // A closed connection stays in the list, so index 0 is still connection 1.
    ASSERT_EQ(stats["conns"].size(), 2u);
    EXPECT_FALSE(stats["conns"][0]["open"]);
    EXPECT_FALSE(stats["conns"][1]["reading"]);
    // The final statistics come with the exit.
    EXPECT_EQ(sim.stop()["connections"], 2);
}
