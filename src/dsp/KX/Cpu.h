// Runtime choice of instruction set for the throughput-bound kernels: the build targets the
// baseline (SSE2), and a kernel body given to KX_dispatch is compiled a second time for AVX2
// and taken when the processor and the operating system support it. AVX2 leaves FMA off, so
// floating point inside a body rounds as in the baseline build; the integer kernels are exact
// either way.
#pragma once

#include <cstdlib>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN64)
// Not on 64-bit Windows: GCC does not realign the stack there for the 32-byte spills of AVX
// code, so such a body could fault on a misaligned store.
#define KX_CPU_DISPATCH 1
#else
#define KX_CPU_DISPATCH 0
#endif

// The instruction set a body is compiled for, as the body's argument: a kernel may shape its
// loops for it (the arithmetic stays the same).
struct KX_Isa_Base {
  static constexpr bool avx2 = false;
};
struct KX_Isa_Avx2 {
  static constexpr bool avx2 = true;
};

// TESSEL_ISA=baseline in the environment keeps the baseline kernels even where AVX2 exists,
// so that a test (or a benchmark) can show that both give the same samples.
inline bool KX_cpu_baseline_forced() {
  const char* isa = std::getenv("TESSEL_ISA");
  return isa && std::strcmp(isa, "baseline") == 0;
}

#if KX_CPU_DISPATCH
// Read once at start-up, so that the audio thread only loads a flag. (The library also checks
// that the OS saves the YMM registers before it reports AVX2.)
inline const bool KX_cpu_avx2 =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) && !KX_cpu_baseline_forced();
#else
inline const bool KX_cpu_avx2 = false;
#endif

#if KX_CPU_DISPATCH
// flatten inlines everything the body calls, so the whole kernel takes the target.
template <class Body>
__attribute__((target("avx2"), flatten)) auto KX_run_avx2(Body body) {
  return body(KX_Isa_Avx2{});
}
#endif

// Runs body(isa) and returns its result, the AVX2 compilation of it when the processor has
// AVX2. The body is taken by value and should capture by value: a kernel's counts and
// pointers then live in registers, where a store through an output pointer cannot be taken
// to change them.
template <class Body>
inline auto KX_dispatch(Body body) {
#if KX_CPU_DISPATCH
  if (KX_cpu_avx2) return KX_run_avx2(body);
#endif
  return body(KX_Isa_Base{});
}
