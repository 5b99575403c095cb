// The overdrive's two blocks as the amplifier runs them: the oversampler makes 4096 samples
// from 512, the waveshaper shapes 4096 per block. Items are samples written.
// The calibration loops time chains of dependent instructions, so that the waveshaper's
// ns/sample can be set against the latency of its loop-carried chain in cycles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "KX/Dist.h"
#include "KX/Oversam.h"

namespace {

constexpr int32_t kBase = 512, kOver = 8 * kBase;

// A soundpipe with one input and one output buffer of fixed lengths and one block.
template <class Block>
struct Rig {
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* in = nullptr;
  KX_Buffer* out = nullptr;
  Block* block = nullptr;

  Rig(const char* cls, int32_t in_length, int32_t out_length, const std::string& settings) {
    KX_command("KX_Soundpipe -bl %i", &pipe, in_length);
    KX_command("KX_Buffer -l %i", &in, in_length);
    KX_command("KX_Buffer -l %i", &out, out_length);
    KX_command((std::string(cls) + " -i %o -o %o" + (settings.empty() ? "" : " " + settings)).c_str(), &block, in, out);
  }
  ~Rig() {
    KX_command("%o -delete", block);
    KX_command("%o -delete", in);
    KX_command("%o -delete", out);
    KX_command("%o -delete", pipe);
  }
  // A 220 Hz tone at the given rate with a little noise, peaking at `peak` (of full scale).
  void tone(double peak, double rate) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    for (int32_t j = 0; j < in->n; ++j)
      in->primary[j] = static_cast<int32_t>(2147483647.0 * peak * (0.98 * std::sin(j * 2 * std::numbers::pi * 220 / rate) + noise(rng)));
  }
};

// d 0.25 and s 0.5: the window is +-2^26 in u, +-2^28 at the input; the bias adapts at k 1.
const char* const kShaper = "-clock 384000 -k 1 -d 0.25 -s 0.5";

void run_dist(benchmark::State& state, const std::string& settings, double peak) {
  Rig<KX_Effect_Dist> rig("KX_Effect_Dist", kOver, kOver, settings);
  rig.tone(peak, 384000);
  for (auto _ : state) {
    rig.block->process();
    benchmark::DoNotOptimize(rig.out->primary[kOver - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kOver);
}

// Mostly inside the window: about one sample in ten reaches the knee.
void BM_Dist_Clean(benchmark::State& state) { run_dist(state, kShaper, 0.125 / 0.9877); }
// Mostly beyond it: about nine samples in ten take the knee's division.
void BM_Dist_Clipped(benchmark::State& state) { run_dist(state, kShaper, 0.9); }
void BM_Dist_ClippedAsymmetric(benchmark::State& state) { run_dist(state, std::string(kShaper) + " -l 1", 0.9); }
// s 1: no window, every sample is on the soft curve.
void BM_Dist_Saturator(benchmark::State& state) { run_dist(state, "-clock 384000 -k 1 -d 0.25 -s 1", 0.9); }
// k 0: the bias holds still, as in the limiter's envelope shaper; no sample waits for another.
void BM_Dist_StillSaturator(benchmark::State& state) { run_dist(state, "-clock 384000 -k 0 -d 0.25 -s 1", 0.9); }
// s -1 gives H < 0 and a negative knee: the same window and clipping as BM_Dist_Clipped, but
// every division takes the general 64-bit path.
void BM_Dist_ClippedWideDivide(benchmark::State& state) { run_dist(state, "-clock 384000 -k 1 -d 0.0625 -s -1", 0.9); }

void BM_Oversam(benchmark::State& state) {
  Rig<KX_Effect_Oversam> rig("KX_Effect_Oversam", kBase, kOver, "");
  rig.tone(0.9, 48000);
  for (auto _ : state) {
    rig.block->process();
    benchmark::DoNotOptimize(rig.out->primary[kOver - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kOver);
}

BENCHMARK(BM_Dist_Clean);
BENCHMARK(BM_Dist_Clipped);
BENCHMARK(BM_Dist_ClippedAsymmetric);
BENCHMARK(BM_Dist_Saturator);
BENCHMARK(BM_Dist_StillSaturator);
BENCHMARK(BM_Dist_ClippedWideDivide);
BENCHMARK(BM_Oversam);

#if defined(__x86_64__)
// Latency calibration: each item is one link of a dependent chain. The add chain is one
// cycle per link, so its ns/item is the clock period; the others are "or + op" (1 + op cycles).
// Operands are of the waveshaper's sizes: a dividend near 2^54, a divisor near 2^29.
constexpr int kLinks = 1000;

void BM_Dist_Calib_Add(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t x = 1;
    for (int i = 0; i < kLinks / 10; ++i)
      asm volatile("add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
                   "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0"
                   : "+r"(x));
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}

void BM_Dist_Calib_Imul64(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t x = 3;
    for (int i = 0; i < kLinks; ++i) asm volatile("or $1, %0\n\timul %0, %0" : "+r"(x));
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}

void BM_Dist_Calib_Idiv32(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t q = 0;
    const uint32_t divisor = (1u << 29) + 12345u;
    for (int i = 0; i < kLinks; ++i) {
      uint32_t hi = 1u << 22;  // dividend ~2^54, quotient ~2^25
      asm volatile("or $0x40000000, %0\n\tidivl %2" : "+a"(q), "+d"(hi) : "r"(divisor));
    }
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}

void BM_Dist_Calib_Idiv64(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t q = 0;
    const uint64_t bit = uint64_t{1} << 54, divisor = (uint64_t{1} << 29) + 12345u;
    for (int i = 0; i < kLinks; ++i) {
      uint64_t hi = 0;
      asm volatile("or %2, %0\n\tidivq %3" : "+a"(q), "+d"(hi) : "r"(bit), "r"(divisor));
    }
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}

BENCHMARK(BM_Dist_Calib_Add);
BENCHMARK(BM_Dist_Calib_Imul64);
BENCHMARK(BM_Dist_Calib_Idiv32);
BENCHMARK(BM_Dist_Calib_Idiv64);
#endif

}  // namespace
