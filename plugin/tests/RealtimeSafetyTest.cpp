// Proves the audio thread's rules on a real processor in every role: in
// steady state processBlock allocates nothing, waits on no lock, condition
// variable or futex, and makes none of the usual blocking system calls.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "bridge/FrameBuilders.h"
#include "tests/DrainingListener.h"
#include "tests/MessagePump.h"
#include "tests/ProcessorTestSupport.h"

namespace {

thread_local bool tlsWatching = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gLockWaits{0};
std::atomic<long> gSystemCalls{0};

void noteAllocation() {
    if (tlsWatching)
        gAllocations.fetch_add(1, std::memory_order_relaxed);
}

template <typename Fn>
Fn realFunction(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C allocator, which JUCE's buffers and C libraries use directly: counted,
// then served by glibc's own entry points.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t n) {
    noteAllocation();
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t count, std::size_t n) {
    noteAllocation();
    return __libc_calloc(count, n);
}
extern "C" void* realloc(void* p, std::size_t n) {
    noteAllocation();
    return __libc_realloc(p, n);
}

// Every C++ allocation goes through these (and then through malloc above).
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
    noteAllocation();
    if (void* p = std::aligned_alloc(std::size_t(a), (n + std::size_t(a) - 1) / std::size_t(a) * std::size_t(a)))
        return p;
    throw std::bad_alloc();
}
// The replaced operator new above allocates with malloc, so free is its
// match; GCC cannot see that once it inlines both into a caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

// Blocking lock acquisitions and the system calls a careless audio path would
// make (logging, sending, sleeping, polling). try_lock is allowed: it never waits.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    static const auto real = realFunction<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    if (tlsWatching)
        gLockWaits.fetch_add(1, std::memory_order_relaxed);
    return real(m);
}
extern "C" ssize_t write(int fd, const void* data, size_t n) {
    static const auto real = realFunction<ssize_t (*)(int, const void*, size_t)>("write");
    if (tlsWatching)
        gSystemCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, data, n);
}
extern "C" ssize_t send(int fd, const void* data, size_t n, int flags) {
    static const auto real = realFunction<ssize_t (*)(int, const void*, size_t, int)>("send");
    if (tlsWatching)
        gSystemCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, data, n, flags);
}
extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
    static const auto real = realFunction<int (*)(struct pollfd*, nfds_t, int)>("poll");
    if (tlsWatching)
        gSystemCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fds, n, timeout);
}
extern "C" int nanosleep(const struct timespec* req, struct timespec* rem) {
    static const auto real = realFunction<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    if (tlsWatching)
        gSystemCalls.fetch_add(1, std::memory_order_relaxed);
    return real(req, rem);
}
// The bridge's own gathered write, and the sleep that names its clock
// (what a sleep until a deadline uses).
extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static const auto real = realFunction<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
    if (tlsWatching)
        gSystemCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, message, flags);
}
extern "C" ssize_t writev(int fd, const struct iovec* pieces, int count) {
    static const auto real = realFunction<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (tlsWatching)
        gSystemCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, pieces, count);
}
extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
    static const auto real =
        realFunction<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
    if (tlsWatching)
        gSystemCalls.fetch_add(1, std::memory_order_relaxed);
    return real(clock, flags, req, rem);
}

// Waits that end in a futex without passing pthread_mutex_lock: condition
// variables (std::condition_variable, and so juce::WaitableEvent), reader-
// writer locks (std::shared_mutex) and semaphores. They count as lock waits.
extern "C" int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static const auto real = realFunction<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    if (tlsWatching)
        gLockWaits.fetch_add(1, std::memory_order_relaxed);
    return real(c, m);
}
extern "C" int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* until) {
    static const auto real =
        realFunction<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>("pthread_cond_timedwait");
    if (tlsWatching)
        gLockWaits.fetch_add(1, std::memory_order_relaxed);
    return real(c, m, until);
}
extern "C" int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                                      const struct timespec* until) {
    static const auto real =
        realFunction<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)>(
            "pthread_cond_clockwait");
    if (tlsWatching)
        gLockWaits.fetch_add(1, std::memory_order_relaxed);
    return real(c, m, clock, until);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static const auto real = realFunction<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    if (tlsWatching)
        gLockWaits.fetch_add(1, std::memory_order_relaxed);
    return real(l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static const auto real = realFunction<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    if (tlsWatching)
        gLockWaits.fetch_add(1, std::memory_order_relaxed);
    return real(l);
}
extern "C" int sem_wait(sem_t* s) {
    static const auto real = realFunction<int (*)(sem_t*)>("sem_wait");
    if (tlsWatching)
        gLockWaits.fetch_add(1, std::memory_order_relaxed);
    return real(s);
}
extern "C" int sem_timedwait(sem_t* s, const struct timespec* until) {
    static const auto real = realFunction<int (*)(sem_t*, const struct timespec*)>("sem_timedwait");
    if (tlsWatching)
        gLockWaits.fetch_add(1, std::memory_order_relaxed);
    return real(s, until);
}

