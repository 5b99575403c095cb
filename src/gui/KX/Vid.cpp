#include "KX/Vid.h"

#include <algorithm>
#include <cstring>

#include "KX_cfuncs.h"

namespace {

constexpr int32_t kTile = 4;

uint32_t read_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

bool KX_Vid::map(const void* bytes) {
  if (!bytes) return false;
  const auto* b = static_cast<const unsigned char*>(bytes);
  if (std::memcmp(b, "KXVF", 4) != 0) {
    KX_error_func(__FILE__, __LINE__, "KX_Vid::map", __DATE__, __TIME__, "Invalid KXVF header");
    return false;
  }
  width = static_cast<int32_t>(read_u32(b + 4));
  height = static_cast<int32_t>(read_u32(b + 8));
  tile_count = static_cast<int32_t>(read_u32(b + 12));
  frame_count = static_cast<int32_t>(read_u32(b + 16));
  tiles = reinterpret_cast<const KX_Pix_A32*>(b + 20);
  index = reinterpret_cast<const uint16_t*>(b + 20 + 64 * static_cast<size_t>(tile_count));
  return true;
}

namespace {

int32_t tiles_across(int32_t pixels) { return (pixels - 1) / kTile + 1; }

// Tile number at an index entry, read bytewise: resource bytes carry no alignment promise.
size_t tile_number(const uint16_t* entry) {
  uint16_t n;
  std::memcpy(&n, entry, sizeof n);
  return n;
}

// A whole row of a tile: a fixed count that the compiler unrolls and packs.
void blend_tile_row(KX_Pix_A32* d, const KX_Pix_A32* s) {
  for (int32_t i = 0; i < kTile; ++i) KX_blend_pixel(d[i], s[i]);
}

// The first index entry of frame f.
const uint16_t* frame_index(const KX_Vid& v, int32_t f) {
  return v.index + static_cast<size_t>(f) * tiles_across(v.width) * tiles_across(v.height);
}

}  // namespace

bool KX_Vid::blend(int32_t frame, KX_Pic_Base<KX_Pix_A32>& target, int32_t x, int32_t y,
                   const KX_Rect* rect) const {
  if (!tiles || !rect || frame < 0 || frame >= frame_count) return false;
  if (rect->right <= rect->left || rect->bottom <= rect->top) return true;
  // Everything the loops need in locals: the byte stores into the target may alias any
  // memory as far as the compiler knows, and would reload fields after every pixel.
  const KX_Rect R = *rect;
  const KX_Pix_A32* const dictionary = tiles;
  KX_Pix_A32* const out = target.pixels;
  const intptr_t stride = target.width;
  const intptr_t ox = x - R.left, oy = y - R.top;  // target = frame point + offset
  const int32_t columns = tiles_across(width);
  const uint16_t* const entries = frame_index(*this, frame);
  for (int32_t r = R.top / kTile; r <= (R.bottom - 1) / kTile; ++r) {
    const int32_t y0 = std::max(R.top, r * kTile), y1 = std::min(R.bottom, r * kTile + kTile);
    const uint16_t* const row_entries = entries + static_cast<size_t>(r) * columns;
    for (int32_t c = R.left / kTile; c <= (R.right - 1) / kTile; ++c) {
      const int32_t x0 = std::max(R.left, c * kTile), n = std::min(R.right, c * kTile + kTile) - x0;
      const KX_Pix_A32* const tile = dictionary + kTile * kTile * tile_number(row_entries + c) + (x0 - c * kTile);
      for (int32_t py = y0; py < y1; ++py) {
        const KX_Pix_A32* s = tile + (py % kTile) * kTile;
        KX_Pix_A32* d = out + (py + oy) * stride + (x0 + ox);
        if (n == kTile) {
          blend_tile_row(d, s);
        } else {
          for (int32_t i = 0; i < n; ++i) KX_blend_pixel(d[i], s[i]);
        }
      }
    }
  }
  return true;
}

uint8_t KX_Vid::alpha(int32_t frame, int32_t x, int32_t y) const {
  if (!tiles || frame < 0 || frame >= frame_count || x < 0 || y < 0 || x >= width || y >= height)
    return 0;
  const uint16_t* entry = frame_index(*this, frame) + static_cast<size_t>(y / kTile) * tiles_across(width) + x / kTile;
  return tiles[kTile * kTile * tile_number(entry) + (y % kTile) * kTile + x % kTile].alpha;
}
