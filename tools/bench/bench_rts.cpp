// KX_Rts::copyBuffer for the pairs the runtimes and the standalone host use on every channel
// of every block: one channel of an interleaved stereo block of 16, 24 or 32 bits (the wave
// interface's) to the host's 32-bit integers or floats, and back. 480 frames: 10 ms at 48 kHz.
#include <benchmark/benchmark.h>

#include <vector>

#include "KX/Rts.h"

namespace {

constexpr int32_t frames = 480;

void copy(benchmark::State& state, uint32_t from, uint32_t to) {
  std::vector<unsigned char> source(frames * 8), destination(frames * 8);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 37 + 11);
  KX_Rts::Chan s("source", from, frames), d("destination", to, frames);
  s.samples = source.data();
  d.samples = destination.data();
  for (auto _ : state) {
    KX_Rts::copyBuffer(&d, &s);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  // CPU time per sample, shown in seconds with a prefix (n, p).
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr uint32_t stereo16 = KX_Rts::interleaved(2, 16), stereo24 = KX_Rts::interleaved(2, 24),
                   stereo32 = KX_Rts::interleaved(2, 32);

BENCHMARK_CAPTURE(copy, stereo16_to_int32, stereo16, KX_Rts::format_int32);
BENCHMARK_CAPTURE(copy, stereo24_to_int32, stereo24, KX_Rts::format_int32);
BENCHMARK_CAPTURE(copy, stereo32_to_int32, stereo32, KX_Rts::format_int32);
BENCHMARK_CAPTURE(copy, stereo16_to_float, stereo16, KX_Rts::format_float);
BENCHMARK_CAPTURE(copy, stereo24_to_float, stereo24, KX_Rts::format_float);
BENCHMARK_CAPTURE(copy, stereo32_to_float, stereo32, KX_Rts::format_float);
BENCHMARK_CAPTURE(copy, int32_to_stereo16, KX_Rts::format_int32, stereo16);
BENCHMARK_CAPTURE(copy, int32_to_stereo24, KX_Rts::format_int32, stereo24);
BENCHMARK_CAPTURE(copy, int32_to_stereo32, KX_Rts::format_int32, stereo32);
BENCHMARK_CAPTURE(copy, float_to_stereo16, KX_Rts::format_float, stereo16);
BENCHMARK_CAPTURE(copy, float_to_stereo24, KX_Rts::format_float, stereo24);
BENCHMARK_CAPTURE(copy, float_to_stereo32, KX_Rts::format_float, stereo32);
BENCHMARK_CAPTURE(copy, int32_to_float, KX_Rts::format_int32, KX_Rts::format_float);

}  // namespace
