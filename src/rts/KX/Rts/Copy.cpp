// KX_Rts::copyBuffer: a block of samples from one channel format to another. Integer samples
// are left-aligned in a 32-bit word and scaled by 2147483647 against floats; integer to
// integer keeps every bit that the narrower width holds. One tight loop per pair of
// containers, chosen from a table; shifts are done in 64 bits, so widths of 32 bits or of
// none shift by 32 without undefined behaviour.
#include <array>
#include <cstring>
#include <utility>

#include "KX/Rts.h"

namespace {

enum Container { I8, I16, I24, I32, F32, F64, containers };

constexpr bool is_float(Container c) { return c == F32 || c == F64; }

struct Layout {
  Container container;
  int shift;  // 32 - significant bits, between 0 and 32
  uint32_t stride;
  bool valid;
};

Layout layout(uint32_t format) {
  const uint32_t stride = format & 0xFF;
  const int bits = static_cast<int>(format >> 8 & 0xFF);
  const int fill = static_cast<int>(format >> 16 & 0xFF);
  if (format >> 24) return {bits == 64 ? F64 : F32, 0, stride, true};
  static constexpr Container by_bytes[] = {I8, I16, I24, I32};
  const int bytes = (bits + fill) / 8;
  if (bytes < 1 || bytes > 4) return {I8, 0, stride, false};
  return {by_bytes[bytes - 1], bits >= 32 ? 0 : 32 - bits, stride, true};
}

template <Container C>
int32_t read_int(const unsigned char* p) {
  if constexpr (C == I8) {
    return static_cast<signed char>(p[0]);
  } else if constexpr (C == I16) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
  } else if constexpr (C == I24) {
    return p[0] | p[1] << 8 | static_cast<signed char>(p[2]) * 65536;
  } else {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <Container C>
double read_float(const unsigned char* p) {
  if constexpr (C == F64) {
    double x;
    std::memcpy(&x, p, 8);
    return x;
  } else {
    float x;
    std::memcpy(&x, p, 4);
    return x;
  }
}

template <Container C>
void write_int(unsigned char* p, int32_t v) {
  constexpr int bytes[] = {1, 2, 3, 4};
  std::memcpy(p, &v, bytes[C]);  // the low bytes, low byte first
}

template <Container C>
void write_float(unsigned char* p, double x) {
  if constexpr (C == F64) {
    std::memcpy(p, &x, 8);
  } else {
    const float f = static_cast<float>(x);
    std::memcpy(p, &f, 4);
  }
}

// [-1, 1]; NaN becomes 0.
inline double limit(double x) { return x > 1.0 ? 1.0 : x >= -1.0 ? x : x < -1.0 ? -1.0 : 0.0; }

inline int32_t left_align(int32_t v, int shift) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(v)) << shift));
}

inline int32_t right_align(int32_t w, int shift) { return static_cast<int32_t>(static_cast<int64_t>(w) >> shift); }

// w / 2147483647. For a float result, w/2^31 + w/2^62 (exact steps and one rounding) is
// quicker and rounds to the same float as the quotient for every 32-bit w (checked for all
// 2^32); a double result needs the quotient itself.
template <Container D>
inline double to_real(int32_t w) {
  if constexpr (D == F32) {
    const double y = w * 0x1p-31;
    return y + y * 0x1p-31;
  } else {
    return w / 2147483647.0;
  }
}

template <Container S, Container D>
void convert(unsigned char* d, const unsigned char* s, int32_t n, uint32_t d_stride, uint32_t s_stride,
             int s_shift, int d_shift) {
  for (int32_t i = 0; i < n; ++i, d += d_stride, s += s_stride) {
    if constexpr (!is_float(S) && !is_float(D)) {
      write_int<D>(d, right_align(left_align(read_int<S>(s), s_shift), d_shift));
    } else if constexpr (!is_float(S)) {
      const double x = to_real<D>(left_align(read_int<S>(s), s_shift));
      write_float<D>(d, x < -1.0 ? -1.0 : x);
    } else if constexpr (!is_float(D)) {
      const double x = limit(read_float<S>(s));
      write_int<D>(d, right_align(static_cast<int32_t>(x * 2147483647.0), d_shift));
    } else {
      write_float<D>(d, limit(read_float<S>(s)));
    }
  }
}

using Kernel = void (*)(unsigned char*, const unsigned char*, int32_t, uint32_t, uint32_t, int, int);

template <size_t... I>
constexpr auto make_kernels(std::index_sequence<I...>) {
  return std::array<Kernel, sizeof...(I)>{
      convert<static_cast<Container>(I / containers), static_cast<Container>(I % containers)>...};
}

}  // namespace

KX_error KX_Rts::copyBuffer(Chan* destination, const Chan* source) {
  static constexpr auto kernels = make_kernels(std::make_index_sequence<containers * containers>());
  if (destination->count != source->count) {
    count_mismatches.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  const Layout s = layout(source->format);
  const Layout d = layout(destination->format);
  if (!s.valid || !d.valid) return nullptr;
  kernels[s.container * containers + d.container](static_cast<unsigned char*>(destination->samples),
                                                  static_cast<const unsigned char*>(source->samples),
                                                  source->count, d.stride, s.stride, s.shift, d.shift);
  return KX_OK;
}
