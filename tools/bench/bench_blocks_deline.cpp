// Delay network kernels at 512 samples per block, in the shapes the amplifier builds:
// a look-ahead delay (one group, one tap), the stereo stage, the two halves of a tail stage of the
// room and a reverberator-like network with feedback.
// The two bound benchmarks measure the machine's cycle time and 64-bit multiply throughput,
// against which the kernels' figures are compared.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "KX/Deline.h"

namespace {

constexpr int kBlock = 512;

struct Network {
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* in = nullptr;
  KX_Buffer* out = nullptr;
  KX_Effect_Deline* deline = nullptr;

  Network() {
    KX_command("KX_Soundpipe -bl %i", &pipe, kBlock);
    KX_command("KX_Buffer", &in);
    KX_command("KX_Buffer", &out);
    KX_command("KX_Effect_Deline -i %o -clock 48000", &deline, in);
    std::mt19937 rng(1);
    for (int j = 0; j < kBlock; ++j) in->primary[j] = static_cast<int32_t>(rng()) >> 4;
  }
  ~Network() {
    KX_command("%o -delete", deline);
    KX_command("%o -delete", out);
    KX_command("%o -delete", in);
    KX_command("%o -delete", pipe);
    KX_Soundpipe::current = saved;
  }
  // `groups` groups of `taps` taps each, all adding into the one output; the shortest delay
  // is `shortest` samples (0 makes the first group feed back from the sample just written).
  void build(int groups, int taps, float feedback, int shortest) {
    KX_command("%o -mode add", deline);
    for (int g = 0; g < groups; ++g) {
      KX_command("%o -g % -go %o -gf %f -ga 0.5", deline, out, feedback);
      for (int t = 0; t < taps; ++t)
        KX_command("%o -d % -dt %i -da 0.4", deline, g + t == 0 ? shortest : 401 + 97 * g + 211 * t);
    }
  }
  void run(benchmark::State& state, int taps) {
    for (auto _ : state) {
      pipe->process();
      benchmark::DoNotOptimize(out->primary[0]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    using C = benchmark::Counter;
    state.counters["per_sample"] = C(kBlock, C::kIsIterationInvariantRate | C::kInvert);
    state.counters["per_sample_tap"] = C(kBlock * taps, C::kIsIterationInvariantRate | C::kInvert);
  }
};

void BM_Deline_LookAhead(benchmark::State& state) {
  Network net;
  KX_command("%o -mode set -g % -go %o -gf 0 -ga 1 -d % -da 1 -dt .002", net.deline, net.out);
  net.run(state, 1);
}
BENCHMARK(BM_Deline_LookAhead);

// The stereo stage's shape: two groups, each with a direct tap and one at 8 ms, no feedback.
void BM_Deline_Stereo2x2(benchmark::State& state) {
  Network net;
  KX_command("%o -mode set -g % -go %o -gf 0 -ga 1 -d % -dt .0 -da 1 -d % -dt .008 -da .3"
             " -g % -go %o -gf 0 -ga 1 -d % -dt .0 -da 1 -d % -dt .008 -da -.3",
             net.deline, net.out, net.out);
  net.run(state, 4);
}
BENCHMARK(BM_Deline_Stereo2x2);

// A tail stage's second half: one tap of 5 ms fed back at unit gain, added to the output.
void BM_Deline_FeedbackTap(benchmark::State& state) {
  Network net;
  KX_command("%o -mode add -g % -go %o -gf 1 -ga 1 -d % -dt .005 -da .6", net.deline, net.out);
  net.run(state, 1);
}
BENCHMARK(BM_Deline_FeedbackTap);

// A tail stage's first half: the direct signal and its copy 6.4 ms later, negated and
// slightly damped, written over the output; nothing fed back.
void BM_Deline_TailPair(benchmark::State& state) {
  Network net;
  KX_command("%o -mode set -g % -go %o -d % -dt .0 -da 1 -d % -dt .0064 -da -.977", net.deline, net.out);
  net.run(state, 2);
}
BENCHMARK(BM_Deline_TailPair);

void BM_Deline_Reverb8x4(benchmark::State& state) {
  Network net;
  net.build(8, 4, 0.3f, 307);
  net.run(state, 32);
}
BENCHMARK(BM_Deline_Reverb8x4);

// The same network with one feeding tap one sample back: the kernel goes sample by sample.
void BM_Deline_Reverb8x4_OneSampleFeedback(benchmark::State& state) {
  Network net;
  net.build(8, 4, 0.3f, 0);
  net.run(state, 32);
}
BENCHMARK(BM_Deline_Reverb8x4_OneSampleFeedback);

// A chain of dependent additions, eight to a loop turn: one cycle each.
void BM_Deline_Bound_Cycle(benchmark::State& state) {
  uint64_t x = 1;
  for (auto _ : state) {
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 8; ++k) {
        x += static_cast<uint64_t>(k + 1);
        asm volatile("" : "+r"(x));
      }
  }
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Deline_Bound_Cycle);

// Independent signed 64-bit multiplies, eight chains in registers: the multiplier's throughput.
void BM_Deline_Bound_Multiply(benchmark::State& state) {
  int64_t a = 3, b = 5, c = 7, d = 9, e = 11, f = 13, g = 15, h = 17;
  const int64_t k = 0x5DEECE66D;
  auto times = [k](int64_t& v) {
    v = static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(k));
    asm volatile("" : "+r"(v));
  };
  for (auto _ : state) {
    for (int i = 0; i < 128; ++i) {
      times(a), times(b), times(c), times(d), times(e), times(f), times(g), times(h);
    }
  }
  benchmark::DoNotOptimize(a + b + c + d + e + f + g + h);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Deline_Bound_Multiply);

}  // namespace
