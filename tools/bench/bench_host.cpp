// The standalone program's audio callback on a runtime the benchmark drives, at 48 kHz and
// 480-frame blocks (10 ms), with 1, 8 and 32 instances from the built plugin module, every one
// listening to an input (alternately the two), gates off: the time per block, times real
// time, and the time per instance, from which one core's capacity follows (10 ms over it).
#include <benchmark/benchmark.h>

#include "host_fixture.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kBlock = 480;

void BM_AudioCallback(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  Report_capture quiet;
  Test_Rts rts("Card", {"In 1", "In 2"}, 2, kRate, kBlock);
  KX_Host host;
  host.entry = plugin_entry();
  if (!host.entry || !host.start()) {
    state.SkipWithError("no plugin entry or runtime");
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    host.command(0x3000);
    host.command(0x6000 + i % 2);
  }
  const std::vector<float> phrase = guitar_phrase(kRate * 4);
  size_t at = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t k = 0; k < 2; ++k) rts.feed(k, std::vector<float>(phrase.begin() + at, phrase.begin() + at + kBlock));
    at = (at + kBlock) % (phrase.size() - kBlock);
    state.ResumeTiming();
    rts.block();
  }
  const double block_seconds = static_cast<double>(kBlock) / kRate;
  state.counters["x_realtime"] = benchmark::Counter(block_seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["us_per_instance"] =
      benchmark::Counter(count / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  host.close();
}
BENCHMARK(BM_AudioCallback)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
