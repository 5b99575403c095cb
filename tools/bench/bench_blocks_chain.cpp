// The whole amplifier measured, not estimated: the real application built as a host builds
// it, at 48 kHz, with factory preset 10, "Last Hard" (every block runs: one band limited, so
// the bands are rejoined; the singing room on; the waveshaper clipping hard and
// asymmetrically), fed the built-in plucked-string phrase.
// BM_Chain times the graph alone (the soundpipe, as the application runs it per chunk);
// BM_Process the application's whole process() for a host call of 512 frames (conversion
// in, graph, conversion out through the fade, one meter), which must stay within a few
// percent of it. BM_Chain_ByBlock runs the same blocks one by one with a clock read around
// each and reports microseconds per block for every block kind (labels without their index),
// so that the dominant kinds can be named.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KX/Dist.h"
#include "KX/Effect.h"
#include "application/KX_Application.h"
#include "KX_Phrase.h"

namespace {

constexpr int32_t kBlock = 512, kRate = 48000;
using App = KX_Application;

// A block's kind: its label, without the index of the repeated S2, S3, R4 and R5.
std::string kind_of(int32_t b) {
  struct Span {
    int32_t first, last;
    const char* prefix;
  };
  static const Span kNumbered[] = {{App::I1, App::I2, "I"}, {App::L1, App::L27, "L"}, {App::D1, App::D20, "D"},
                                   {App::Q1, App::Q7, "Q"}};
  for (const Span& s : kNumbered)
    if (b >= s.first && b <= s.last) return s.prefix + std::to_string(b - s.first + 1);
  if (b >= App::S2_0 && b < App::S4) return (b - App::S2_0) % 2 ? "S3" : "S2";
  if (b >= App::R4_0 && b < App::R6) return (b - App::R4_0) % 2 ? "R5" : "R4";
  static const std::map<int32_t, const char*> kSingle = {
      {App::S1, "S1"}, {App::S4, "S4"}, {App::O1, "O1"}, {App::R1, "R1"}, {App::R2, "R2"}, {App::R3, "R3"},
      {App::R6, "R6"}, {App::W1, "W1"}, {App::W2, "W2"}, {App::W3, "W3"}, {App::R7, "R7"}, {App::M1, "M1"},
      {App::M2, "M2"}};
  return kSingle.at(b);
}

struct Amplifier {
  std::unique_ptr<App> app = std::make_unique<App>();
  KX_Soundpipe* pipe = nullptr;
  std::map<std::string, KX_Buffer*> buffers;              // by the names they are created with
  std::vector<std::pair<std::string, KX_Effect*>> chain;  // kind and block, in processing order
  std::vector<float> signal = std::vector<float>(4 * kRate);
  std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
  size_t at = 0;
  KX_Buffer* input = nullptr;  // buf_i

  Amplifier() {
    KX_Phrase(kRate).render(signal.data(), static_cast<int32_t>(signal.size()));
    app->presetWait = false;
    app->build();
    app->sampleRate = kRate;
    app->setSampleRate();
    app->presetIndex = 10;
    app->loadFactoryPreset();
    pipe = app->soundpipe;
    for (int32_t b = 0; b < App::kBuffers; ++b) buffers[App::bufferName(static_cast<App::Buffer>(b))] = app->buffers[b];
    for (int32_t b = 0; b < App::kBlocks; ++b) chain.emplace_back(kind_of(b), app->blocks[b]);
    input = app->buffers[App::buf_i];
    // A second of signal first: the fade of the preset load ends, the room's rings fill and
    // the envelopes settle.
    for (int i = 0; i < kRate / kBlock; ++i) process();
  }
  const float* next(int32_t n = kBlock) {
    if (at + n > signal.size()) at = 0;
    at += n;
    return signal.data() + at - n;
  }
  // One host call of kBlock frames.
  void process() { app->process(next(), left.data(), right.data(), kBlock); }
  // The graph's input for one chunk, converted as process() converts it (the phrase stays
  // within full scale).
  void feed(int32_t n = kBlock) {
    const float* x = next(n);
    for (int32_t k = 0; k < n; ++k) input->primary[k] = static_cast<int32_t>(static_cast<double>(x[k]) * 2147483648.0);
  }
  void step() {
    feed();
    pipe->process();
  }
};

// Microseconds per 512-sample block and times real time at 48 kHz, over the timed loop.
void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count(), blocks = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["us_per_block"] = 1e6 * seconds / blocks;
  state.counters["x_real_time"] = blocks * kBlock / kRate / seconds;
}

