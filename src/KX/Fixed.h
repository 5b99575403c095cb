// Fixed-point arithmetic of the signal graph: wrapping 32-bit operations (computed in
// unsigned, as signed overflow is undefined), saturation, high products, and the six
// output modes as compile-time combiners for the block kernels.
#pragma once

#include <cstdint>
#include <type_traits>

#include "KX/Effect.h"

inline int32_t KX_wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline int32_t KX_wadd(int32_t a, int32_t b) { return KX_wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t KX_wsub(int32_t a, int32_t b) { return KX_wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t KX_wneg(int32_t a) { return KX_wrap(0u - static_cast<uint32_t>(a)); }
inline int32_t KX_wmul(int32_t a, int32_t b) { return KX_wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

inline int32_t KX_sat(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Upper 32 bits of the signed 64-bit product: floor(a * b / 2^32).
inline int32_t KX_hi(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} * b) >> 32); }

// Output modes: how a result y combines with the sample o already in the output.
struct KX_Mode_Set { static int32_t put(int32_t, int32_t y) { return y; } };
struct KX_Mode_Add { static int32_t put(int32_t o, int32_t y) { return KX_wadd(o, y); } };
struct KX_Mode_Sub { static int32_t put(int32_t o, int32_t y) { return KX_wsub(o, y); } };
struct KX_Mode_Stn { static int32_t put(int32_t, int32_t y) { return KX_wneg(y); } };
struct KX_Mode_Adn { static int32_t put(int32_t o, int32_t y) { return KX_wneg(KX_wadd(o, y)); } };
struct KX_Mode_Sbn { static int32_t put(int32_t o, int32_t y) { return KX_wsub(y, o); } };

// Calls body(M{}) with the combiner of `mode`, so that each kernel is compiled once per mode
// and its loop carries no branch on the mode.
template <class Body>
inline void KX_with_mode(int32_t mode, Body&& body) {
  switch (mode) {
    case KX_Effect::ADD: body(KX_Mode_Add{}); break;
    case KX_Effect::SUB: body(KX_Mode_Sub{}); break;
    case KX_Effect::STN: body(KX_Mode_Stn{}); break;
    case KX_Effect::ADN: body(KX_Mode_Adn{}); break;
    case KX_Effect::SBN: body(KX_Mode_Sbn{}); break;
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
