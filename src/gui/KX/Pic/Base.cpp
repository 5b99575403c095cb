#include "KX/Pic/Base.h"

#include <algorithm>
#include <cstring>

#include "KX_cfuncs.h"

namespace {

uint32_t read_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Repetition index of a coordinate; computed once per row or run, never per pixel.
int32_t wrap(int32_t v, int32_t m) {
  const int32_t r = v % m;
  return r < 0 ? r + m : r;
}

}  // namespace

template <class TPix>
void KX_Pic_Base<TPix>::resize(int32_t w, int32_t h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  storage_ = KX_allocate<TPix>(static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
  pixels = storage_.get();
  // Storage that cannot be had leaves an empty picture, as a failed DIB section does.
  width = pixels ? w : 0;
  height = pixels ? h : 0;
}

template <class TPix>
bool KX_Pic_Base<TPix>::map(const void* bytes) {
  if (!bytes) return false;
  const auto* b = static_cast<const unsigned char*>(bytes);
  if (std::memcmp(b, "KXIF", 4) != 0) {
    KX_error_func(__FILE__, __LINE__, "KX_Pic_Base<TPix>::map", __DATE__, __TIME__, "Invalid KXIF header");
    return false;
  }
  width = static_cast<int32_t>(read_u32(b + 4));
  height = static_cast<int32_t>(read_u32(b + 8));
  pixels = reinterpret_cast<TPix*>(const_cast<unsigned char*>(b + 12));  // read-only: only blended from
  return true;
}

template <class TPix>
void KX_Pic_Base<TPix>::blend(KX_Pic_Base& target, int32_t x, int32_t y, const KX_Rect* rect) const {
  if (!pixels || !rect || width <= 0 || height <= 0) return;
  const int32_t columns = rect->right - rect->left;
  if (columns <= 0) return;
  const int32_t first_sx = wrap(rect->left, width);
  int32_t sy = wrap(rect->top, height);
  for (int32_t ty = y; ty < y + (rect->bottom - rect->top); ++ty) {
    const TPix* src = row(sy);
    TPix* dst = target.row(ty) + x;
    // The row in runs of contiguous source pixels: the first from left mod width, then whole rows.
    int32_t sx = first_sx;
    for (int32_t left = columns; left > 0;) {
      const int32_t run = std::min(left, width - sx);
      const TPix* s = src + sx;
      for (int32_t i = 0; i < run; ++i) KX_blend_pixel(dst[i], s[i]);
      dst += run;
      left -= run;
      sx = 0;
    }
    if (++sy == height) sy = 0;
  }
}

template class KX_Pic_Base<KX_Pix_A32>;
