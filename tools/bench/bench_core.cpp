// Cost of the command interpreter: a retuning command, a query with write-back, and the
// creation and deletion of an object.
#include <benchmark/benchmark.h>

#include "KX/Buffer.h"
#include "KX_command.h"

namespace {

// A retuning command as the application issues them: the class is the object's own.
void BM_Retune(benchmark::State& state) {
  KX_Buffer* buffer = nullptr;
  KX_command("KX_Buffer", &buffer);
  double f = 440.0;
  for (auto _ : state) {
    KX_command("%o -limit %f", buffer, f);
    f += 1.0;
  }
  benchmark::DoNotOptimize(buffer->limit);
  KX_command("%o -delete", buffer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Retune);

// The class named in the head: a scan of the table, then of the class's parameters.
void BM_RetuneNamedClass(benchmark::State& state) {
  KX_Buffer* buffer = nullptr;
  KX_command("KX_Buffer", &buffer);
  for (auto _ : state) KX_command("KX_Buffer %o -limit %f", buffer, 2.5);
  KX_command("%o -delete", buffer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RetuneNamedClass);

void BM_QueryWriteBack(benchmark::State& state) {
  KX_Buffer* buffer = nullptr;
  KX_command("KX_Buffer", &buffer);
  int32_t limit = 0;
  for (auto _ : state) {
    KX_command("%o -limit", buffer, &limit);
    benchmark::DoNotOptimize(limit);
  }
  KX_command("%o -delete", buffer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryWriteBack);

// Two commands per iteration: the buffer's creation and its deletion.
void BM_CreateDelete(benchmark::State& state) {
  for (auto _ : state) {
    KX_Buffer* buffer = nullptr;
    KX_command("KX_Buffer", &buffer);
    KX_command("%o -delete", buffer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDelete);

}  // namespace
