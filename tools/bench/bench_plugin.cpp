// processReplacing through the loaded plugin module, as a host calls it, at the host buffer
// sizes hosts use: times real time at 48 kHz and nanoseconds per sample. The amplifier cuts
// every call into chunks of at most 512 frames and updates one meter per call, so small host
// buffers pay only that per-call share. Factory preset 10 (every block running), restored as a
// host restores it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "reference.h"
#include "vst_host.h"

namespace {

constexpr int32_t kRate = 48000;

struct Loaded {
  Vst_Module module;
  std::unique_ptr<Vst_Instance> instance;
  Loaded() {
    if (!module.loaded()) return;
    instance = std::make_unique<Vst_Instance>(module);
    if (!instance->effect) return;
    instance->start(kRate);
    instance->restore(Reference::saved_state(10));
  }
};

void BM_ProcessReplacing(benchmark::State& state) {
  static Loaded loaded;
  if (!loaded.instance || !loaded.instance->effect) {
    state.SkipWithError("the plugin module did not load");
    return;
  }
  AEffect* e = loaded.instance->effect;
  const auto frames = static_cast<int32_t>(state.range(0));
  const std::vector<float> phrase = guitar_phrase(kRate);
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  float* outs[2] = {left.data(), right.data()};
  int32_t at = 0;
  for (auto _ : state) {
    float* ins[1] = {const_cast<float*>(phrase.data()) + at};
    e->processReplacing(e, ins, outs, frames);
    benchmark::DoNotOptimize(left.data());
    at = (at + frames) % (kRate - 1024);
  }
  const double samples = static_cast<double>(state.iterations()) * frames;
  state.counters["x_realtime"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
  state.counters["ns_per_sample"] =
      benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessReplacing)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  Vst_Module::path = TESSEL_PLUGIN_MODULE;
  if (argc > 1 && argv[1][0] != '-') {  // another module than the one built beside
    Vst_Module::path = argv[1];
    --argc;
    ++argv;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
