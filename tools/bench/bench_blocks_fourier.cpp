// Fourier transform and noise gate, one 512-sample block per iteration.
#include <benchmark/benchmark.h>

#include <random>

#include "KX/Fourier.h"

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;

KX_Buffer* noise_buffer(int32_t length) {
  KX_Buffer* b = nullptr;
  KX_command("KX_Buffer -l %i", &b, length);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int32_t> d(-(1 << 28), 1 << 28);
  for (int32_t j = 0; j < length; ++j) b->primary[j] = d(rng);
  return b;
}

// Time per iteration is per transform; items/s are samples (points) per second.
void BM_Fourier_Transform(benchmark::State& state, const char* options) {
  KX_Buffer* in = noise_buffer(2 * kBlock);
  KX_Fourier_Transform* t = nullptr;
  KX_command(options, &t, in);
  for (auto _ : state) {
    t->process();
    benchmark::DoNotOptimize(t->spectrum->primary[0]);
  }
  state.SetItemsProcessed(state.iterations() * t->points());
  KX_command("%o -delete", t);
  KX_command("%o -delete", in);
}
BENCHMARK_CAPTURE(BM_Fourier_Transform, forward_512, "KX_Fourier_Transform -i %o -s 8");
BENCHMARK_CAPTURE(BM_Fourier_Transform, forward_512_sin, "KX_Fourier_Transform -i %o -s 8 -win sin");
BENCHMARK_CAPTURE(BM_Fourier_Transform, backward_512, "KX_Fourier_Transform -i %o -s 8 -d backward");

// An input stage as the host runs it: forward transform of a 512-sample chunk, the gate,
// and the two backward transforms; the argument is the transform size s (points 2^(s+1)).
// `gate` times the gate alone; x_realtime is the whole stage at 48 kHz.
void BM_Fourier_Noisegate(benchmark::State& state) {
  const int32_t s = static_cast<int32_t>(state.range(0));
  KX_Buffer* signal = noise_buffer(kBlock);
  KX_Fourier_Transform *fwd = nullptr, *bwd1 = nullptr, *bwd2 = nullptr;
  KX_Fourier_Noisegate* gate = nullptr;
  KX_Buffer *o1 = nullptr, *o2 = nullptr;
  KX_command("KX_Fourier_Transform -i %o -s %i", &fwd, signal, s);
  KX_command("KX_Fourier_Noisegate -i %o -s %o -a 1", &gate, fwd->spectrum, signal);
  KX_command("%o -o1 -o2", gate, &o1, &o2);
  KX_command("KX_Fourier_Transform -i %o -s %i -d backward", &bwd1, o1, s);
  KX_command("KX_Fourier_Transform -i %o -s %i -d backward", &bwd2, o2, s);
  gate->threshold.store(0.01);
  const bool gate_only = state.range(1) != 0;
  for (auto _ : state) {
    if (gate_only) {
      gate->process();
    } else {
      fwd->process();
      gate->process();
      bwd1->process();
      bwd2->process();
    }
    benchmark::DoNotOptimize(o2->primary[0]);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                                    benchmark::Counter::kIsRate);
  for (KX_Object* o : {static_cast<KX_Object*>(bwd2), static_cast<KX_Object*>(bwd1),
                       static_cast<KX_Object*>(gate), static_cast<KX_Object*>(fwd), static_cast<KX_Object*>(signal)})
    KX_command("%o -delete", o);
}
BENCHMARK(BM_Fourier_Noisegate)->ArgNames({"s", "gate_only"})->ArgsProduct({{8, 9}, {1, 0}});

}  // namespace
