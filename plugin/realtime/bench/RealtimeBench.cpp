// Cost of handing a small record across threads through the seqlock cells,
// against a plain copy of the same record in the same run (the floor: what
// the audio thread would pay with no sharing at all). Prints the median time
// per operation of each and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "realtime/FixedTextCell.h"
#include "realtime/SeqlockCell.h"

using namespace ravelto::realtime;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kOpsPerRound = 20000;
constexpr int kRounds = 41;

// The size of the stop-edge record and the replay report: seven words.
struct Record {
    std::int64_t a = 0, b = 0, c = 0, d = 0;
    std::int32_t e = 0, f = 0, g = 0, h = 0;
    std::uint32_t seq = 0;
    std::uint8_t flags = 0;
};

template <class Body>
double nsPerOp(Body body) {
    const auto start = Clock::now();
    for (int i = 0; i < kOpsPerRound; ++i)
        body(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kOpsPerRound;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Record recordOf(int i) {
    Record r;
    r.a = i;
    r.b = -i;
    r.seq = std::uint32_t(i);
    return r;
}

template <class Operation>
void report(const char* name, Operation operation) {
    Record plain;
    std::vector<double> baseNs, opNs;
    for (int round = 0; round < kRounds; ++round) {
        baseNs.push_back(nsPerOp([&](int i) {
            Record r = recordOf(i);
            benchmark::DoNotOptimize(r);
            plain = r;
            benchmark::ClobberMemory();
            Record back = plain;
            benchmark::DoNotOptimize(back);
        }));
        opNs.push_back(nsPerOp(operation));
    }
    const double base = median(baseNs), op = median(opNs);
    std::printf("%-40s %7.1f ns/op, plain copy %6.1f ns/op, ratio %.2f\n", name, op, base, op / base);
}

}  // namespace

int main() {
    SeqlockCell<Record> single;
    report("SeqlockCell publish + tryRead", [&](int i) {
        Record r = recordOf(i);
        benchmark::DoNotOptimize(r);
        single.publish(r);
        Record back;
        benchmark::DoNotOptimize(single.tryRead(back));
        benchmark::DoNotOptimize(back);
    });

    SharedSeqlockCell<Record> shared;
    report("SharedSeqlockCell tryPublish + tryRead", [&](int i) {
        Record r = recordOf(i);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(shared.tryPublish(r));
        Record back;
        benchmark::DoNotOptimize(shared.tryRead(back));
        benchmark::DoNotOptimize(back);
    });

    FixedTextCell<64> text;
    char out[64];
    report("FixedTextCell<64> trySet + tryCopy", [&](int i) {
        benchmark::DoNotOptimize(text.trySet((i & 1) != 0 ? "Lead vocal take" : "Bass DI"));
        std::size_t length = 0;
        benchmark::DoNotOptimize(text.tryCopy(out, sizeof out, length));
        benchmark::DoNotOptimize(out);
    });
    return 0;
}
