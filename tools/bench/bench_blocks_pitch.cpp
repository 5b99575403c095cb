// The pitch blocks at 512 samples per block, on a 200 Hz sine at 48 kHz (the multipliers'
// cost depends on how often the signal crosses zero).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "KX/Freqmul.h"
#include "KX/Shift.h"

namespace {

constexpr int32_t kBlock = 512;

void run_block(benchmark::State& state, const char* command) {
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer *in = nullptr, *out = nullptr;
  KX_Object* block = nullptr;
  KX_command("KX_Soundpipe -bl %i", &pipe, kBlock);
  KX_command("KX_Buffer", &in);
  KX_command("KX_Buffer", &out);
  KX_command(command, &block, in, out);
  // One second of the sine (a whole number of periods), copied in block by block.
  std::vector<int32_t> sine(48000);
  for (size_t t = 0; t < sine.size(); ++t) sine[t] = static_cast<int32_t>((1 << 30) * std::sin(2 * std::numbers::pi * 200 * t / 48000));
  size_t at = 0;
  for (auto _ : state) {
    std::copy_n(sine.begin() + at, kBlock, in->primary);
    at = (at + kBlock) % (sine.size() - kBlock);
    pipe->process();
    benchmark::DoNotOptimize(out->primary[kBlock - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  KX_command("%o -delete", block);
  KX_command("%o -delete", out);
  KX_command("%o -delete", in);
  KX_command("%o -delete", pipe);
  KX_Soundpipe::current = saved;
}

void BM_Pitch_Shift(benchmark::State& s) { run_block(s, "KX_Effect_Shift -i %o -o %o -clock 48000 -s -300"); }
void BM_Pitch_Nshift(benchmark::State& s) { run_block(s, "KX_Effect_Nshift -i %o -o %o -clock 48000 -s -300"); }
void BM_Pitch_Freqmul(benchmark::State& s) { run_block(s, "KX_Effect_Freqmul -i %o -o %o -clock 48000 -k 2"); }
void BM_Pitch_Nefreqmul(benchmark::State& s) { run_block(s, "KX_Effect_Nefreqmul -i %o -o %o -clock 48000 -k 2"); }

BENCHMARK(BM_Pitch_Shift);
BENCHMARK(BM_Pitch_Nshift);
BENCHMARK(BM_Pitch_Freqmul);
BENCHMARK(BM_Pitch_Nefreqmul);

}  // namespace
