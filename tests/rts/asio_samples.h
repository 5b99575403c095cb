// The ASIO sample types as a driver stores an int32 value, written out by hand for the
// tests to check the runtime's conversions against.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "KX_Asio.h"

namespace asio_samples {

constexpr int32_t every_type[] = {KX_Asio::int16_lsb,   KX_Asio::int24_lsb,   KX_Asio::int32_lsb,
                                  KX_Asio::float32_lsb, KX_Asio::float64_lsb, KX_Asio::int32_lsb16,
                                  KX_Asio::int32_lsb18, KX_Asio::int32_lsb20, KX_Asio::int32_lsb24};

inline int32_t bytes(int32_t type) {
  return type == KX_Asio::int16_lsb ? 2 : type == KX_Asio::int24_lsb ? 3 : type == KX_Asio::float64_lsb ? 8 : 4;
}

// Significant bits of the integer types held in the low bits of a 32-bit word.
inline int low_bits(int32_t type) {
  switch (type) {
    case KX_Asio::int32_lsb16: return 16;
    case KX_Asio::int32_lsb18: return 18;
    case KX_Asio::int32_lsb20: return 20;
    case KX_Asio::int32_lsb24: return 24;
    default: return 32;
  }
}

inline double full_scale(int32_t v) {
  const double x = v / 2147483647.0;
  return x < -1.0 ? -1.0 : x;
}

// How a sample of `type` holds the left-aligned value v.
inline std::vector<unsigned char> encoded(int32_t type, int32_t v) {
  std::vector<unsigned char> b(static_cast<size_t>(bytes(type)));
  auto put = [&](auto x) { std::memcpy(b.data(), &x, b.size()); };
  switch (type) {
    case KX_Asio::int16_lsb: put(static_cast<int16_t>(v >> 16)); break;
    case KX_Asio::int24_lsb: { const int32_t w = v >> 8; std::memcpy(b.data(), &w, 3); break; }
    case KX_Asio::float32_lsb: put(static_cast<float>(full_scale(v))); break;
    case KX_Asio::float64_lsb: put(full_scale(v)); break;
    default: put(v >> (32 - low_bits(type))); break;
  }
  return b;
}

// The left-aligned value of a sample of `type`.
inline int32_t decoded(int32_t type, const unsigned char* p) {
  auto limited = [](double x) { return x > 1 ? 1.0 : x >= -1 ? x : x < -1 ? -1.0 : 0.0; };
  int32_t w = 0;
  switch (type) {
    case KX_Asio::int16_lsb: { int16_t s; std::memcpy(&s, p, 2); return s * 65536; }
    case KX_Asio::int24_lsb: std::memcpy(&w, p, 3); return static_cast<int32_t>(static_cast<uint32_t>(w) << 8);
    case KX_Asio::float32_lsb: { float f; std::memcpy(&f, p, 4); return static_cast<int32_t>(limited(f) * 2147483647.0); }
    case KX_Asio::float64_lsb: { double d; std::memcpy(&d, p, 8); return static_cast<int32_t>(limited(d) * 2147483647.0); }
    default: std::memcpy(&w, p, 4); return static_cast<int32_t>(static_cast<uint32_t>(w) << (32 - low_bits(type)));
  }
}

}  // namespace asio_samples
