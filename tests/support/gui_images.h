// "KXIF" pictures and "KXVF" film strips built in memory, for the GUI tests and benchmarks.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KX/Pic/Base.h"

using Bytes = std::vector<unsigned char>;
using Pixels = std::vector<KX_Pix_A32>;  // row-major

inline KX_Pix_A32 grey(uint8_t c, uint8_t a) { return {c, c, c, a}; }

inline void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void put_pixels(Bytes& b, const Pixels& p) {
  const auto* raw = reinterpret_cast<const unsigned char*>(p.data());
  b.insert(b.end(), raw, raw + 4 * p.size());
}

inline Bytes kxif(int32_t w, int32_t h, const Pixels& p) {
  Bytes b{'K', 'X', 'I', 'F'};
  put_u32(b, w);
  put_u32(b, h);
  put_pixels(b, p);
  return b;
}

// A film strip of w x h frames. With share, tiles that repeat are stored once; tile pixels
// outside the frame hold an opaque marker colour, so drawing them would show.
inline Bytes kxvf(int32_t w, int32_t h, const std::vector<Pixels>& frames, bool share = true) {
  const KX_Pix_A32 marker{1, 2, 250, 255};
  const int32_t cols = (w - 1) / 4 + 1, rows = (h - 1) / 4 + 1;
  std::vector<Pixels> tiles;
  std::map<std::string, uint16_t> stored;  // tile bytes -> number
  std::vector<uint16_t> index;
  for (const Pixels& f : frames) {
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        Pixels t(16, marker);
        for (int32_t y = 0; y < 4; ++y)
          for (int32_t x = 0; x < 4; ++x)
            if (4 * c + x < w && 4 * r + y < h) t[4 * y + x] = f[(4 * r + y) * w + 4 * c + x];
        const std::string key(reinterpret_cast<const char*>(t.data()), 64);
        auto found = share ? stored.find(key) : stored.end();
        if (found == stored.end()) {
          found = stored.insert_or_assign(key, static_cast<uint16_t>(tiles.size())).first;
          tiles.push_back(t);
        }
        index.push_back(found->second);
      }
    }
  }
  Bytes b{'K', 'X', 'V', 'F'};
  put_u32(b, w);
  put_u32(b, h);
  put_u32(b, static_cast<uint32_t>(tiles.size()));
  put_u32(b, static_cast<uint32_t>(frames.size()));
  for (const Pixels& t : tiles) put_pixels(b, t);
  for (uint16_t i : index) {
    b.push_back(static_cast<unsigned char>(i));
    b.push_back(static_cast<unsigned char>(i >> 8));
  }
  return b;
}

// A frame of one colour whose top-left pixel is transparent (a "round" control's corner).
inline Pixels cornered(int32_t w, int32_t h, KX_Pix_A32 colour) {
  Pixels p(static_cast<size_t>(w) * h, colour);
  p[0] = {0, 0, 0, 0};
  return p;
}

// Frame f of an n-frame strip: colour (f, 255 - f, 9), cornered.
inline std::vector<Pixels> numbered_frames(int32_t w, int32_t h, int32_t n) {
  std::vector<Pixels> frames;
  for (int32_t f = 0; f < n; ++f)
    frames.push_back(cornered(w, h, {static_cast<uint8_t>(f), static_cast<uint8_t>(255 - f), 9, 255}));
  return frames;
}

