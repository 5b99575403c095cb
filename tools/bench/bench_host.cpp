// The standalone program's audio callback on a runtime the benchmark drives, at 48 kHz, with 1,
// 8 and 32 instances from the built plugin module, every one listening to an input
// (alternately the two), gates off, in blocks of 64, 128 and 256 frames (JACK's and ALSA's
// usual periods) and 480 (the Windows program's 10 ms): the time per block, times real time,
// the share of the period it takes, and the time per instance, from which one core's capacity
// follows.
#include <benchmark/benchmark.h>

#include "host_fixture.h"

namespace {

constexpr int32_t kRate = 48000;

void BM_AudioCallback(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const auto block = static_cast<int32_t>(state.range(1));
  Report_capture quiet;
  Test_Rts rts("Card", {"In 1", "In 2"}, 2, kRate, block);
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
    for (size_t k = 0; k < 2; ++k) rts.feed(k, std::vector<float>(phrase.begin() + at, phrase.begin() + at + block));
    at = (at + block) % (phrase.size() - block);
    state.ResumeTiming();
    rts.block();
  }
  const double block_seconds = static_cast<double>(block) / kRate;
  state.counters["x_realtime"] = benchmark::Counter(block_seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["period_percent"] = benchmark::Counter(
      block_seconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["us_per_instance"] =
      benchmark::Counter(count / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  host.close();
}
BENCHMARK(BM_AudioCallback)
    ->ArgNames({"instances", "frames"})
    ->ArgsProduct({{1, 8, 32}, {64, 128, 256, 480}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
