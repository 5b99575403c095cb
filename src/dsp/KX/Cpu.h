// Runtime choice of instruction set for the throughput-bound kernels: the build targets the
// baseline (SSE2), and a kernel body given to KX_dispatch is compiled again for AVX2 and for
// AVX-512 (F, BW, DQ, VL) and the best one the processor and the operating system support is
// taken. Neither leaves room for fused multiply-adds (the build turns contraction off), so
// floating point inside a body rounds as in the baseline build; the integer kernels are exact
// on every path.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN64)
// Not on 64-bit Windows: GCC does not realign the stack there for the 32-byte spills of AVX
// code, so such a body could fault on a misaligned store. The vector bodies use GCC's builtins
// and its vector ABI: a clang build (the fuzzing one) runs the baseline kernels.
#define KX_CPU_DISPATCH 1
#else
#define KX_CPU_DISPATCH 0
#endif

// The instruction sets, in the order each includes the one before.
enum class KX_Isa_Level { baseline, avx2, avx512 };

// The instruction set a body is compiled for, as the body's argument: a kernel may shape its
// loops for it (the arithmetic stays the same). AVX-512 is AVX2 and more: a form written for
// AVX2 serves it too.
struct KX_Isa_Base {
  static constexpr bool avx2 = false;
  static constexpr bool avx512 = false;
};
struct KX_Isa_Avx2 {
  static constexpr bool avx2 = true;
  static constexpr bool avx512 = false;
};
struct KX_Isa_Avx512 : KX_Isa_Avx2 {
  static constexpr bool avx512 = true;
};

// TESSEL_ISA=baseline, avx2 or avx512 in the environment caps the choice, so that a test (or a
// benchmark) can show that every path gives the same samples; a level the processor lacks
// leaves the best it has.
inline KX_Isa_Level KX_cpu_isa_asked() {
  const char* isa = std::getenv("TESSEL_ISA");
  if (isa && std::strcmp(isa, "baseline") == 0) return KX_Isa_Level::baseline;
  if (isa && std::strcmp(isa, "avx2") == 0) return KX_Isa_Level::avx2;
  return KX_Isa_Level::avx512;
}

#if KX_CPU_DISPATCH
// What the processor has. (The library also checks that the OS saves the YMM and ZMM
// registers before it reports AVX2 and AVX-512.)
inline KX_Isa_Level KX_cpu_isa_supported() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl"))
    return KX_Isa_Level::avx512;
  return __builtin_cpu_supports("avx2") ? KX_Isa_Level::avx2 : KX_Isa_Level::baseline;
}
#else
inline KX_Isa_Level KX_cpu_isa_supported() { return KX_Isa_Level::baseline; }
#endif

// Read once at start-up, so that the audio thread only loads a word.
inline const KX_Isa_Level KX_cpu_isa = std::min(KX_cpu_isa_supported(), KX_cpu_isa_asked());
inline const bool KX_cpu_avx2 = KX_cpu_isa >= KX_Isa_Level::avx2;

inline const char* KX_cpu_isa_name(KX_Isa_Level level) {
  static const char* const kNames[] = {"baseline", "AVX2", "AVX-512"};
  return kNames[static_cast<int>(level)];
}

#if KX_CPU_DISPATCH
#define KX_TARGET_AVX2 __attribute__((target("avx2")))
#define KX_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl")))

// flatten inlines everything the body calls, so the whole kernel takes the target.
template <class Body>
KX_TARGET_AVX2 __attribute__((flatten)) auto KX_run_avx2(Body body) {
  return body(KX_Isa_Avx2{});
}
template <class Body>
KX_TARGET_AVX512 __attribute__((flatten)) auto KX_run_avx512(Body body) {
  return body(KX_Isa_Avx512{});
}
#endif

// Runs body(isa) and returns its result, the AVX-512 or AVX2 compilation of it where the
// processor has that. The body is taken by value and should capture by value: a kernel's
// counts and pointers then live in registers, where a store through an output pointer cannot
// be taken to change them.
template <class Body>
inline auto KX_dispatch(Body body) {
#if KX_CPU_DISPATCH
  if (KX_cpu_isa == KX_Isa_Level::avx512) return KX_run_avx512(body);
  if (KX_cpu_isa == KX_Isa_Level::avx2) return KX_run_avx2(body);
#endif
  return body(KX_Isa_Base{});
}