// A direct system call: C++20's atomic wait and notify (std::atomic::wait,
// std::counting_semaphore, std::latch) reach the futex through it. A futex
// wait counts as a lock wait, anything else as a system call. The real entry
// point is looked up without a function-local static: the guard of such a
// static waits through this very function when two threads race for it.
namespace {
using SyscallFn = long (*)(long, ...);
std::atomic<SyscallFn> gRealSyscall{nullptr};

bool isFutexWait(long op) {
    switch (op & FUTEX_CMD_MASK) {
        case FUTEX_WAIT:
        case FUTEX_WAIT_BITSET:
        case FUTEX_LOCK_PI:
        case FUTEX_LOCK_PI2:
        case FUTEX_WAIT_REQUEUE_PI:
            return true;
        default:
            return false;
    }
}
}  // namespace

extern "C" long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& value : a)
        value = va_arg(args, long);
    va_end(args);
    if (tlsWatching) {
        if (number == SYS_futex && isFutexWait(a[1]))
            gLockWaits.fetch_add(1, std::memory_order_relaxed);
        else
            gSystemCalls.fetch_add(1, std::memory_order_relaxed);
    }
    SyscallFn real = gRealSyscall.load(std::memory_order_acquire);
    if (real == nullptr) {
        real = realFunction<SyscallFn>("syscall");
        gRealSyscall.store(real, std::memory_order_release);
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

struct Counts {
    long allocations, lockWaits, systemCalls;
    // The first sample of each block on the two main outputs, after processing.
    std::vector<float> firstLeft, firstRight;
};

// Runs `blocks` blocks of `length` frames on a separate "audio" thread,
// watching them all, after a warm-up of 50 blocks of the declared 512 frames
// (so a first longer block is watched too). The input is a sine, or silence.
// With `raiseRecordingAt` >= 0 the process-wide recording flag rises before
// that block (counted from the first watched one), as a take start does.
Counts runAudioThread(ravelto::processor::RaveltoProcessor& p, TestPlayHead& head, int blocks, bool bypassed = false,
                      bool silentInput = false, int length = 512, int raiseRecordingAt = -1,
                      const std::function<void()>& meanwhile = {}) {
    gAllocations = 0;
    gLockWaits = 0;
    gSystemCalls = 0;
    Counts counts{};
    // Every block's first samples, the warm-up included.
    counts.firstLeft.assign(std::size_t(50 + blocks), 0.0f);
    counts.firstRight.assign(std::size_t(50 + blocks), 0.0f);
    std::atomic<bool> finished{false};
    if (meanwhile)
        meanwhile();  // once for sure, however late the scheduler lets this thread run again
    std::thread audio([&] {
        juce::AudioBuffer<float> warmUp(p.getTotalNumOutputChannels(), 512);
        juce::AudioBuffer<float> watched(p.getTotalNumOutputChannels(), length);
        juce::MidiBuffer midi;
        for (int b = 0; b < 50 + blocks; ++b) {
            if (b == 50 + raiseRecordingAt)
                ravelto::witnesses::raiseGlobalRecording(ravelto::takes::sharedTakeState());
            auto& buffer = b < 50 ? warmUp : watched;
            const int n = buffer.getNumSamples();
            tlsWatching = b >= 50;
            buffer.clear();
            if (!silentInput)
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample(ch, i, float(std::sin(0.01 * double(head.position + i))));
            if (bypassed)
                p.processBlockBypassed(buffer, midi);
            else
                p.processBlock(buffer, midi);
            counts.firstLeft[std::size_t(b)] = buffer.getSample(0, 0);
            counts.firstRight[std::size_t(b)] = buffer.getSample(1, 0);
            head.position += n;
            tlsWatching = false;
        }
        finished = true;
    });
    // The calling thread plays the message thread meanwhile.
    while (meanwhile && !finished.load())
        meanwhile();
    audio.join();
    counts.allocations = gAllocations.load();
    counts.lockWaits = gLockWaits.load();
    counts.systemCalls = gSystemCalls.load();
    return counts;
}

// A mono 48 kHz file of silence, for the message thread to load.
void writeSilentWav(const std::filesystem::path& path, int frames) {
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream>(juce::File(path.string()));
    ASSERT_TRUE(stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 1, 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> silence(1, frames);
    silence.clear();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(silence, 0, frames));
}

void prepare(ravelto::processor::RaveltoProcessor& p, TestPlayHead& head, const char* trackName) {
    p.enableAllBuses();
    p.setPlayConfigDetails(2, p.getTotalNumOutputChannels(), 48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    p.setPlayHead(&head);
    juce::AudioProcessor::TrackProperties props;
    props.name = trackName;
    p.updateTrackProperties(props);
}

// The counters themselves: each replaced entry point counts on a watched
// thread, so a zero in the tests below means the audio path made no such call.
// Each call here returns at once (a bad descriptor, a zero sleep, a deadline
// already past, a futex word that does not hold the expected value).
TEST(RealtimeSafety, CountersSeeEveryWatchedEntryPoint) {
    enum class Counter { allocations, lockWaits, systemCalls };
    struct Case {
        const char* name;
        Counter counter;
        void (*call)();
    };
    // Each pointer and result escapes through a volatile, so the compiler
    // cannot elide the call.
    static void* volatile escaped = nullptr;
    [[maybe_unused]] static volatile long result = 0;
    static const timespec zero{0, 0};
    const Case cases[] = {
        {"malloc", Counter::allocations,
         [] {
             escaped = std::malloc(64);
             std::free(escaped);
         }},
        {"calloc", Counter::allocations,
         [] {
             escaped = std::calloc(4, 16);
             std::free(escaped);
         }},
        {"realloc", Counter::allocations,
         [] {
             escaped = std::realloc(nullptr, 64);
             std::free(escaped);
         }},
        {"operator new", Counter::allocations,
         [] {
             int* p = new int(1);
             escaped = p;
             delete p;
         }},
        {"std::mutex", Counter::lockWaits,
         [] {
             static std::mutex m;
             std::lock_guard lock(m);
         }},
        {"std::condition_variable", Counter::lockWaits,
         [] {
             static std::mutex m;
             static std::condition_variable cv;
             std::unique_lock lock(m);
             cv.wait_for(lock, std::chrono::nanoseconds(1));
         }},
        {"pthread_cond_timedwait", Counter::lockWaits,
         [] {
             static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
             static pthread_cond_t c = PTHREAD_COND_INITIALIZER;
             pthread_mutex_lock(&m);
             result = pthread_cond_timedwait(&c, &m, &zero);
             pthread_mutex_unlock(&m);
         }},
        {"std::shared_mutex", Counter::lockWaits,
         [] {
             static std::shared_mutex m;
             std::shared_lock lock(m);
         }},
        {"sem_timedwait", Counter::lockWaits,
         [] {
             sem_t s;
             sem_init(&s, 0, 0);
             result = sem_timedwait(&s, &zero);
             sem_destroy(&s);
         }},
        {"futex wait", Counter::lockWaits,
         [] {
             static int word = 0;
             result = syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
         }},
        {"futex wake", Counter::systemCalls,
         [] {
             static int word = 0;
             result = syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
         }},
        {"write", Counter::systemCalls, [] { result = write(-1, "x", 1); }},
        {"send", Counter::systemCalls, [] { result = send(-1, "x", 1, 0); }},
        {"sendmsg", Counter::systemCalls,
         [] {
             msghdr message{};
             result = sendmsg(-1, &message, 0);
         }},
        {"writev", Counter::systemCalls,
         [] {
             char byte = 'x';
             iovec piece{&byte, 1};
             result = writev(-1, &piece, 1);
         }},
        {"poll", Counter::systemCalls, [] { result = poll(nullptr, 0, 0); }},
        {"nanosleep", Counter::systemCalls, [] { result = nanosleep(&zero, nullptr); }},
        {"clock_nanosleep", Counter::systemCalls, [] { result = clock_nanosleep(CLOCK_MONOTONIC, 0, &zero, nullptr); }},
        {"std::this_thread::sleep_for", Counter::systemCalls,
         [] { std::this_thread::sleep_for(std::chrono::nanoseconds(1)); }},
    };
    for (const Case& c : cases) {
        gAllocations = 0;
        gLockWaits = 0;
        gSystemCalls = 0;
        std::thread watched([&] {
            tlsWatching = true;
            c.call();
            tlsWatching = false;
        });
        watched.join();
        const std::atomic<long>& expected = c.counter == Counter::allocations ? gAllocations
                                            : c.counter == Counter::lockWaits ? gLockWaits
                                                                              : gSystemCalls;
        EXPECT_GE(expected.load(), 1) << c.name;
    }
}

TEST(RealtimeSafety, SendingTrackStreamsWithoutAllocatingLockingOrSyscalls) {
    DrainingListener companion;
    ravelto::processor::RaveltoProcessor p;
    TestPlayHead head;
    prepare(p, head, "Bass");
    ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
    ASSERT_FALSE(p.instance().getStemId().empty());

    const Counts c = runAudioThread(p, head, 2950);
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.lockWaits, 0);
    EXPECT_EQ(c.systemCalls, 0);
    EXPECT_GT(p.instance().getAudioCallbackCount(), 2999u);
    EXPECT_EQ(p.instance().getSocketClient().dropStem(), 0u);
}

// The bridge goes down mid-stream and the track plays on: its audio goes on
// into the stem lane for the redial, as quietly as while connected, and the
// message thread keeps the lane's pages faulted in ahead of it meanwhile.
TEST(RealtimeSafety, SendingTrackKeepsCapturingQuietlyThroughADrop) {
    DrainingListener companion;
    ravelto::processor::RaveltoProcessor p;
    TestPlayHead head;
    prepare(p, head, "Bass");
    auto& socket = p.instance().getSocketClient();
    ASSERT_TRUE(socket.connect("127.0.0.1", companion.port));
    (void)runAudioThread(p, head, 100);
    ASSERT_TRUE(socket.disconnect());
    const std::uint64_t queuedAtDrop = socket.stemRecordCount();

    const Counts c = runAudioThread(p, head, 950, false, false, 512, -1, [&] {
        socket.faultInStemLaneWhileDown();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.lockWaits, 0);
    EXPECT_EQ(c.systemCalls, 0);
    EXPECT_EQ(socket.stemRecordCount() - queuedAtDrop, 1000u);  // warm-up included
    EXPECT_EQ(socket.dropStem(), 0u);
}

// The block that sees a take start captures the take's anchor.
TEST(RealtimeSafety, TheTakeAnchorIsCapturedWithoutAllocatingLockingOrSyscalls) {
    DrainingListener companion;
    ravelto::processor::RaveltoProcessor p;
    TestPlayHead head;
    prepare(p, head, "Bass");
    ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
    auto& global = ravelto::takes::sharedTakeState();
    global.recording = false;
    global.transportCaptured = false;

    const Counts c = runAudioThread(p, head, 200, false, false, 512, 100);
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.lockWaits, 0);
    EXPECT_EQ(c.systemCalls, 0);
    EXPECT_TRUE(global.transportCaptured.load());
    global.recording = false;
    global.transportCaptured = false;
}

TEST(RealtimeSafety, BlocksLongerThanDeclaredNeitherAllocateNorBlock) {
    // Hosts do send longer blocks than they declared at prepare (512 here).
    struct Case {
        int length;
        bool sent;  // small enough for one stem frame
    };
    for (const auto& c : {Case{513, true}, Case{1024, true}, Case{8192, true}, Case{70'000, false}}) {
        SCOPED_TRACE(c.length);
        DrainingListener companion;
        ravelto::processor::RaveltoProcessor p;
        TestPlayHead head;
        prepare(p, head, "Bass");
        ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
        const auto fullBefore = p.instance().getSocketClient().dropFull();
        const Counts counts = runAudioThread(p, head, 20, false, false, c.length);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.lockWaits, 0);
        EXPECT_EQ(counts.systemCalls, 0);
        // A block too long for one frame is refused and counted, never grown into.
        EXPECT_EQ(p.instance().getSocketClient().dropFull() - fullBefore, c.sent ? 0u : 20u);
        EXPECT_EQ(p.instance().getSocketClient().dropStem(), c.sent ? 0u : 20u);
    }
}

TEST(RealtimeSafety, EveryOtherRoleIsAsQuiet) {
    struct Case {
        const char* name;
        const char* track;
        bool receive, masterRecord, bypassed;
    };
    const Case cases[] = {
        {"session streaming the master mix", "Master", false, true, false},
        {"session idle", "Stereo Out", false, false, false},
        {"receive with monitor and files", "Keys", true, false, false},
        {"bypassed", "Vox", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DrainingListener companion;
        ravelto::processor::RaveltoProcessor p;
        TestPlayHead head;
        prepare(p, head, c.track);
        ASSERT_TRUE(p.instance().getSocketClient().connect("127.0.0.1", companion.port));
        p.instance().setMasterRecord(c.masterRecord);
        if (c.receive) {
            p.instance().chooseRole(ravelto::model::Role::Receive);
            std::vector<float> live(60000, 0.1f);
            p.instance().receivePlayer().monitorRing().write(live.data(), live.data(), 60000);
            auto file = std::make_shared<ravelto::audio::ReceiveFile>();
            file->startSample = 10000;
            file->sourceSampleRate = 48000;
            file->frames = 48000;
            file->left.assign(48000, 0.2f);
            p.instance().receivePlayer().files().append(std::move(file));
        }
        const Counts counts = runAudioThread(p, head, 1950, c.bypassed, c.receive);  // 2000 blocks in all
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.lockWaits, 0);
        EXPECT_EQ(counts.systemCalls, 0);
        if (c.receive) {
            // Silent input, so the output is what was played: the 60,000
            // monitor samples (0.1 at level 0.8) over the first 118 blocks,
            // plus the file (0.2) from sample 10,000 to 58,000, on both sides.
            struct Expect {
                int block;
                float value;
            };
            for (const Expect e : {Expect{10, 0.08f}, Expect{60, 0.28f}, Expect{115, 0.08f}, Expect{200, 0.0f}}) {
                SCOPED_TRACE(e.block);
                EXPECT_NEAR(counts.firstLeft[std::size_t(e.block)], e.value, 1e-6);
                EXPECT_NEAR(counts.firstRight[std::size_t(e.block)], e.value, 1e-6);
            }
        }
    }
}

// A Receive instance while the companion streams live audio and announces
// files on the reactor thread, and the message thread loads files, runs the
// testimony and drops old file lists: the audio thread still allocates
// nothing, waits on no lock, makes no system call, and the file that plays
// under every watched block is heard in every one of them.
TEST(RealtimeSafety, ReceivingAndLoadingWhileProcessingNeverSkipsAPlayingFile) {
    ravelto::processor::RaveltoProcessor p;
    TestPlayHead head;
    prepare(p, head, "Keys");
    p.instance().chooseRole(ravelto::model::Role::Receive);
    p.instance().setMonitorLevel(1.0f);
    p.instance().setSessionCode("RTSAFE1");
    ASSERT_FALSE(p.instance().getSessionFolder().empty());
    const std::filesystem::path remote = std::filesystem::path(p.instance().getSessionFolder()) / "remote";
    for (int k = 0; k < 4; ++k)
        writeSilentWav(remote / ("take-" + std::to_string(k) + ".wav"), 4800);

    // Under every block of the run, at a level nothing else adds to.
    auto steady = std::make_shared<ravelto::audio::ReceiveFile>();
    steady->startSample = 0;
    steady->sourceSampleRate = 48000;
    steady->frames = 512 * 2100;
    steady->left.assign(std::size_t(steady->frames), 0.25f);
    p.instance().receivePlayer().files().append(steady);

    // The reactor thread's side: AUL frames of silence and RCV announcements
    // of files that are there, through the instance's own receive callback.
    auto receive = p.instance().makeBridgeReceiveCallback();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<std::int16_t> silence(2 * 256, 0);
        std::vector<std::uint8_t> aul;
        ASSERT_TRUE(ravelto::wire::appendAulFrame(aul, 2, 2, silence.data(), silence.size()));
        int n = 0;
        while (!stop.load()) {
            receive(aul.data(), aul.size());
            if (n++ % 50 == 0) {
                std::vector<std::uint8_t> rcv;
                ravelto::wire::appendRcvFrame(rcv, 0, "take-" + std::to_string((n / 50) % 4) + ".wav", 100'000'000 + n);
                receive(rcv.data(), rcv.size());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The message thread's side, meanwhile: posted announcements, direct
    // loads and the testimony step.
    int loads = 0;
    auto messageThread = [&] {
        pumpMessages(2);
        p.instance().loadReceiveFile((remote / "take-0.wav").string(), 200'000'000 + loads++);
        p.instance().tickReceiveTestimony();
    };
    const Counts c = runAudioThread(p, head, 2000, false, true, 512, -1, messageThread);
    stop = true;
    writer.join();
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.lockWaits, 0);
    EXPECT_EQ(c.systemCalls, 0);
    EXPECT_GT(loads, 0);
    EXPECT_GT(p.instance().getLiveFramesReceived(), 0u);
    int skipped = 0;
    for (std::size_t b = 0; b < c.firstLeft.size(); ++b)
        skipped += c.firstLeft[b] != 0.25f || c.firstRight[b] != 0.25f;
    EXPECT_EQ(skipped, 0);
}

}  // namespace
