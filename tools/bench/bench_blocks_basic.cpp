// Cost per sample of the plumbing, filter and detector kernels at 512 samples per block, the
// soundpipe's cost per block apart from the samples, and a dependent 64-bit multiply chain that calibrates the core clock for the recursive
// kernels' latency bound (a 64-bit imul takes 3 cycles on current x86 cores).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "KX/Ampdet.h"

namespace {

constexpr int kBlock = 512;

// One block on noise inputs and an output of 512 samples, outside any soundpipe. Commands
// take their buffers in the order output, input, second input.
class Rig {
 public:
  explicit Rig(const char* command) {
    KX_Soundpipe* saved = std::exchange(KX_Soundpipe::current, nullptr);
    std::mt19937 gen(7);
    for (KX_Buffer*& b : buffers_) {
      KX_command("KX_Buffer -l %i", &b, kBlock);
      for (int j = 0; j < kBlock; ++j) b->primary[j] = static_cast<int32_t>(gen() >> 2) - (1 << 29);
    }
    KX_command(command, &block_, buffers_[0], buffers_[1], buffers_[2]);
    KX_Soundpipe::current = saved;
  }
  ~Rig() {
    KX_command("%o -delete", block_);
    for (KX_Buffer* b : buffers_) KX_command("%o -delete", b);
  }
  KX_Effect* block() const { return static_cast<KX_Effect*>(block_); }

 private:
  KX_Buffer* buffers_[3] = {};
  KX_Object* block_ = nullptr;
};

void BM_basic(benchmark::State& state, const char* command) {
  Rig rig(command);
  for (auto _ : state) {
    rig.block()->process();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK_CAPTURE(BM_basic, zero, "KX_Effect_Zero -o %o");
BENCHMARK_CAPTURE(BM_basic, copy, "KX_Effect_Copy -o %o -i %o -mode add");
BENCHMARK_CAPTURE(BM_basic, copy_decimate8, "KX_Effect_Copy -o %o -i %o -is 8");
BENCHMARK_CAPTURE(BM_basic, oper_add, "KX_Effect_Oper -o %o -i1 %o -i2 %o -oper add");
BENCHMARK_CAPTURE(BM_basic, oper_sub, "KX_Effect_Oper -o %o -i1 %o -i2 %o -oper sub -mode add");
BENCHMARK_CAPTURE(BM_basic, oper_mul, "KX_Effect_Oper -o %o -i1 %o -i2 %o -oper mul");
BENCHMARK_CAPTURE(BM_basic, oper_div, "KX_Effect_Oper -o %o -i1 %o -i2 %o -oper div");
BENCHMARK_CAPTURE(BM_basic, koef_mul, "KX_Effect_Koef -o %o -i %o -oper mul -k 2.");
BENCHMARK_CAPTURE(BM_basic, koef_mul_below_one, "KX_Effect_Koef -o %o -i %o -oper mul -mode add -k .5");
BENCHMARK_CAPTURE(BM_basic, koef_div, "KX_Effect_Koef -o %o -i %o -oper div -k 2.");
BENCHMARK_CAPTURE(BM_basic, gtzero, "KX_Effect_Gtzero -o %o -i %o -l 1000");
BENCHMARK_CAPTURE(BM_basic, hipass, "KX_Effect_Hipass -o %o -i %o -clock 44100 -f 50");
BENCHMARK_CAPTURE(BM_basic, lopass, "KX_Effect_Lopass -o %o -i %o -clock 44100 -f 1500");
BENCHMARK_CAPTURE(BM_basic, lopass_sub, "KX_Effect_Lopass -o %o -i %o -clock 44100 -f 1500 -mode sub");
BENCHMARK_CAPTURE(BM_basic, bapass, "KX_Effect_Bapass -o %o -i %o -clock 44100 -f 1500 -q .707");
BENCHMARK_CAPTURE(BM_basic, bapass_sub, "KX_Effect_Bapass -o %o -i %o -clock 44100 -f 1500 -q .707 -mode sub");
BENCHMARK_CAPTURE(BM_basic, ampdet, "KX_Effect_Ampdet -o %o -i %o -clock 44100 -f1 30 -f2 30");
BENCHMARK_CAPTURE(BM_basic, ampdet_rectified, "KX_Effect_Ampdet -o %o -i %o -a %o -clock 44100 -f1 300 -f2 30");
BENCHMARK_CAPTURE(BM_basic, ampdet_two_rates, "KX_Effect_Ampdet -o %o -i %o -clock 44100 -f1 300 -f2 30");

// What the soundpipe spends on a block apart from its samples: 100 blocks of one kind run by the
// soundpipe over blocks of 1 and 32 samples, in ns per block. An empty block is a copy of a
// buffer onto itself, which only takes its buffers; a copy moves the samples too.
void BM_pipe_per_block(benchmark::State& state, bool onto_itself) {
  constexpr int kBlocks = 100;
  KX_Soundpipe* saved = KX_Soundpipe::current;
  KX_Soundpipe* pipe = nullptr;
  KX_Buffer* a = nullptr;
  KX_Buffer* b = nullptr;
  KX_command("KX_Soundpipe -bl %i", &pipe, kBlock);
  KX_command("KX_Buffer", &a);
  KX_command("KX_Buffer", &b);
  std::vector<KX_Object*> blocks(kBlocks);
  for (KX_Object*& block : blocks) KX_command("KX_Effect_Copy -i %o -o %o", &block, a, onto_itself ? a : b);
  void* ended = nullptr;
  KX_command("%o -e", pipe, &ended);
  pipe->block_length = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    pipe->process();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
  state.counters["ns_per_block"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlocks * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (KX_Object* block : blocks) KX_command("%o -delete", block);
  KX_command("%o -delete", a);
  KX_command("%o -delete", b);
  KX_command("%o -delete", pipe);
  KX_Soundpipe::current = saved;
}
BENCHMARK_CAPTURE(BM_pipe_per_block, empty, true)->Arg(1)->Arg(32);
BENCHMARK_CAPTURE(BM_pipe_per_block, copy, false)->Arg(1)->Arg(32);

#if defined(__x86_64__)
// 512 dependent 64-bit multiplies per iteration: ns per item / 3 is the cycle time.
void BM_basic_clock_imul_chain(benchmark::State& state) {
  uint64_t x = 12345;
  const uint64_t c = 0x9E3779B97F4A7C15ull;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) asm volatile("imul %1, %0" : "+r"(x) : "r"(c));
  }
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_basic_clock_imul_chain);
#endif

}  // namespace
