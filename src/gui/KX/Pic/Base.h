// Pictures: 32-bit pixels with 8-bit alpha, either mapped in place onto "KXIF" resource bytes
// or given storage of their own by resize, and the one blending rule every drawing uses.
#pragma once

#include <cstdint>
#include <memory>

// Memory order blue, green, red, alpha: the order of a 32-bit top-down DIB. Not premultiplied.
struct KX_Pix_A32 {
  uint8_t blue, green, red, alpha;
};
static_assert(sizeof(KX_Pix_A32) == 4);

// A rectangle in pixels; right and bottom are exclusive.
struct KX_Rect {
  int32_t left, top, right, bottom;
};

// d moves towards s by s's alpha / 256, per channel and for the alpha itself; products are
// signed and the shift is arithmetic, so an opaque rise stops one short (white over black is
// 254) while a fall reaches the source exactly.
inline void KX_blend_pixel(KX_Pix_A32& d, KX_Pix_A32 s) {
  const int32_t a = s.alpha;
  d.red = static_cast<uint8_t>(d.red + (((s.red - d.red) * a) >> 8));
  d.green = static_cast<uint8_t>(d.green + (((s.green - d.green) * a) >> 8));
  d.blue = static_cast<uint8_t>(d.blue + (((s.blue - d.blue) * a) >> 8));
  d.alpha = static_cast<uint8_t>(d.alpha + (((a - d.alpha) * a) >> 8));
}

template <class TPix>
class KX_Pic_Base {
 public:
  int32_t width = 0;
  int32_t height = 0;
  TPix* pixels = nullptr;  // width x height, row 0 at the top, rows packed

  KX_Pic_Base() = default;
  KX_Pic_Base(const KX_Pic_Base&) = delete;
  KX_Pic_Base& operator=(const KX_Pic_Base&) = delete;
  virtual ~KX_Pic_Base() = default;

  // New storage of width x height pixels, owned by the picture (zeroed here); an empty
  // picture when the storage cannot be had.
  virtual void resize(int32_t width, int32_t height);

  // Binds the picture to "KXIF" resource bytes in place; wrong magic reports and changes
  // nothing. Null bytes change nothing either.
  bool map(const void* bytes);

  TPix* row(int32_t y) const { return pixels + static_cast<intptr_t>(width) * y; }

  // Blends rect of this picture (repeating it: source (sx mod width, sy mod height)) into
  // target with rect's top-left corner at (x, y). No clipping: callers pass what fits.
  void blend(KX_Pic_Base& target, int32_t x, int32_t y, const KX_Rect* rect) const;

 private:
  std::unique_ptr<TPix[]> storage_;
};

extern template class KX_Pic_Base<KX_Pix_A32>;
