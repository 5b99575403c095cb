// processReplacing through the loaded plugin module, as a host calls it, at the host buffer
// sizes hosts use: times real time at 48 kHz and samples per second. The amplifier cuts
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

// One host buffer of `frames` per iteration through `process`, walking through a phrase.
template <class Process>
void run(benchmark::State& state, Process process) {
  const auto frames = static_cast<int32_t>(state.range(0));
  static const std::vector<float> phrase = guitar_phrase(kRate);
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  int32_t at = 0;
  for (auto _ : state) {
    process(phrase.data() + at, left.data(), right.data(), frames);
    benchmark::DoNotOptimize(left.data());
    at = (at + frames) % (kRate - 1024);
  }
  const double samples = static_cast<double>(state.iterations()) * frames;
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["x_realtime"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

void BM_ProcessReplacing(benchmark::State& state) {
  static Loaded loaded;
  if (!loaded.instance || !loaded.instance->effect) {
    state.SkipWithError("the plugin module did not load");
    return;
  }
  AEffect* e = loaded.instance->effect;
  run(state, [e](const float* in, float* l, float* r, int32_t n) {
    float* ins[1] = {const_cast<float*>(in)};
    float* outs[2] = {l, r};
    e->processReplacing(e, ins, outs, n);
  });
}

// The application's own process at the same sizes: what the plugin adds is the difference.
void BM_ApplicationProcess(benchmark::State& state) {
  static Reference reference;
  static const bool ready = reference.render(10, guitar_phrase(1024), 512) != 0;  // 48 kHz, preset 10
  benchmark::DoNotOptimize(ready);
  run(state, [](const float* in, float* l, float* r, int32_t n) { reference.app.process(in, l, r, n); });
}

BENCHMARK(BM_ProcessReplacing)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->MinTime(1.0);
// 0 frames: the one meter update of a call alone.
BENCHMARK(BM_ApplicationProcess)->Arg(0)->Arg(32)->Arg(512)->MinTime(1.0);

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
