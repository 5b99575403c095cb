// Fixed-point arithmetic of the signal graph: wrapping 32-bit operations (computed in
// unsigned, as signed overflow is undefined), saturation, high products, and the six
// output modes as compile-time combiners for the block kernels.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "KX/Cpu.h"
#include "KX/Mode.h"

// Vectors go by value only between inline functions, never across translation units, so the
// ABI note about returning 32-byte vectors from baseline code does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

inline int32_t KX_wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t KX_wadd(int32_t a, int32_t b) { return KX_wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t KX_wsub(int32_t a, int32_t b) { return KX_wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t KX_wneg(int32_t a) { return KX_wrap(0u - static_cast<uint32_t>(a)); }
inline int32_t KX_wmul(int32_t a, int32_t b) { return KX_wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

inline int32_t KX_sat(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Saturating forms of KX_wadd and KX_wsub, for whatever is kept or fed back: the exact result
// clamped to the int32 range, so the same as the wrapping forms wherever those do not wrap.
// An overflow always goes the way of a's sign.
inline int32_t KX_sadd(int32_t a, int32_t b) {
  int32_t s;
  return __builtin_add_overflow(a, b, &s) ? (a >> 31) ^ INT32_MAX : s;
}
inline int32_t KX_ssub(int32_t a, int32_t b) {
  int32_t s;
  return __builtin_sub_overflow(a, b, &s) ? (a >> 31) ^ INT32_MAX : s;
}


// Upper 32 bits of the signed 64-bit product: floor(a * b / 2^32).
inline int32_t KX_hi(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 32); }

// Output modes: how a result y combines with the sample o already in the output.
// put takes int32 samples, or the unsigned patterns of several in a vector (which wrap alike).
struct KX_Mode_Set {
  static constexpr int32_t mode = KX_Mode::SET;
  template <class T> static T put(T, T y) { return y; }
};
struct KX_Mode_Add {
  static constexpr int32_t mode = KX_Mode::ADD;
  static int32_t put(int32_t o, int32_t y) { return KX_wadd(o, y); }
  template <class T> static T put(T o, T y) { return o + y; }
};
struct KX_Mode_Sub {
  static constexpr int32_t mode = KX_Mode::SUB;
  static int32_t put(int32_t o, int32_t y) { return KX_wsub(o, y); }
  template <class T> static T put(T o, T y) { return o - y; }
};
struct KX_Mode_Stn {
  static constexpr int32_t mode = KX_Mode::STN;
  static int32_t put(int32_t, int32_t y) { return KX_wneg(y); }
  template <class T> static T put(T, T y) { return T{} - y; }
};
struct KX_Mode_Adn {
  static constexpr int32_t mode = KX_Mode::ADN;
  static int32_t put(int32_t o, int32_t y) { return KX_wneg(KX_wadd(o, y)); }
  template <class T> static T put(T o, T y) { return T{} - (o + y); }
};
struct KX_Mode_Sbn {
  static constexpr int32_t mode = KX_Mode::SBN;
  static int32_t put(int32_t o, int32_t y) { return KX_wsub(y, o); }
  template <class T> static T put(T o, T y) { return y - o; }
};

// Calls body(M{}) with the combiner of `mode`, so that each kernel is compiled once per mode
// and its loop carries no branch on the mode.
template <class Body>
inline void KX_with_mode(int32_t mode, Body&& body) {
  switch (mode) {
    case KX_Mode::ADD: body(KX_Mode_Add{}); break;
    case KX_Mode::SUB: body(KX_Mode_Sub{}); break;
    case KX_Mode::STN: body(KX_Mode_Stn{}); break;
    case KX_Mode::ADN: body(KX_Mode_Adn{}); break;
    case KX_Mode::SBN: body(KX_Mode_Sbn{}); break;
    default: body(KX_Mode_Set{}); break;
  }
}

// KX_truncate for doubles, inline for kernels that convert per sample or per bin: toward
// zero, saturating to the int32 range, NaN gives 0.
inline int32_t KX_truncate_double(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return v == v ? static_cast<int32_t>(v) : 0;
}

// Quotients known to fit in 32 bits. On x86 the 64/32 divide takes a fraction of the time of
// the 64/64 one (or of a library call on 32-bit x86), and with the quotient bounded it cannot
// fault. Q = int32_t truncates toward zero; Q = uint32_t is the unsigned floor.
template <class Q>
inline Q KX_divide_narrow(std::conditional_t<std::is_signed_v<Q>, int64_t, uint64_t> num, Q den) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  Q q, r;
  const Q low = static_cast<Q>(num), high = static_cast<Q>(num >> 32);
  if constexpr (std::is_signed_v<Q>)
    __asm__("idivl %4" : "=a"(q), "=d"(r) : "0"(low), "1"(high), "rm"(den) : "cc");
  else
    __asm__("divl %4" : "=a"(q), "=d"(r) : "0"(low), "1"(high), "rm"(den) : "cc");
  return q;
#else
  return static_cast<Q>(num / den);
#endif
}

// --- eight lanes at a time, for the throughput-bound kernels compiled for AVX2 ---
//
// GCC turns a multiply of 64-bit vector lanes into three 32-bit ones, and its own
// vectorisation of 32x32->64 products spends most of its time repacking them into order.
// Here the products stay where the multiplier leaves them, even and odd lanes apart, and one
// blend takes the wanted 32 bits of each. All of it is vector-extension code except the
// signed even-lane multiply itself, which GCC does not derive from such code and SSE2 lacks:
// baseline kernels keep their scalar or unsigned forms.


typedef int32_t KX_v8i __attribute__((vector_size(32)));
typedef uint32_t KX_v8u __attribute__((vector_size(32)));
typedef uint64_t KX_v4q __attribute__((vector_size(32)));

// A vector's worth of words from memory and back, at any alignment.
template <class V, class T>
inline V KX_load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V, class T>
inline void KX_store(T* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// KX_sadd on the unsigned patterns of int32 words, one word (uint32_t) or eight lanes (KX_v8u),
// without branches, so that loops of it vectorise: an overflow shows as a sum whose sign
// differs from both operands'.
template <class U>
inline U KX_sadd_bits(U a, U b) {
  const U s = a + b;
  const U overflow = 0u - (((a ^ s) & (b ^ s)) >> 31);  // all ones or zero
  const U end = (a >> 31) + 0x7FFFFFFFu;                 // INT32_MAX, or INT32_MIN for a negative a
  return (end & overflow) | (s & ~overflow);
}

// The signed 64-bit products of eight pairs of lanes.
struct KX_Products {
  KX_v4q even, odd;  // of lanes 0, 2, 4, 6 and of lanes 1, 3, 5, 7, in 64-bit lanes

  // Bits Shift to Shift + 31 of each product, for 0 < Shift <= 32, in lane order.
  template <int Shift>
  KX_v8u bits() const {
    const KX_v8u low = reinterpret_cast<KX_v8u>(even >> Shift);
    const KX_v8u high = reinterpret_cast<KX_v8u>(odd << (32 - Shift));
    return __builtin_shufflevector(low, high, 0, 9, 2, 11, 4, 13, 6, 15);
  }
};

#if KX_CPU_DISPATCH
// The multiplier reads lanes 0, 2, 4, 6; shifting the 64-bit lanes brings the odd ones there.
KX_TARGET_AVX2 inline KX_v8i KX_odd_lanes(const KX_v8i& v) {
  return reinterpret_cast<KX_v8i>(reinterpret_cast<KX_v4q>(v) >> 32);
}

KX_TARGET_AVX2 inline KX_Products KX_products(KX_Isa_Avx2, const KX_v8i& a, const KX_v8i& b) {
  return {reinterpret_cast<KX_v4q>(__builtin_ia32_pmuldq256(a, b)),
          reinterpret_cast<KX_v4q>(__builtin_ia32_pmuldq256(KX_odd_lanes(a), KX_odd_lanes(b)))};
}

// One factor for all lanes: it needs no moving for the odd lanes.
KX_TARGET_AVX2 inline KX_Products KX_products(KX_Isa_Avx2, const KX_v8i& a, int32_t b) {
  const KX_v8i all = {b, b, b, b, b, b, b, b};
  return {reinterpret_cast<KX_v4q>(__builtin_ia32_pmuldq256(a, all)),
          reinterpret_cast<KX_v4q>(__builtin_ia32_pmuldq256(KX_odd_lanes(a), all))};
}
#endif

// --- 64-bit lanes, for recursions that run side by side, a lane for each ---
//
// Each lane holds an int32 value sign-extended, or an exact sum of such products; the word is
// one lane in the baseline, four for AVX2 and eight for AVX-512. GCC forms additions, shifts
// and selects of the vectors itself; the multiply of the low 32 bits is the one operation
// written out, as GCC would take the slower full 64-bit one.
typedef int64_t KX_q4 __attribute__((vector_size(32)));
typedef int64_t KX_q8 __attribute__((vector_size(64)));

template <class Isa>
struct KX_Lanes_Of {
  using type = int64_t;
};
#if KX_CPU_DISPATCH
template <>
struct KX_Lanes_Of<KX_Isa_Avx2> {
  using type = KX_q4;
};
template <>
struct KX_Lanes_Of<KX_Isa_Avx512> {
  using type = KX_q8;
};
#endif
template <class Isa>
using KX_Lanes = typename KX_Lanes_Of<Isa>::type;
template <class V>
constexpr int KX_lane_count = sizeof(V) / sizeof(int64_t);

// The signed products of the lanes' low 32 bits: exact for lanes that hold int32 values.
inline int64_t KX_mul_low(int64_t a, int64_t b) { return int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b); }
#if KX_CPU_DISPATCH
KX_TARGET_AVX2 inline KX_q4 KX_mul_low(const KX_q4& a, const KX_q4& b) {
  return reinterpret_cast<KX_q4>(__builtin_ia32_pmuldq256(reinterpret_cast<KX_v8i>(a), reinterpret_cast<KX_v8i>(b)));
}
typedef int32_t KX_v16i __attribute__((vector_size(64)));
typedef long long KX_v8ll __attribute__((vector_size(64)));  // the builtins' own lane type
KX_TARGET_AVX512 inline KX_q8 KX_mul_low(const KX_q8& a, const KX_q8& b) {
  return reinterpret_cast<KX_q8>(__builtin_ia32_pmuldq512_mask(reinterpret_cast<KX_v16i>(a), reinterpret_cast<KX_v16i>(b),
                                                               KX_v8ll{}, static_cast<unsigned char>(0xFF)));
}
#endif

// Every lane x. (GCC builds an eight-lane vector of one value inside a loop lane by lane, with
// a masked broadcast each; the builtin is the one broadcast.)
template <class V>
inline V KX_splat(int64_t x) {
  return V{} + x;
}
#if KX_CPU_DISPATCH
template <>
KX_TARGET_AVX512 inline KX_q8 KX_splat<KX_q8>(int64_t x) {
  return reinterpret_cast<KX_q8>(__builtin_ia32_pbroadcastq512_gpr_mask(x, KX_v8ll{}, static_cast<unsigned char>(0xFF)));
}
#endif

// The sum of the lanes, by halves in the vector unit.
typedef int64_t KX_q2 __attribute__((vector_size(16)));
inline int64_t KX_lane_sum(const KX_q4& v) {
  const KX_q2 half = __builtin_shufflevector(v, v, 0, 1) + __builtin_shufflevector(v, v, 2, 3);
  return half[0] + half[1];
}
inline int64_t KX_lane_sum(const KX_q8& v) {
  return KX_lane_sum(__builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7));
}

// Lanes clamped to the int32 range.
template <class V>
inline V KX_sat_lanes(V v) {
  const V high = V{} + INT32_MAX, low = V{} + INT32_MIN;
  v = v > high ? high : v;
  return v < low ? low : v;
}