// With --benchmark_repetitions the smallest of the runs is reported as well: on a shared
// machine other work only ever adds time, so the minimum is the steadiest figure (read its
// us_per_block: the minimum of x_real_time beside it is that of the slowest run).
double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_Chain(benchmark::State& state) {
  Amplifier amp;
  const int32_t* left = amp.buffers["buf_l"]->primary;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    amp.step();
    benchmark::DoNotOptimize(left[0]);
  }
  report(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Chain)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", smallest);

void BM_Process(benchmark::State& state) {
  Amplifier amp;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    amp.process();
    benchmark::DoNotOptimize(amp.left[0]);
  }
  report(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Process)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", smallest);

// Every block kind's share in microseconds per 512-sample block (the clock reads add some
// tens of nanoseconds per block), and the share of the waveshaper's input samples beyond its
// clamp window (the bias, which moves the window, left aside). Blocks the preset switches off
// are skipped, as the soundpipe skips them; a block that does the blocks after it in the same
// pass (the speaker bank S2, the runs of filters and detectors, the shaper D8 with D9 to D12)
// is charged their time, and they show none.
void BM_Chain_ByBlock(benchmark::State& state) {
  Amplifier amp;
  std::map<std::string, double> seconds;
  int64_t beyond = 0, shaped = 0;
  KX_Buffer* over = amp.buffers["buf_dist_over"];
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    amp.feed();
    ++amp.pipe->runs;  // as the soundpipe counts its runs: blocks done ahead are passed by
    for (auto& [kind, block] : amp.chain) {
      if (!block->on || block->done_in_run == amp.pipe->runs) continue;
      if (block == amp.app->blocks[App::D8]) {
        const int64_t window = int64_t{static_cast<KX_Effect_Dist*>(block)->T.load(std::memory_order_relaxed)} * 4;
        for (int32_t j = 0; j < over->n; ++j) beyond += std::abs(int64_t{over->primary[j]}) > window;
        shaped += over->n;
      }
      const auto start = std::chrono::steady_clock::now();
      if (!block->prepared) block->prepare();  // as the soundpipe runs a block
      block->run();
      seconds[kind] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  report(state, std::chrono::steady_clock::now() - begin);
  for (auto& [kind, s] : seconds) state.counters[kind] = 1e6 * s / static_cast<double>(state.iterations());
  state.counters["D8_beyond_window"] = static_cast<double>(beyond) / static_cast<double>(shaped);
}
BENCHMARK(BM_Chain_ByBlock)->Unit(benchmark::kMicrosecond);

// The graph over blocks of 1 to 512 samples, as a host's small buffers have it: microseconds
// per run and nanoseconds per sample. A run of one sample is what a run costs apart from its
// samples.
void BM_Chain_Length(benchmark::State& state) {
  Amplifier amp;
  const auto n = static_cast<int32_t>(state.range(0));
  amp.pipe->block_length = n;
  amp.buffers["buf_dist_over"]->length_setting = 8 * n;
  amp.buffers["buf_dist_over1"]->length_setting = 8 * n;
  const int32_t* left = amp.buffers["buf_l"]->primary;
  for (auto _ : state) {
    amp.feed(n);
    amp.pipe->process();
    benchmark::DoNotOptimize(left[0]);
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * n * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Chain_Length)->Arg(1)->Arg(32)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_Build_Destroy(benchmark::State& state) {
  for (auto _ : state) {
    auto app = std::make_unique<App>();
    app->presetWait = false;
    app->build();
    app->destroy();
  }
}
BENCHMARK(BM_Build_Destroy)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

// Between presets 9 and 10, which switch the band rejoining and the waveshaper's asymmetry.
void BM_Preset_Load(benchmark::State& state) {
  Amplifier amp;
  int32_t preset = 9;
  for (auto _ : state) {
    amp.app->presetIndex = preset;
    amp.app->loadFactoryPreset();
    preset ^= 9 ^ 10;
  }
}
BENCHMARK(BM_Preset_Load)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", smallest);

}  // namespace
